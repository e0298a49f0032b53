// The point sets the robust fits try: first sets spread evenly round the
// list from each start (edge points come in ray order, so these span the
// outline), then random sets from a fixed seed, so that every call gives
// the same fit.
#pragma once

#include <array>
#include <cstdint>

namespace dravelon {

template <int Size, typename Consider>
void ForEachSample(int count, int randomSets, Consider&& consider) {
  std::array<int, Size> indices;
  for (int start = 0; start < count; ++start) {
    for (int k = 0; k < Size; ++k) indices[k] = (start + k * count / Size) % count;
    consider(indices);
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(count));
  };
  for (int set = 0; set < randomSets; ++set) {
    bool distinct = true;
    for (int k = 0; k < Size; ++k) {
      indices[k] = next();
      for (int j = 0; j < k; ++j) distinct &= indices[j] != indices[k];
    }
    if (distinct) consider(indices);
  }
}

}  // namespace dravelon
