// Randomness of the synthetic frames: counter-based, so that a pixel's value
// depends on the seed and its place alone, not on the order of drawing, and
// the same seed gives the same bytes with any standard library.
#pragma once

#include <cstdint>
#include <vector>

namespace dravelon::synthetic {

// splitmix64's finaliser: a bijection that scatters nearby inputs.
inline uint64_t Mix(uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// A random 64-bit word for (seed, stream, index); streams keep the draws of
// different features apart.
inline uint64_t Hash(uint64_t seed, uint64_t stream, uint64_t index) {
  return Mix(Mix(seed ^ (stream * 0xD1B54A32D192ED03ull)) ^ index);
}

// The word as uniform in [0, 1), uniform in [-1, 1), and as a standard normal
// (the sum of four 16-bit uniforms, rescaled: within +-3.46).
inline double UnitUniform(uint64_t word) { return static_cast<double>(word >> 11) * 0x1.0p-53; }
inline double SignedUniform(uint64_t word) { return 2.0 * UnitUniform(word) - 1.0; }
inline double Normal(uint64_t word) {
  const double sum = static_cast<double>((word & 0xFFFF) + ((word >> 16) & 0xFFFF) + ((word >> 32) & 0xFFFF) + (word >> 48));
  // Four uniforms on 0..65535: mean 2 * 65535, variance 4 (65536^2 - 1) / 12.
  constexpr double kDeviation = 37837.22723720648;  // sqrt((65536^2 - 1) / 3)
  return (sum - 2.0 * 65535.0) / kDeviation;
}

// The index of a frame pixel among a feature's draws.
inline uint64_t PixelIndex(int row, int col) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(col);
}

// One word per frame pixel for a feature: a single scrambling per pixel,
// since features draw a word for every pixel of a frame.
class PixelWords {
 public:
  PixelWords(uint64_t seed, uint64_t stream) : key_(Hash(seed, stream, 0)) {}
  uint64_t At(int row, int col) const { return Mix(key_ ^ PixelIndex(row, col)); }

 private:
  uint64_t key_;
};

// Successive draws for the layout of a scene.
class Draws {
 public:
  Draws(uint64_t seed, uint64_t stream) : seed_(seed), stream_(stream) {}
  uint64_t Word() { return Hash(seed_, stream_, next_++); }
  double Uniform(double low, double high) { return low + (high - low) * UnitUniform(Word()); }
  bool Chance(double probability) { return UnitUniform(Word()) < probability; }

 private:
  uint64_t seed_;
  uint64_t stream_;
  uint64_t next_ = 0;
};

// Smooth value noise in [-1, 1] over a lattice of cellsX x cellsY cells, read
// at (x, y) in cell units; with wrapX the lattice repeats every cellsX cells
// across, as angles around an eye do.
class LatticeNoise {
 public:
  LatticeNoise(uint64_t seed, uint64_t stream, int cellsX, int cellsY, bool wrapX);
  double At(double x, double y) const;
  // out[k] = At(k * step, y) for k < count, without wrapping.
  void Row(double y, double step, float* out, int count) const;

 private:
  int cellsX_;
  int cellsY_;
  bool wrapX_;
  std::vector<float> values_;  // (cellsY + 1) rows of cellsX + 1 values
};

}  // namespace dravelon::synthetic
