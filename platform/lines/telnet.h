// The door's side of the telnet protocol, as a pure byte-level filter: no sockets, so
// it can be driven byte by byte.
//
// The door offers to echo and to suppress go-ahead, and asks for binary in both
// directions. It accepts the caller's offer to suppress go-ahead and binary too, and
// refuses every other option. Option states follow the "Q method" of option
// negotiation, answering only requests that change a state, so two sides never loop.
#pragma once

#include <array>
#include <cstdint>

#include "platform/lines/bytes.h"

namespace pc::lines {

namespace telnet {
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kBrk = 243;
inline constexpr uint8_t kGa = 249;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetProtocol {
 public:
  // The door's opening offers, sent when the call starts.
  void Start(Bytes& to_network);

  // Bytes from the network: the caller's data goes to `to_uart` (commands and
  // subnegotiations stripped, IAC IAC as one 0xFF, CR NUL and CR LF as CR), answers
  // to `to_network`. Commands may be split anywhere across calls.
  void FromNetwork(ByteSpan in, Bytes& to_uart, Bytes& to_network);

  // Bytes for the network: 0xFF doubled.
  static void ToNetwork(ByteSpan in, Bytes& out);
  // The UART started a break: telnet's BREAK command.
  static void Break(Bytes& out);

  // Whether an option is in force on the door's side (WILL) and the caller's (DO).
  bool DoorSideEnabled(uint8_t option) const { return door_[option] == State::kYes; }
  bool CallerSideEnabled(uint8_t option) const { return caller_[option] == State::kYes; }
  // Whether an offer or request of the door's still waits for the caller's answer.
  bool Negotiating() const;

 private:
  enum class State : uint8_t { kNo, kYes, kWantYes };
  enum class Parse : uint8_t { kData, kAfterCr, kIac, kOption, kSub, kSubIac };
  using States = std::array<State, 256>;

  void DataByte(uint8_t byte, Bytes& to_uart);
  void CommandByte(uint8_t byte);
  void Negotiate(uint8_t command, uint8_t option, Bytes& to_network);
  // One side of an option: `agree` says whether the door accepts it being on.
  static void Request(State& state, bool on, bool agree, uint8_t yes, uint8_t no, uint8_t option,
                      Bytes& to_network);

  Parse parse_ = Parse::kData;
  uint8_t command_ = 0;
  States door_{};    // options the door performs (WILL/WONT from us)
  States caller_{};  // options the caller performs (DO/DONT from us)
};

}  // namespace pc::lines
