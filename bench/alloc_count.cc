// The global allocation functions of the benchmark program, counting each call.

#include "bench/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Set up at compile time, so allocations made before main starts are counted too.
std::atomic<uint64_t> allocations{0};

void* Take(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which operator new may not, so an empty request asks for one byte.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

uint64_t bench::Allocations() {
  return allocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
  return Take(size);
}
void* operator new[](std::size_t size) {
  return Take(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The size is not needed: free finds the block by its pointer.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
