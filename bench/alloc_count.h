// Counts the heap allocations this program makes, so a figure can say how many a
// piece of work took.
#pragma once

#include <cstdint>

namespace bench {

uint64_t Allocations();

}  // namespace bench
