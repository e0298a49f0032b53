/*
 * Replaces the C library's allocation functions with ones that note each request and hand it on to
 * the matching __libc_ entry point. The tally and its switch are thread_local, so a Counting
 * object sees only what its own thread requests between its construction and destruction.
 * Constructing one zeroes the tally first.
 */
#include "allocation_count.h"

#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
thread_local bool counting = false;
thread_local dravelon_bench::Allocations allocations;

void Note(size_t bytes) {
  if (!counting) return;
  ++allocations.count;
  allocations.bytes += bytes;
}
}  // namespace

extern "C" {

void* malloc(size_t size) {
  Note(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Note(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  // Notes the whole new size, not the growth: resizing a block from 100 to 150 bytes adds one
  // allocation and 150 bytes.
  Note(size);
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** pointer, size_t alignment, size_t size) {
  Note(size);
  void* memory = __libc_memalign(alignment, size);
  if (memory == nullptr) return ENOMEM;
  *pointer = memory;
  return 0;
}

}  // extern "C"

namespace dravelon_bench {

Counting::Counting() {
  allocations = Allocations{};
  counting = true;
}

Counting::~Counting() { counting = false; }

Allocations Counting::SoFar() const { return allocations; }

}  // namespace dravelon_bench
