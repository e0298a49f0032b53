/*
 * Hands each libFuzzer input to CheckOneInput, which aborts on failure.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dravelon_fuzz::CheckOneInput(data, size);
  return 0;
}
