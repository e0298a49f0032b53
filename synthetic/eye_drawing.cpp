/*
 * Paints one synthetic eye into a scene of float grey levels and measures how much of its pupil
 * and iris stays visible. DrawEye finds the box the eye can touch, rasterises the lashes into an
 * opacity mask, caches the lid margins by column, then composes each pixel layer by layer. The
 * ellipse and lid-opening classes supply the distances and column spans behind both the soft edges
 * and the hidden shares in the truth. Randomness comes from numbered streams of the eye's seed, so
 * the order of sequential draws is part of the picture.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "synthetic/drawing.h"
#include "synthetic/randomness.h"

namespace dravelon::synthetic {

namespace {

constexpr double kTau = 2.0 * M_PI;

// Streams of the eye's randomness.
enum EyeStream : uint64_t { kIrisLayout = 1, kIrisGrain, kPupilGrain, kLashes, kSclera };

// Cubic step from 0 at `low` to 1 at `high`, flat at both ends. The two limits must differ, as
// their difference is the divisor. Smooth(0.15, 0.6, 0.375) has t = 0.5 and gives 0.5.
double Smooth(double low, double high, double x) {
  const double t = std::clamp((x - low) / (high - low), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

double Square(double x) { return x * x; }

double Lerp(double from, double to, double amount) { return from + (to - from) * amount; }

// A smooth bump of height 1 at 0 falling to 0 at +-1: a cheap stand-in for a
// Gaussian profile.
double Bump(double x) { return std::abs(x) < 1.0 ? Square(1.0 - x * x) : 0.0; }

// A smooth fall from 1 at 0 to 0 at 1 and beyond: a cheap stand-in for an
// exponential decay.
double Fall(double x) { return x < 1.0 ? Square(1.0 - std::max(x, 0.0)) : 0.0; }

// A periodic function of the angle around the pupil, in turns: smooth noise
// in [-1, 1] with `cells` features around, tabulated.
class AngleTable {
 public:
  AngleTable(uint64_t seed, uint64_t stream, int cells) : values_(kBins) {
    const LatticeNoise noise(seed, stream, cells, 1, true);
    // Samples exactly one period: k runs over 4096 bins while the noise coordinate runs from 0 up
    // to, but not including, `cells`, so the last bin joins the first.
    for (int k = 0; k < kBins; ++k) values_[k] = static_cast<float>(noise.At(k * cells / static_cast<double>(kBins), 0.0));
  }
  // Any turn from -8 on.
  double At(double turn) const { return values_[static_cast<int>((turn + 8.0) * kBins) & (kBins - 1)]; }

 private:
  // Must stay a power of two, because At wraps with a bit mask.
  static constexpr int kBins = 4096;
  std::vector<float> values_;
};

// The iris as levels over (angle around the pupil centre, share of the way
// from the pupil edge to the limbus): darker next to the pupil, blotches,
// fibres running outwards, the jagged ridge of the collarette, crypts,
// concentric furrows, a darker limbus and the ruff at the pupil edge.
class IrisTexture {
 public:
  // The cell counts turn pixel sizes into features around the iris: a radius of 50 gives 31, 78
  // and 157 cells. Members are initialised in the order of their declaration, so the counts must
  // stay declared ahead of the noises built from them. The iris streams start at kIrisLayout * 16,
  // clear of the small numbers in EyeStream.
  IrisTexture(const EyeScene& eye, double irisRadius)
      : eye_(eye),
        around1_(std::max(8, static_cast<int>(kTau * irisRadius / 10.0))),
        around2_(std::max(16, static_cast<int>(kTau * irisRadius / 4.0))),
        around3_(std::max(32, static_cast<int>(kTau * irisRadius / 2.0))),
        coarse_(eye.seed, kIrisLayout * 16 + 0, around1_, 4, true),
        fine_(eye.seed, kIrisLayout * 16 + 1, around2_, 7, true),
        finest_(eye.seed, kIrisLayout * 16 + 2, around3_, 13, true),
        collarette_(eye.seed, kIrisLayout * 16 + 3, 24),
        wave_(eye.seed, kIrisLayout * 16 + 4, 20),
        arcs_(eye.seed, kIrisLayout * 16 + 5, 7),
        ruff_(eye.seed, kIrisLayout * 16 + 6, around3_ / 2),
        // Blotches about 14 pixels across, whatever the iris's size.
        blotchesAround_(std::max(8, static_cast<int>(kTau * irisRadius / 14.0))),
        blotchesOut_(std::max(2, static_cast<int>((irisRadius - std::sqrt(eye.pupil.major * eye.pupil.minor)) / 14.0))),
        blotches_(eye.seed, kIrisLayout * 16 + 7, blotchesAround_, blotchesOut_, true) {
    Draws draws(eye.seed, kIrisLayout);
    const int crypts = 6 + static_cast<int>(draws.Uniform(0.0, 11.0));
    for (int k = 0; k < crypts; ++k) {
      // Values in braces are evaluated left to right, so these draws reach the fields of Crypt in
      // a fixed order. The number of crypts also decides which draws the furrows get afterwards.
      crypts_.push_back({draws.Uniform(-M_PI, M_PI), draws.Uniform(0.22, 0.7), draws.Uniform(0.03, 0.1),
                         draws.Uniform(0.06, 0.2), draws.Uniform(14.0, 30.0)});
    }
    const int furrows = 2 + static_cast<int>(draws.Uniform(0.0, 2.0));
    for (int k = 0; k < furrows; ++k) furrows_.push_back(draws.Uniform(0.6, 0.92));
  }

  // Takes the angle in radians and `rho` from 0 at the pupil edge to 1 at the limbus. The relief
  // is summed in grey levels and scaled once at the end by irisRelief.
  double Level(double angle, double rho) const {
    const double base = Lerp(eye_.irisInnerLevel, eye_.irisOuterLevel, Smooth(0.15, 0.6, rho));
    // A flat iris needs none of the noise lookups below.
    if (eye_.irisRelief == 0.0) return base;
    const double turn = angle / kTau;
    // The ridge wanders between rho 0.24 and 0.36 around the pupil.
    const double collaretteRho = 0.3 + 0.06 * collarette_.At(turn);
    // Fibres run outwards, bending a little and waving.
    const double fibreTurn = turn + 0.03 * rho + 0.01 * wave_.At(turn);
    // Turns are multiplied by each noise's own cell count, so the jump of the angle from pi to -pi
    // moves the coordinate by a whole period and shows no seam in these four terms.
    double fibres = 7.0 * coarse_.At(fibreTurn * around1_, rho * 3.0) + 5.0 * fine_.At(fibreTurn * around2_, rho * 6.0) +
                    4.0 * finest_.At(fibreTurn * around3_, rho * 12.0) +
                    10.0 * blotches_.At(turn * blotchesAround_, rho * blotchesOut_);
    // Bright specks drawn out along the fibres.
    fibres += 14.0 * std::max(0.0, finest_.At(fibreTurn * around3_ * 1.7 + 0.5, rho * 24.0 + 0.5) - 0.45);
    if (rho < collaretteRho) fibres *= 0.6;
    double relief = fibres + 7.0 * Bump((rho - collaretteRho) / 0.055);
    for (const Crypt& crypt : crypts_) {
      if (std::abs(rho - crypt.rho) >= crypt.halfLength) continue;
      double apart = angle - crypt.angle;
      // Takes the short way round where the angle wraps. A pixel at 3.0 and a crypt at -3.0 are
      // 6.0 apart before this step and about -0.28 after it.
      if (apart > M_PI) apart -= kTau;
      if (apart < -M_PI) apart += kTau;
      // Squared distance in units of the crypt's half-axes: the full depth is taken off at the
      // centre, a quarter of it at d2 = 0.5, and nothing from the rim outwards.
      const double d2 = Square(apart / crypt.halfAngle) + Square((rho - crypt.rho) / crypt.halfLength);
      if (d2 < 1.0) relief -= crypt.depth * Square(1.0 - d2);
    }
    for (size_t k = 0; k < furrows_.size(); ++k) {
      // The offset by `k` makes furrows that share one table wobble differently.
      const double at = furrows_[k] + 0.012 * wave_.At(turn + 0.31 * k);
      if (std::abs(rho - at) >= 0.02) continue;
      // Breaks the furrow into arcs: it vanishes where the table is below -0.3 and has full depth
      // above 0.7.
      const double along = std::clamp(arcs_.At(turn + 0.17 * k) + 0.3, 0.0, 1.0);
      relief -= 4.0 * along * Bump((rho - at) / 0.02);
    }
    relief -= 14.0 * Smooth(0.8, 1.0, rho);
    // The ruff: dark teeth along the pupil edge.
    if (rho < 0.07) relief -= 14.0 * std::max(0.0, ruff_.At(turn) + 0.2) * (1.0 - rho / 0.07);
    return base + eye_.irisRelief * relief;
  }

 private:
  // `angle` and `halfAngle` are in radians, `rho` and `halfLength` in shares of the way from pupil
  // edge to limbus, and `depth` in grey levels before irisRelief scales it.
  struct Crypt {
    double angle;
    double rho;
    double halfAngle;
    double halfLength;
    double depth;
  };
  // Held by reference, so the scene must outlive the texture.
  const EyeScene& eye_;
  int around1_, around2_, around3_;
  LatticeNoise coarse_, fine_, finest_;
  AngleTable collarette_, wave_, arcs_, ruff_;
  int blotchesAround_, blotchesOut_;
  LatticeNoise blotches_;
  std::vector<Crypt> crypts_;
  std::vector<double> furrows_;
};

// A lash: a quadratic Bezier curve, tapering from its root.
struct Lash {
  cv::Point2d root;
  cv::Point2d control;
  cv::Point2d tip;
  // Half the width at the root, in pixels; DrawLashes narrows it to 30% at the tip.
  double halfWidth;
  // Opacity at the root; it fades to 70% of this at the tip.
  double opacity;
};

Lash CurvedLash(const cv::Point2d& root, double angle, double curl, double length, double halfWidth,
                double opacity) {
  const cv::Point2d control = root + Direction(angle) * (0.55 * length);
  return {root, control, control + Direction(angle + curl) * (0.5 * length), halfWidth, opacity};
}

// Upper lashes fan out from the upper margin, most curling up and outwards,
// some hanging over the eye; a few reach down across the pupil edge; short
// lower lashes point down and outwards.
std::vector<Lash> PlaceLashes(const EyeScene& eye, const EyeOpening& opening, const EllipseShape& pupil,
                              double irisRadius) {
  std::vector<Lash> lashes;
  if (!eye.open) return lashes;
  Draws draws(eye.seed, kLashes);
  const double halfWidth = std::clamp(0.016 * irisRadius, 0.45, 2.5);
  const double centreX = 0.5 * (opening.Left() + opening.Right());
  // Half the width of the opening, so s = -1 and s = 1 below stand for its two corners.
  const double reach = 0.5 * (opening.Right() - opening.Left());
  double upper = 0.0;
  double lower = 0.0;
  for (int k = 0; k < eye.upperLashes; ++k) {
    const double s = draws.Uniform(-0.92, 0.95);
    const double side = s < 0.0 ? -1.0 : 1.0;
    if (!opening.Margins(centreX + s * reach, &upper, &lower)) continue;
    // Rows grow downwards, so subtracting puts the root on or just above the margin.
    const cv::Point2d root(centreX + s * reach, upper - draws.Uniform(0.0, 0.015 * irisRadius));
    const double width = halfWidth * draws.Uniform(0.7, 1.15);
    const double opacity = draws.Uniform(0.75, 0.95);
    // Draws one after the other: the order of a call's arguments is the
    // compiler's, and would make other frames on other machines.
    if (draws.Chance(0.68)) {
      // At s = 0.5 the middle heading is -59 degrees, up and to the right; the curl has the sign
      // of `side` and bends the tip further outwards.
      const double heading = -90.0 + 62.0 * s + draws.Uniform(-15.0, 15.0);
      const double curl = side * draws.Uniform(8.0, 40.0);
      const double length = irisRadius * draws.Uniform(0.28, 0.62);
      lashes.push_back(CurvedLash(root, heading, curl, length, width, opacity));
    } else {
      // Hanging lashes mirror this: s = 0.5 gives 65 degrees, down and to the right, and the
      // negative curl again turns the tip outwards.
      const double heading = 90.0 - 50.0 * s + draws.Uniform(-15.0, 15.0);
      const double curl = -side * draws.Uniform(5.0, 30.0);
      const double length = irisRadius * draws.Uniform(0.1, 0.32);
      lashes.push_back(CurvedLash(root, heading, curl, length, width, opacity));
    }
  }
  const double pupilRadius = std::sqrt(pupil.ellipse().major * pupil.ellipse().minor);
  for (int k = 0; k < eye.lashesOverPupil; ++k) {
    const double x = pupil.ellipse().centre.x + draws.Uniform(-0.65, 0.65) * pupilRadius;
    double top = 0.0;
    double bottom = 0.0;
    // Leaves out a lash whose column lies outside the opening, misses the pupil, or has its upper
    // margin less than a pixel above the pupil. ColumnSpan must succeed before `top` is read,
    // hence the order of the tests.
    if (!opening.Margins(x, &upper, &lower) || !pupil.ColumnSpan(x, &top, &bottom) || upper > top - 1.0) {
      continue;
    }
    const cv::Point2d root(x, upper);
    const double across = draws.Uniform(-0.3, 0.3);
    const double down = draws.Uniform(0.15, 0.45);
    // The tip ends 0.15 to 0.45 pupil radii below the pupil's upper edge in the root's column, so
    // the lash crosses that edge.
    const cv::Point2d tip(x + across * pupilRadius, top + down * pupilRadius);
    const cv::Point2d middle = 0.5 * (root + tip);
    // Perpendicular to the chord and just as long, so the factor below is a share of the chord. A
    // 40-pixel chord moves the control point by up to 4.8 pixels and the middle of the curve by
    // half that.
    const cv::Point2d bend(-(tip - root).y, (tip - root).x);
    lashes.push_back({root, middle + bend * draws.Uniform(-0.12, 0.12), tip, halfWidth,
                      draws.Uniform(0.8, 0.95)});
  }
  for (int k = 0; k < eye.lowerLashes; ++k) {
    const double s = draws.Uniform(-0.85, 0.85);
    if (!opening.Margins(centreX + s * reach, &upper, &lower)) continue;
    const cv::Point2d root(centreX + s * reach, lower + draws.Uniform(0.0, 0.01 * irisRadius));
    const double heading = 90.0 - 55.0 * s + draws.Uniform(-12.0, 12.0);
    // The sign is opposite to that of `s`, which turns a downward heading towards the nearer
    // corner.
    const double curl = (s < 0.0 ? 1.0 : -1.0) * draws.Uniform(0.0, 20.0);
    const double length = irisRadius * draws.Uniform(0.07, 0.2);
    const double opacity = draws.Uniform(0.6, 0.85);
    lashes.push_back(CurvedLash(root, heading, curl, length, 0.6 * halfWidth, opacity));
  }
  return lashes;
}

// Opacity of the lashes over the box (CV_32FC1, its top-left pixel at
// `origin`): the largest of the lashes crossing each pixel. Each curve is
// drawn as a chain of short tapering segments.
void DrawLashes(const std::vector<Lash>& lashes, const cv::Point& origin, cv::Mat& mask) {
  const auto along = [](const Lash& lash, double t) {
    return (1 - t) * (1 - t) * lash.root + 2 * (1 - t) * t * lash.control + t * t * lash.tip;
  };
  for (const Lash& lash : lashes) {
    // The two control legs are never shorter than the curve, so segments average at most 3 pixels:
    // legs of 40 pixels in all give 14 segments.
    const double length = cv::norm(lash.control - lash.root) + cv::norm(lash.tip - lash.control);
    const int segments = std::max(3, static_cast<int>(std::ceil(length / 3.0)));
    for (int k = 0; k < segments; ++k) {
      const double t0 = static_cast<double>(k) / segments;
      const double t1 = static_cast<double>(k + 1) / segments;
      const cv::Point2d from = along(lash, t0);
      const cv::Point2d step = along(lash, t1) - from;
      // Keeps the division below defined for a segment of no length; its `u` then becomes 0.
      const double stepLength2 = std::max(step.dot(step), 1e-12);
      // Covers the farthest pixel the distance test below can accept, half a pixel beyond the
      // half-width.
      const double reach = lash.halfWidth + 1.0;
      // The limits are in mask coordinates and clipped to it; a segment wholly outside leaves an
      // empty range, and the loops do nothing.
      const int left = std::max(0, static_cast<int>(std::floor(std::min(from.x, from.x + step.x) - reach)) - origin.x);
      const int right = std::min(mask.cols - 1, static_cast<int>(std::ceil(std::max(from.x, from.x + step.x) + reach)) - origin.x);
      const int top = std::max(0, static_cast<int>(std::floor(std::min(from.y, from.y + step.y) - reach)) - origin.y);
      const int bottom = std::min(mask.rows - 1, static_cast<int>(std::ceil(std::max(from.y, from.y + step.y) + reach)) - origin.y);
      for (int r = top; r <= bottom; ++r) {
        float* row = mask.ptr<float>(r);
        for (int c = left; c <= right; ++c) {
          const cv::Point2d offset(c + origin.x - from.x, r + origin.y - from.y);
          // Position of the nearest point on the segment. Clamping rounds the segment's ends, so
          // consecutive ones join without gaps.
          const double u = std::clamp(offset.dot(step) / stepLength2, 0.0, 1.0);
          const double t = t0 + (t1 - t0) * u;
          const double halfWidth = lash.halfWidth * (1.0 - 0.7 * t);
          const cv::Point2d apart = offset - step * u;
          const double d2 = apart.dot(apart);
          if (d2 >= Square(halfWidth + 0.5)) continue;
          // Soft edge one pixel wide that also handles lashes thinner than a pixel: at the root, a
          // half-width of 0.45 gives 0.95 of the opacity on the centre line.
          const double alpha = std::min(1.0, halfWidth + 0.5 - std::sqrt(d2)) * lash.opacity * (1.0 - 0.3 * t);
          // Taking the larger value keeps overlapping segments of one lash from darkening their
          // joints twice.
          row[c] = std::max(row[c], static_cast<float>(alpha));
        }
      }
    }
  }
}

// The lid margins of each column of the box, with the factors that turn a
// row difference into a distance across the margin.
struct ColumnMargins {
  // False for a column outside the opening; the other fields are then zero and must not be used as
  // margins.
  bool open;
  double upper;
  double lower;
  double upperScale;
  double lowerScale;
  double corner;  // 1 at the centre column, 0 at the corners
};

// Depends on the column alone, so DrawEye calls it once for each column of its box and reuses the
// result in every row.
ColumnMargins MarginsAt(const EyeOpening& opening, double x) {
  ColumnMargins m{};
  double upperLeft = 0.0, lowerLeft = 0.0, upperRight = 0.0, lowerRight = 0.0;
  m.open = opening.Margins(x, &m.upper, &m.lower);
  if (!m.open) return m;
  // Slopes from half a column either side, or the margin itself at a corner.
  if (!opening.Margins(x - 0.5, &upperLeft, &lowerLeft)) upperLeft = m.upper, lowerLeft = m.lower;
  if (!opening.Margins(x + 0.5, &upperRight, &lowerRight)) upperRight = m.upper, lowerRight = m.lower;
  // Cosine of the margin's slope: where the margin climbs one row per column, a row difference of
  // 1 is a distance of about 0.71.
  m.upperScale = 1.0 / std::sqrt(1.0 + Square(upperRight - upperLeft));
  m.lowerScale = 1.0 / std::sqrt(1.0 + Square(lowerRight - lowerLeft));
  const double s = 2.0 * (x - opening.Left()) / (opening.Right() - opening.Left()) - 1.0;
  // The fourth power keeps the value high over the middle and drops it near the corners: 0.94
  // halfway out.
  m.corner = 1.0 - Square(Square(s));
  return m;
}

// Skin next to the lid margins: the dark line of the lash roots and the lid
// crease above, a soft shadow below.
double LidSkinFactor(const ColumnMargins& m, double y, double irisRadius) {
  if (!m.open) return 1.0;
  // Picks the nearer margin by rows; a pixel above the upper margin gives a negative left side and
  // lands here.
  if (y - m.upper < m.lower - y) {
    // Distance outside the margin in iris radii. Pixels inside the opening count as 0, so the soft
    // lid edge takes the full dark line.
    const double d = std::max(0.0, (m.upper - y) * m.upperScale) / irisRadius;
    if (d > 0.7) return 1.0;
    // On the margin at the centre column the factor is 1 - 0.45 = 0.55, and the crease at d = 0.42
    // gives about 0.9. The 1.8 / irisRadius term adds a width of 1.8 pixels, which keeps the line
    // visible on small eyes.
    return 1.0 - m.corner * (0.45 * Fall(d / (0.06 + 1.8 / irisRadius)) + 0.1 * Bump((d - 0.42) / 0.25));
  }
  const double d = std::max(0.0, (y - m.lower) * m.lowerScale) / irisRadius;
  if (d > 0.7) return 1.0;
  return 1.0 - m.corner * (0.2 * Fall(d / (0.036 + 1.5 / irisRadius)) + 0.1 * Fall(d / 0.18) + 0.04 * Bump((d - 0.45) / 0.2));
}

}  // namespace

// The angle is in degrees; its sine and cosine are computed once because the methods below run for
// many pixels or columns.
EllipseShape::EllipseShape(const Ellipse& ellipse)
    : ellipse_(ellipse),
      cos_(std::cos(ellipse.angle * M_PI / 180.0)),
      sin_(std::sin(ellipse.angle * M_PI / 180.0)) {}

// Signed distance to the edge to first order, negative inside: (f - 1) divided by the gradient of
// f. It is exact for a circle; with radius 10, a point 12 from the centre has f = 1.2 and gradient
// 0.1, giving 2.
double EllipseShape::Distance(double x, double y) const {
  const double a = std::max(ellipse_.major, 1e-9);
  const double b = std::max(ellipse_.minor, 1e-9);
  const double dx = x - ellipse_.centre.x;
  const double dy = y - ellipse_.centre.y;
  const double u = dx * cos_ + dy * sin_;
  const double v = -dx * sin_ + dy * cos_;
  const double f = std::sqrt(Square(u / a) + Square(v / b));
  // The gradient is undefined at the centre, so the value approached along the minor axis is
  // returned.
  if (f == 0.0) return -b;
  const double gradient = std::sqrt(Square(u / (a * a)) + Square(v / (b * b))) / f;
  return (f - 1.0) / gradient;
}

// Solves for the point where the ray meets the ellipse, in multiples of `direction`, which must
// not be zero; a unit vector gives pixels. The larger root is the way out for a start inside. In a
// circle of radius 50, starting 10 right of the centre and heading right gives 40.
double EllipseShape::Reach(const cv::Point2d& from, const cv::Point2d& direction) const {
  const double a = std::max(ellipse_.major, 1e-9);
  const double b = std::max(ellipse_.minor, 1e-9);
  const double qx = from.x - ellipse_.centre.x;
  const double qy = from.y - ellipse_.centre.y;
  const double qu = (qx * cos_ + qy * sin_) / a;
  const double qv = (-qx * sin_ + qy * cos_) / b;
  const double wu = (direction.x * cos_ + direction.y * sin_) / a;
  const double wv = (-direction.x * sin_ + direction.y * cos_) / b;
  const double A = wu * wu + wv * wv;
  const double B = qu * wu + qv * wv;
  const double C = qu * qu + qv * qv - 1.0;
  // A line that misses the ellipse has a negative discriminant; flooring it at 0 yields the
  // closest approach instead of NaN.
  return (-B + std::sqrt(std::max(0.0, B * B - A * C))) / A;
}

// Solves the ellipse equation for y in one column. A circle of radius 5 at X = 3 gives rows 4
// above and 4 below the centre. A missed or merely touched column returns false and leaves the
// outputs unwritten.
bool EllipseShape::ColumnSpan(double x, double* top, double* bottom) const {
  const double a2 = Square(std::max(ellipse_.major, 1e-9));
  const double b2 = Square(std::max(ellipse_.minor, 1e-9));
  const double X = x - ellipse_.centre.x;
  const double A = sin_ * sin_ / a2 + cos_ * cos_ / b2;
  const double B = 2.0 * X * cos_ * sin_ * (1.0 / a2 - 1.0 / b2);
  const double C = X * X * (cos_ * cos_ / a2 + sin_ * sin_ / b2) - 1.0;
  const double discriminant = B * B - 4.0 * A * C;
  if (discriminant <= 0.0) return false;
  const double root = std::sqrt(discriminant);
  *top = ellipse_.centre.y + (-B - root) / (2.0 * A);
  *bottom = ellipse_.centre.y + (-B + root) / (2.0 * A);
  return true;
}

double EllipseShape::Area() const { return M_PI * ellipse_.major * ellipse_.minor; }

// Half the upright bounding box: half-axes 5 and 3 turned by 90 degrees give 3 across and 5 down.
cv::Point2d EllipseShape::HalfExtent() const {
  const double a = ellipse_.major;
  const double b = ellipse_.minor;
  return {std::sqrt(Square(a * cos_) + Square(b * sin_)), std::sqrt(Square(a * sin_) + Square(b * cos_))};
}

EyeOpening::EyeOpening(const EyeScene& eye)
    : centre_(eye.iris.centre), radius_(std::sqrt(eye.iris.major * eye.iris.minor)) {
  halfWidth_ = eye.lids.halfWidth * radius_;
  corners_ = eye.lids.corners * radius_;
  upperDrop_ = eye.lids.upper * radius_ + corners_;
  lowerDrop_ = eye.lids.lower * radius_ - corners_;
  slope_ = std::tan(eye.lids.tilt * M_PI / 180.0);
}

bool EyeOpening::Margins(double x, double* upper, double* lower) const {
  const double s = (x - centre_.x) / halfWidth_;
  // Written as a negation so that NaN is refused too. The corners themselves are outside, and the
  // outputs stay unwritten on false.
  if (!(std::abs(s) < 1.0)) return false;
  const double cornerLine = centre_.y + corners_ + slope_ * (x - centre_.x);
  // The power 0.8 in the upper margin makes a fuller arch than the lower parabola: at s = 0.6 the
  // rise is 0.64 below but about 0.70 above.
  const double rise = 1.0 - s * s;
  *upper = cornerLine - upperDrop_ * std::pow(rise, 0.8);
  *lower = cornerLine + lowerDrop_ * rise;
  return true;
}

// Sums column spans at the middle of strips 1/32 pixel wide. Columns beyond the corners count as
// wholly hidden, and a shape with no sampled span gives 0.
double EyeOpening::HiddenShare(const EllipseShape& shape) const {
  constexpr double kStep = 1.0 / 32.0;
  const double reach = shape.HalfExtent().x;
  const double centre = shape.ellipse().centre.x;
  double total = 0.0;
  double hidden = 0.0;
  for (double x = centre - reach + 0.5 * kStep; x < centre + reach; x += kStep) {
    double top = 0.0;
    double bottom = 0.0;
    if (!shape.ColumnSpan(x, &top, &bottom)) continue;
    double upper = 0.0;
    double lower = 0.0;
    // A span from 10 to 30 under margins 14 and 40 shows 16 rows, so 4 are hidden.
    const double visible =
        Margins(x, &upper, &lower) ? std::max(0.0, std::min(bottom, lower) - std::max(top, upper)) : 0.0;
    total += bottom - top;
    hidden += bottom - top - visible;
  }
  return total > 0.0 ? hidden / total : 0.0;
}

EyeTruth DrawEye(const EyeScene& eye, cv::Mat& scene) {
  const EllipseShape pupil(eye.pupil);
  const EllipseShape iris(eye.iris);
  const EyeOpening opening(eye);
  const double irisRadius = std::sqrt(eye.iris.major * eye.iris.minor);
  const cv::Point2d pupilCentre = eye.pupil.centre;

  EyeTruth truth;
  truth.pupilEllipse = eye.pupil;
  truth.pupilCentre = pupilCentre;
  truth.pupilRadius = std::sqrt(eye.pupil.major * eye.pupil.minor);
  truth.pupilCircle = {static_cast<int>(std::lround(pupilCentre.x)), static_cast<int>(std::lround(pupilCentre.y)),
                       static_cast<int>(std::lround(truth.pupilRadius))};
  truth.irisEllipse = eye.iris;
  truth.irisCentre = eye.iris.centre;
  truth.irisRadius = irisRadius;
  if (eye.open) {
    truth.pupilHiddenByLids = opening.HiddenShare(pupil);
    // Removes the pupil's hidden area to leave that of the iris ring. Areas 100 and 20 with shares
    // 0.3 and 0.1 give 30 - 2 = 28, or 0.35 of the ring's 80. The iris must be larger than the
    // pupil.
    const double hiddenIris = opening.HiddenShare(iris) * iris.Area() - truth.pupilHiddenByLids * pupil.Area();
    truth.irisHiddenByLids = hiddenIris / (iris.Area() - pupil.Area());
  }

  // The part of the frame the eye can touch.
  const cv::Point2d irisHalf = iris.HalfExtent();
  double left = eye.iris.centre.x - irisHalf.x - 2.0;
  double right = eye.iris.centre.x + irisHalf.x + 2.0;
  double top = eye.iris.centre.y - irisHalf.y - 2.0;
  double bottom = eye.iris.centre.y + irisHalf.y + 2.0;
  if (eye.open) {
    left = std::min(left, opening.Left() - 0.35 * irisRadius);
    right = std::max(right, opening.Right() + 0.35 * irisRadius);
    // Upper lashes are at most 0.651 iris radii long and the skin shading stops at 0.7, so 0.8
    // leaves room above the middle of the lid.
    top = std::min(top, eye.iris.centre.y - (eye.lids.upper + 0.8) * irisRadius);
    // Lower lashes and the skin folds reach 0.7 iris radii beyond the margins.
    bottom = std::max(bottom, eye.iris.centre.y + (eye.lids.lower + 0.75) * irisRadius);
  }
  for (const Glint& glint : eye.glints) {
    left = std::min(left, glint.centre.x - glint.radius - 2.0);
    right = std::max(right, glint.centre.x + glint.radius + 2.0);
    top = std::min(top, glint.centre.y - glint.radius - 2.0);
    bottom = std::max(bottom, glint.centre.y + glint.radius + 2.0);
  }
  // Clamps while still a double, so a far-off coordinate cannot overflow the cast. An eye wholly
  // beyond the frame collapses to an empty box.
  const auto inFrame = [](double v, int size) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(size))); };
  const cv::Rect box(cv::Point(inFrame(std::floor(left), scene.cols), inFrame(std::floor(top), scene.rows)),
                     cv::Point(inFrame(std::ceil(right) + 1, scene.cols), inFrame(std::ceil(bottom) + 1, scene.rows)));

  double pupilSeen = 0.0;
  double pupilUnderLashes = 0.0;
  double irisRing = 0.0, irisRingOpen = 0.0, irisRingUnderLashes = 0.0, irisRingVisible = 0.0;
  if (!box.empty()) {
    cv::Mat lashes(box.size(), CV_32FC1, cv::Scalar(0));
    DrawLashes(PlaceLashes(eye, opening, pupil, irisRadius), box.tl(), lashes);
    std::vector<ColumnMargins> margins(box.width);
    for (int c = 0; c < box.width; ++c) margins[c] = MarginsAt(opening, box.x + c);
    const IrisTexture texture(eye, irisRadius);
    const LatticeNoise scleraShade(eye.seed, kSclera, 12, 8, false);
    const PixelWords irisGrain(eye.seed, kIrisGrain);
    const PixelWords pupilGrain(eye.seed, kPupilGrain);
    // Width of the soft iris edge, never under one pixel: 2.5 pixels for a radius of 100.
    const double limbusWidth = std::max(1.0, 0.025 * irisRadius);
    const double irisReachX = irisHalf.x + limbusWidth + 1.0;
    const double irisReachY = irisHalf.y + limbusWidth + 1.0;
    const cv::Point2d pupilReach = pupil.HalfExtent() + cv::Point2d(1.0, 1.0);

    // Call only for columns inside the opening, since the span between the margins is a divisor.
    const auto sclera = [&](double x, double y, const ColumnMargins& m) {
      const double s = 2.0 * (x - opening.Left()) / (opening.Right() - opening.Left()) - 1.0;
      const double down = std::clamp((y - m.upper) / (m.lower - m.upper), 0.0, 1.0);
      double level = eye.scleraLevel * (1.0 - 0.3 * Square(Square(s))) * (1.0 + 0.04 * scleraShade.At((s + 1.0) * 6.0, down * 8.0));
      // The caruncle: grey flesh in the inner corner.
      const double caruncle = Smooth(0.72, 0.9, s * eye.lids.innerCorner);
      if (caruncle > 0.0) level = Lerp(level, eye.scleraLevel * (0.6 + 0.06 * scleraShade.At(s * 40.0 + 40.0, down * 8.0)), caruncle);
      // The wet line along the lower lid.
      const double aboveLower = (m.lower - y) * m.lowerScale / (0.015 * irisRadius + 0.5);
      level += 12.0 * Fall(aboveLower / 3.0);
      return level;
    };
    // Without relief and with equal levels the result does not depend on position, so irisLevel
    // can skip both ray intersections and the arctangent.
    const bool shaded = eye.irisRelief != 0.0 || eye.irisInnerLevel != eye.irisOuterLevel;
    const auto irisLevel = [&](double x, double y, int row, int col) {
      double rho = 0.0;
      double angle = 0.0;
      const cv::Point2d offset(x - pupilCentre.x, y - pupilCentre.y);
      const double distance = std::sqrt(Square(offset.x) + Square(offset.y));
      if (shaded && distance > 1e-9) {
        const cv::Point2d direction = offset / distance;
        const double inner = pupil.Reach(pupilCentre, direction);
        const double outer = iris.Reach(pupilCentre, direction);
        // Measured along the ray from the pupil's centre, so both edges fit even when the ellipses
        // are not concentric. Edges at 20 and 60 put a pixel at distance 40 at 0.5. The clamp
        // serves pixels under the pupil's soft edge or beyond the limbus.
        rho = std::clamp((distance - inner) / std::max(outer - inner, 1e-9), 0.0, 1.0);
        angle = std::atan2(offset.y, offset.x);
      }
      double level = texture.Level(angle, rho);
      // Grain is looked up by frame row and column, so it does not depend on the box or on the
      // pixels drawn before.
      if (eye.irisGrain != 0.0) level += eye.irisGrain * SignedUniform(irisGrain.At(row, col));
      return level;
    };

    for (int r = 0; r < box.height; ++r) {
      const int row = box.y + r;
      const double y = row;
      float* out = scene.ptr<float>(row);
      const float* lash = lashes.ptr<float>(r);
      for (int c = 0; c < box.width; ++c) {
        const int col = box.x + c;
        const double x = col;
        const ColumnMargins& m = margins[c];
        // Without lids the eye lies on what the scene holds.
        double openness = 1.0;
        double interior = out[col];
        if (eye.open) {
          // Distance to the nearer margin plus a half: 0.5 on the margin itself, reaching 0 and 1
          // half a pixel either side.
          openness = m.open ? std::clamp(std::min((y - m.upper) * m.upperScale, (m.lower - y) * m.lowerScale) + 0.5, 0.0, 1.0)
                            : 0.0;
          if (openness > 0.0) interior = sclera(x, y, m);
        }
        double pupilCover = 0.0;
        // The iris and pupil discs, under the lids too, for the iris's visible share.
        double irisCover = 0.0;
        if (std::abs(x - eye.iris.centre.x) < irisReachX && std::abs(y - eye.iris.centre.y) < irisReachY) {
          // Half covered on the edge, changing over limbusWidth pixels: with 2.5, a pixel 1
          // outside the edge gets 0.1.
          irisCover = std::clamp(0.5 - iris.Distance(x, y) / limbusWidth, 0.0, 1.0);
          if (openness > 0.0 && irisCover > 0.0) interior = Lerp(interior, irisLevel(x, y, row, col), irisCover);
        }
        if (eye.open && openness > 0.0) {
          // The upper lid shades the eye beneath it.
          const double belowUpper = (y - m.upper) * m.upperScale / (0.07 * irisRadius);
          // Applied after the iris but before the pupil, so the shade leaves pupilLevel alone. It
          // is 30% at the margin and is gone 0.21 iris radii below it.
          interior *= 1.0 - 0.3 * Fall(belowUpper / 3.0);
        }
        if (std::abs(x - pupilCentre.x) < pupilReach.x && std::abs(y - pupilCentre.y) < pupilReach.y) {
          pupilCover = Coverage(pupil.Distance(x, y));
          if (openness > 0.0 && pupilCover > 0.0) {
            double level = eye.pupilLevel;
            if (eye.pupilGrain != 0.0) level += eye.pupilGrain * SignedUniform(pupilGrain.At(row, col));
            interior = Lerp(interior, level, pupilCover);
          }
        }
        double value = interior;
        // The scene still holds skin here, as `out` is written only at the end of the pixel.
        if (eye.open && openness < 1.0) value = Lerp(out[col] * LidSkinFactor(m, y, irisRadius), interior, openness);
        // Lashes go over lid and eye alike, without the openness factor, while glints are laid
        // over the lashes.
        value = Lerp(value, eye.lashLevel, lash[c]);
        double glintCover = 0.0;
        for (const Glint& glint : eye.glints) {
          // A ramped glint has a faint halo of scattered light around it.
          const double halo = eye.glintRamp ? 0.6 * glint.radius + 1.0 : 0.0;
          const double reach = glint.radius + halo + 1.0;
          if (std::abs(x - glint.centre.x) > reach || std::abs(y - glint.centre.y) > reach) continue;
          const double d = std::sqrt(Square(x - glint.centre.x) + Square(y - glint.centre.y)) - glint.radius;
          double cover = d <= 0.0 ? 1.0 : 0.0;
          // The halo starts at a quarter of the glint's strength and fades over `halo` pixels;
          // with the ramp on, `halo` is at least 1, so the division holds.
          if (eye.glintRamp) cover = std::max(Coverage(d), 0.25 * Fall((d - 0.5) / halo));
          if (cover > 0.0) value = Lerp(value, eye.glintLevel, cover * openness);
          // Only the disc counts as hiding the iris in the truth, not its halo.
          if (d <= 0.0) glintCover = 1.0;
        }
        out[col] = static_cast<float>(value);
        pupilSeen += pupilCover * openness;
        pupilUnderLashes += pupilCover * openness * lash[c];
        // The ring leaves out the pupil and ignores the lids, so irisVisible is a share of the
        // whole ring inside the box. A ring pixel half open, under a lash of 0.4 and without
        // glint, adds 0.5 * 0.6 = 0.3 to the visible sum.
        const double ring = irisCover * (1.0 - pupilCover);
        irisRing += ring;
        irisRingOpen += ring * openness;
        irisRingUnderLashes += ring * openness * lash[c];
        irisRingVisible += ring * openness * (1.0 - lash[c]) * (1.0 - glintCover);
      }
    }
  }
  truth.pupilHiddenByLashes = pupilSeen > 0.0 ? pupilUnderLashes / pupilSeen : 0.0;
  truth.irisHiddenByLashes = irisRingOpen > 0.0 ? irisRingUnderLashes / irisRingOpen : 0.0;
  truth.irisVisible = irisRing > 0.0 ? irisRingVisible / irisRing : 0.0;

  for (const Glint& glint : eye.glints) {
    double upper = 0.0;
    double lower = 0.0;
    // Judged by the glint's centre alone; Margins must succeed before `upper` and `lower` mean
    // anything.
    const bool visible = !eye.open || (opening.Margins(glint.centre.x, &upper, &lower) &&
                                       glint.centre.y > upper && glint.centre.y < lower);
    if (visible) truth.glints.push_back(glint);
  }
  return truth;
}

}  // namespace dravelon::synthetic
