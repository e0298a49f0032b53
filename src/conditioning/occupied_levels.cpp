#include "conditioning/conditioning.h"

#include <algorithm>
#include <cstdint>

#include "common/cpu_variants.h"

namespace dravelon {

// This pass over the whole frame is most of a call that finds no eye in
// focus; AVX2 takes a quarter off it.
DRAVELON_WITH_CPU_VARIANTS
OccupiedLevels FindOccupiedLevels(const unsigned char* pixels, size_t count) {
  // Level 255 falls in no histogram bin. Adding 1 in 8 bits moves it to 0,
  // below every level that does, so one maximum finds the brightest level
  // under 255. Fixed-width lanes let the compiler keep the pass in vector
  // registers.
  constexpr size_t kLanes = 64;
  uint8_t lowest[kLanes];
  uint8_t highestPlusOne[kLanes];
  std::fill(lowest, lowest + kLanes, uint8_t{255});
  std::fill(highestPlusOne, highestPlusOne + kLanes, uint8_t{0});
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) {
      const uint8_t level = pixels[i + k];
      lowest[k] = std::min(lowest[k], level);
      highestPlusOne[k] = std::max(highestPlusOne[k], static_cast<uint8_t>(level + 1));
    }
  }
  for (size_t k = 0; i + k < count; ++k) {
    const uint8_t level = pixels[i + k];
    lowest[k] = std::min(lowest[k], level);
    highestPlusOne[k] = std::max(highestPlusOne[k], static_cast<uint8_t>(level + 1));
  }
  const int low = *std::min_element(lowest, lowest + kLanes);
  const int high = *std::max_element(highestPlusOne, highestPlusOne + kLanes) - 1;
  // A frame of 255 alone occupies no bin.
  if (high < 0) return OccupiedLevels{256, -1};
  return OccupiedLevels{low, high};
}

}  // namespace dravelon
