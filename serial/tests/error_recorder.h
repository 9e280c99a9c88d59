// An error handler for a port's ErrorProc that records what it was given, so tests can
// see which codes ReportError passed on and how often.
#pragma once

#include <cstdint>

namespace serial {

struct ErrorSeen {
  int calls = 0;
  uint16_t code = 0;
};

inline void RecordError(void* data, uint16_t& code) {
  auto* seen = static_cast<ErrorSeen*>(data);
  ++seen->calls;
  seen->code = code;
}

}  // namespace serial
