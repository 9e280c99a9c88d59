// The ",auto" option: before the door's first byte, the caller's terminal is asked
// whether it speaks UTF-8. The line sends a cursor-position request (ESC "[6n"), then a
// UTF-8 character (two bytes, each a glyph of its own in code page 437) and a second
// request; a terminal that moved its cursor one column speaks UTF-8. A terminal that
// moved it two, or does not answer within kProbeAnswerWait, is taken as code page 437.
// What the probe drew is erased again, and the terminal's answers never reach the
// door as keys: not during the probe, and not when they come late.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/lines/bytes.h"
#include "platform/lines/endpoint.h"
#include "platform/lines/telnet.h"
#include "platform/lines/waker.h"

namespace pc::lines {

// How long the probe waits for each answer (and, on a telnet line, for the caller's
// telnet client to answer the door's offers before the first request).
inline constexpr std::chrono::milliseconds kProbeAnswerWait{1000};
// Digits a row or column of an answer may have.
inline constexpr size_t kMaxReportDigits = 5;

struct CursorPosition {
  int row = 0, column = 0;
};

// Takes the answers to cursor-position requests, ESC "[" row ";" column "R", out of the
// caller's bytes; every other byte goes on as typed, in order.
class CursorReports {
 public:
  // With `hold`, an answer cut off at the end of `in` waits for the next Feed; without,
  // its bytes go on as typed.
  void Feed(ByteSpan in, bool hold, Bytes& typed, std::vector<CursorPosition>& reports);
  // A held beginning of an answer goes on as typed.
  void Release(Bytes& typed);

 private:
  enum class Part { kBracket, kRow, kColumn };  // what the answer's next byte is part of

  bool Take(uint8_t byte, std::vector<CursorPosition>& reports);
  bool Digit(uint8_t byte, int& value);

  Bytes partial_;  // ESC and what followed it so far
  Part part_ = Part::kBracket;
  CursorPosition position_;
  size_t digits_ = 0;
};

// Answers still owed after the probe: the first that many that come later are taken out
// of the caller's bytes. An answer split across two reads then passes as typed bytes.
class LateReports {
 public:
  void Expect(int count) { owed_ = count; }
  // The caller's bytes, without the owed answers. Returns `in` itself when none is owed.
  ByteSpan Filter(ByteSpan in);

 private:
  int owed_ = 0;
  CursorReports reports_;
  Bytes typed_;
  std::vector<CursorPosition> found_;
};

struct ProbeOutcome {
  bool utf8 = false;
  int unanswered = 0;  // requests whose answers may still come
  Bytes typed;         // the caller's other bytes, telnet taken out, as received
  bool ended = false;  // the caller hung up during the probe
};

// Runs the probe on a connected endpoint. `to_caller` holds bytes to send first (the
// telnet offers) and keeps what could not be sent; `telnet` is the line's telnet layer,
// or null. Gives up early, taking code page 437, when `stop` is set (the line's `waker`
// then wakes the wait) or a hang-up or termination signal is noted.
ProbeOutcome ProbeTerminal(Endpoint& endpoint, TelnetProtocol* telnet, Bytes& to_caller,
                           Waker& waker, const std::atomic<bool>& stop,
                           std::chrono::milliseconds answer_wait = kProbeAnswerWait);

}  // namespace pc::lines
