#include "locator/arc_profiles.h"

#include <algorithm>

namespace dravelon {

// (Not in sanitized builds: the clones' chooser runs while the program is
// being loaded, before a sanitizer's runtime is ready.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void SumTapsInRow(const ArcTap* t, const ArcTap* end, const uchar* origin, std::ptrdiff_t step, int32_t* sums) {
  int32_t row[kArcRow] = {};
  for (; t != end; ++t) {
    const uchar* a = origin + t->offset;
    const uchar* b = a + step;
    for (int j = 0; j < kArcRow; ++j) row[j] += t->w00 * a[j] + t->w01 * a[j + 1] + t->w10 * b[j] + t->w11 * b[j + 1];
  }
  std::copy(row, row + kArcRow, sums);
}

}  // namespace dravelon
