// The kit's strings are length-prefixed: at most 255 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

inline constexpr size_t kMaxTextLength = 255;

// The text with CR LF appended, cut to the length a string can hold.
inline std::string WithLineEnd(std::string_view text) {
  std::string joined(text);
  joined += "\r\n";
  if (joined.size() > kMaxTextLength) joined.resize(kMaxTextLength);
  return joined;
}

}  // namespace kit
