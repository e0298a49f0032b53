// A pupil circle: all that the locator and the synthetic frames share with
// the library.
#pragma once

namespace dravelon {

// Pupil circle in frame pixels: centre column, centre row, radius.
struct EyeCircle {
  int x;
  int y;
  int r;
};

}  // namespace dravelon
