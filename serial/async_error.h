// The serial layer's error codes. AsyncError (serial.h) holds 0 or one of these; a code
// raised through ReportError carries ReportedBias on top of its base code.
#pragma once

#include <cstdint>

namespace serial {

inline constexpr uint16_t ReportedBias = 10000;

// Out of memory.
inline constexpr uint16_t ErrOutOfMemory = 8;

// Conditions met while running.
inline constexpr uint16_t ErrNoPortSlot = 2900;
inline constexpr uint16_t ErrOverrun = 2901;
inline constexpr uint16_t ErrParity = 2902;
inline constexpr uint16_t ErrFraming = 2903;
inline constexpr uint16_t ErrBufferOverflow = 2921;
inline constexpr uint16_t ErrBufferEmpty = 2922;
inline constexpr uint16_t ErrTimeout = 2923;
inline constexpr uint16_t ErrAborted = 2926;

// Bad arguments or configuration.
inline constexpr uint16_t ErrBadRange = 8901;
// A COM index outside 0..7: refused before any per-COM table is read or written.
inline constexpr uint16_t ErrBadComIndex = 8902;
inline constexpr uint16_t ErrBadBaud = 8903;
inline constexpr uint16_t ErrBadSelect = 8904;
inline constexpr uint16_t ErrNoDriver = 8905;
inline constexpr uint16_t ErrNoUart = 8906;

// The form a code takes after going through ReportError.
constexpr uint16_t Reported(uint16_t base) {
  return static_cast<uint16_t>(base + ReportedBias);
}
// The base code of a reported or plain code.
constexpr uint16_t BaseCode(uint16_t code) {
  return static_cast<uint16_t>(code % ReportedBias);
}

}  // namespace serial
