// The kit's strings are length-prefixed: at most 255 characters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace kit {

inline constexpr size_t kMaxTextLength = 255;

// A kit string held in place, with no allocation: what does not fit in its 255
// characters is cut, as a length-prefixed string cuts it.
class KitText {
 public:
  explicit KitText(std::string_view text) { Append(text); }

  void Append(std::string_view text) {
    const size_t n = std::min(text.size(), kMaxTextLength - size_);
    if (n == 0) return;  // an empty view may have no data at all
    std::memcpy(bytes_.data() + size_, text.data(), n);
    size_ += n;
  }
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kMaxTextLength> bytes_;
  size_t size_ = 0;
};

// The text with CR LF appended, cut to the length a string can hold.
inline KitText WithLineEnd(std::string_view text) {
  KitText joined(text);
  joined.Append("\r\n");
  return joined;
}

}  // namespace kit
