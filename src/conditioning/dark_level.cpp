#include "conditioning/conditioning.h"

namespace dravelon {

namespace {
// A frame with no level below the search limit is treated as the darkest kind.
constexpr int kNotFound = 0;
}  // namespace

int DarkLevelForDarkest(int darkest) {
  if (darkest >= kDarkLevelSearchLimit) darkest = kNotFound;
  if (darkest >= 25) darkest += 10;
  if (darkest >= 5 && darkest <= 9) return 25;
  if (darkest >= 10 && darkest <= 24) return 35;
  if (darkest <= 4) return 20;
  return darkest;
}

}  // namespace dravelon
