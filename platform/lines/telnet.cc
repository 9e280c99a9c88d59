#include "platform/lines/telnet.h"

#include <algorithm>

namespace pc::lines {
namespace {

using namespace telnet;

constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kNul = 0;

// Options the door performs itself, and options it lets the caller perform.
constexpr bool DoorOffers(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
// The caller's echo is refused: the door echoes, and two echoes would double every key.
constexpr bool CallerMay(uint8_t option) {
  return option == kSuppressGoAhead || option == kBinary;
}

void Send(Bytes& out, uint8_t command, uint8_t option) {
  out.insert(out.end(), {kIac, command, option});
}

}  // namespace

void TelnetProtocol::Start(Bytes& to_network) {
  for (uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    door_[option] = State::kWantYes;
    Send(to_network, kWill, option);
  }
  caller_[kBinary] = State::kWantYes;
  Send(to_network, kDo, kBinary);
}

bool TelnetProtocol::Negotiating() const {
  auto waiting = [](State state) { return state == State::kWantYes; };
  return std::any_of(door_.begin(), door_.end(), waiting) ||
         std::any_of(caller_.begin(), caller_.end(), waiting);
}

void TelnetProtocol::FromNetwork(ByteSpan in, Bytes& to_uart, Bytes& to_network) {
  for (uint8_t byte : in) {
    switch (parse_) {
      case Parse::kData:
      case Parse::kAfterCr:
        DataByte(byte, to_uart);
        break;
      case Parse::kIac:
        if (byte == kIac) {
          to_uart.push_back(kIac);
          parse_ = Parse::kData;
        } else {
          CommandByte(byte);
        }
        break;
      case Parse::kOption:
        Negotiate(command_, byte, to_network);
        parse_ = Parse::kData;
        break;
      case Parse::kSub:
        if (byte == kIac) parse_ = Parse::kSubIac;
        break;
      case Parse::kSubIac:
        // IAC IAC is data of the subnegotiation, IAC SE its end. Any other command
        // ends a malformed subnegotiation and is taken as a command, so a broken
        // sender cannot swallow the rest of the call.
        if (byte == kIac) {
          parse_ = Parse::kSub;
        } else {
          CommandByte(byte);
        }
        break;
    }
  }
}

void TelnetProtocol::DataByte(uint8_t byte, Bytes& to_uart) {
  bool after_cr = parse_ == Parse::kAfterCr;
  parse_ = Parse::kData;
  if (byte == kIac) {
    parse_ = Parse::kIac;
    return;
  }
  // The network's end of line is CR LF, and a lone CR travels as CR NUL; the UART
  // sees the CR alone, as from a serial terminal.
  if (after_cr && (byte == kLf || byte == kNul)) return;
  to_uart.push_back(byte);
  if (byte == kCr) parse_ = Parse::kAfterCr;
}

void TelnetProtocol::CommandByte(uint8_t byte) {
  switch (byte) {
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      command_ = byte;
      parse_ = Parse::kOption;
      break;
    case kSb:
      parse_ = Parse::kSub;
      break;
    default:  // SE, NOP, data mark, break, go-ahead and the rest carry no data
      parse_ = Parse::kData;
      break;
  }
}

void TelnetProtocol::Negotiate(uint8_t command, uint8_t option, Bytes& to_network) {
  switch (command) {
    case kWill:
      Request(caller_[option], true, CallerMay(option), kDo, kDont, option, to_network);
      break;
    case kWont:
      Request(caller_[option], false, CallerMay(option), kDo, kDont, option, to_network);
      break;
    case kDo:
      Request(door_[option], true, DoorOffers(option), kWill, kWont, option, to_network);
      break;
    default:  // kDont
      Request(door_[option], false, DoorOffers(option), kWill, kWont, option, to_network);
      break;
  }
}

void TelnetProtocol::Request(State& state, bool on, bool agree, uint8_t yes, uint8_t no,
                             uint8_t option, Bytes& to_network) {
  if (on) {
    if (state == State::kWantYes) {
      state = State::kYes;  // the answer to our own offer: nothing to say
    } else if (state == State::kNo) {
      if (agree) state = State::kYes;
      Send(to_network, agree ? yes : no, option);
    }
    return;
  }
  // Switching off is always accepted; only a change from on is answered.
  if (state == State::kYes) Send(to_network, no, option);
  state = State::kNo;
}

void TelnetProtocol::ToNetwork(ByteSpan in, Bytes& out) {
  for (uint8_t byte : in) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
  }
}

void TelnetProtocol::Break(Bytes& out) {
  out.insert(out.end(), {kIac, kBrk});
}

}  // namespace pc::lines
