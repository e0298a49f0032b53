// Heap allocations of the calling thread, counted while a Counting object
// lives: the benchmark stands in for the C library's allocator functions.
#pragma once

#include <cstddef>

namespace dravelon_bench {

struct Allocations {
  size_t count = 0;
  size_t bytes = 0;
};

class Counting {
 public:
  Counting();
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

  Allocations SoFar() const;
};

}  // namespace dravelon_bench
