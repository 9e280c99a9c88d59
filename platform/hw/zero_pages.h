// A fixed array of trivial values, all zero at first, on pages of its own that the host
// maps in only where a value is read or written. The port map is one: 64 KB of
// pointers, of which a machine reads one or two pages. As a plain member it would be
// cleared at construction, a page fault for each of its sixteen pages before the
// door's first byte.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>

namespace pc::hw {

template <typename T, size_t N>
class ZeroPages {
  static_assert(std::is_trivial_v<T>, "a zero page must be a valid value of T");

 public:
  ZeroPages() {
    void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    values_ = static_cast<T*>(pages);
  }
  ~ZeroPages() { munmap(values_, kBytes); }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;

  T& operator[](size_t i) { return values_[i]; }
  const T& operator[](size_t i) const { return values_[i]; }
  const T* data() const { return values_; }

 private:
  static constexpr size_t kBytes = N * sizeof(T);
  T* values_;
};

}  // namespace pc::hw
