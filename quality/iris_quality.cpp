/*
 * Turns an eye's image, pupil circle and optional iris boundary into quality values, each paired
 * with its limit and whether it meets it. MeasureIrisQuality sets the limits, measures circularity
 * and sharpness, and stops there without a boundary. Otherwise two pixel passes gather pupil, iris
 * and sclera levels, whose medians feed the contrasts, and the mask for the entropy. Formulas that
 * can lack usable input return none, and Measured carries that into the component. Circularity
 * runs from edge radii along rays, through filling of gaps, to a sum over harmonics.
 */
#include "quality/iris_quality.h"

#include "locator/area_sampling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dravelon {

// The weights sum to zero, so a flat region gives no response whatever its level. SharpnessPower
// reads only the first five rows and columns and relies on the mirror symmetry for the rest, so a
// changed weight must change in all its mirrored places.
const int kSharpnessKernel[9][9] = {
    {0, 1, 1, 2, 2, 2, 1, 1, 0},         {1, 2, 4, 5, 5, 5, 4, 2, 1},         {1, 4, 5, 3, 0, 3, 5, 4, 1},
    {2, 5, 3, -12, -24, -12, 3, 5, 2},   {2, 5, 0, -24, -40, -24, 0, 5, 2},   {2, 5, 3, -12, -24, -12, 3, 5, 2},
    {1, 4, 5, 3, 0, 3, 5, 4, 1},         {1, 2, 4, 5, 5, 5, 4, 2, 1},         {0, 1, 1, 2, 2, 2, 1, 1, 0},
};

namespace {

// 64 rays are well above the 33 radii that CircularityOfRadii needs for 16 harmonics.
constexpr int kCircularityRays = 64;
constexpr int kCircularityHarmonics = 16;
// Rays from half the pupil radius to one and a half, sampled every quarter pixel.
constexpr double kEdgeSearchFrom = 0.5;
constexpr double kEdgeSearchTo = 1.5;
constexpr double kEdgeStep = 0.25;
// A pupil edge is where the level crosses halfway from the pupil's to the
// iris's and stays above a quarter of the way for a fifth of the radius:
// a glint inside the pupil rises and falls back sooner.
constexpr double kStaysAboveShare = 0.25;
constexpr double kStaysFor = 0.2;
// At most 16 of the 64 rays may be missing, so 48 known radii are enough.
constexpr double kMaxMissingRays = 0.25;
// The sclera ring reads the lateral sectors, within this many degrees of
// the horizontal.
constexpr double kScleraSectorDegrees = 30.0;

double Square(double v) { return v * v; }

// Without a value, met stays empty but the limit is still carried for display. With the default
// limit, MetBy gives none, so met is empty there too.
QualityComponent Measured(std::optional<double> value, Limit limit = {}) {
  QualityComponent c;
  c.value = value;
  c.limit = limit;
  if (value) c.met = limit.MetBy(*value);
  return c;
}

// A lid that was not found hides nothing.
bool UnderLid(const IrisBoundary& iris, double x, double y) {
  return (iris.upperLid && iris.upperLid->Hides(x, y, true)) || (iris.lowerLid && iris.lowerLid->Hides(x, y, false));
}

}  // namespace

// The bounds differ at equality: a value of 5 fails kAbove 5, while 150 meets kAtLeast 150.
std::optional<bool> Limit::MetBy(double value) const {
  switch (kind) {
    case LimitKind::kNone: return std::nullopt;
    case LimitKind::kAbove: return value > low;
    case LimitKind::kAtLeast: return value >= low;
    case LimitKind::kWithin: return value >= low && value <= high;
  }
  return std::nullopt;
}

// Levels 30, 90 and 220 give 100 * 130 / 250 = 52. A sclera darker than the iris gives a negative
// contrast, which is not clamped. The negated comparison also turns NaN into none.
std::optional<double> IrisScleraContrast(double pupilLevel, double irisLevel, double scleraLevel) {
  const double denominator = scleraLevel + irisLevel - 2.0 * pupilLevel;
  if (!(denominator > 0.0)) return std::nullopt;
  return 100.0 * (scleraLevel - irisLevel) / denominator;
}

// Levels 30 and 90 give w = 60 / 50 = 1.2 and a contrast of 120 / 1.95 = 61.5. The result
// approaches 100 as w grows but does not reach it.
std::optional<double> IrisPupilContrast(double pupilLevel, double irisLevel) {
  if (!(irisLevel > pupilLevel)) return std::nullopt;
  const double w = (irisLevel - pupilLevel) / (20.0 + pupilLevel);
  return 100.0 * w / (0.75 + w);
}

// Subtracts from 100 the root mean square ripple of the radii as a share of their mean. Radii of
// mean 40 with one harmonic of amplitude 2 have energy 2, so the result is 100 * (1 - 1.414 / 40)
// = 96.5. An off-centre circle also loses points, mainly through harmonic 1.
std::optional<double> CircularityOfRadii(const std::vector<double>& radii) {
  const int n = static_cast<int>(radii.size());
  // Keeps the highest harmonic below half the sample count, where it can still be told from lower
  // ones.
  if (n < 2 * kCircularityHarmonics + 1) return std::nullopt;
  double mean = 0.0;
  for (double r : radii) mean += r;
  mean /= n;
  if (!(mean > 0.0)) return std::nullopt;
  double energy = 0.0;
  for (int h = 1; h <= kCircularityHarmonics; ++h) {
    double re = 0.0, im = 0.0;
    for (int k = 0; k < n; ++k) {
      const double phase = 2.0 * M_PI * h * k / n;
      re += radii[k] * std::cos(phase);
      im -= radii[k] * std::sin(phase);
    }
    re /= n, im /= n;
    // A harmonic of amplitude A = 2 |c_h| has mean square A^2 / 2 = 2 |c_h|^2,
    // except at the Nyquist frequency, where it is |c_h|^2.
    energy += (2 * h == n ? 1.0 : 2.0) * (re * re + im * im);
  }
  return std::clamp(100.0 * (1.0 - std::sqrt(energy) / mean), 0.0, 100.0);
}

// Works in two passes, because the edge level comes from medians over all rays and is known only
// once every ray is sampled. The result has one entry per ray, NaN where no edge was found.
std::vector<double> PupilEdgeRadii(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil) {
  const cv::Rect area = imageArea & cv::Rect(0, 0, image.cols, image.rows);
  // A radius of 40 gives 161 samples, from 20 to 60 pixels.
  const int samples = static_cast<int>((kEdgeSearchTo - kEdgeSearchFrom) * pupil.radius / kEdgeStep) + 1;
  std::vector<std::vector<double>> rays(kCircularityRays, std::vector<double>(samples));
  std::vector<double> inside, outside;
  for (int k = 0; k < kCircularityRays; ++k) {
    const double angle = 2.0 * M_PI * k / kCircularityRays;
    const cv::Point2d direction(std::cos(angle), std::sin(angle));
    for (int s = 0; s < samples; ++s) {
      const double r = kEdgeSearchFrom * pupil.radius + s * kEdgeStep;
      const double v = LevelInArea(image, area, pupil.centre + direction * r);
      // NaN levels are stored too, since they stop the edge search below, but they must not enter
      // the medians.
      rays[k][s] = v;
      if (std::isnan(v)) continue;
      // The band from 0.8 to 1.2 radii feeds neither median, so the blurred edge itself does not
      // pull the two levels together.
      if (r <= 0.8 * pupil.radius) inside.push_back(v);
      if (r >= 1.2 * pupil.radius) outside.push_back(v);
    }
  }
  std::vector<double> radii(kCircularityRays, std::nan(""));
  if (inside.empty() || outside.empty()) return radii;
  const double dark = MedianOf(inside), light = MedianOf(outside);
  if (!(light > dark)) return radii;
  // With levels 30 and 90, the crossing is at 60 and the floor at 45.
  const double half = 0.5 * (dark + light), floor = dark + kStaysAboveShare * (light - dark);
  // A radius of 40 gives 32 samples, or 8 pixels. The minimum of 1 keeps the check alive for tiny
  // pupils.
  const int stay = std::max(1, static_cast<int>(kStaysFor * pupil.radius / kEdgeStep));
  for (int k = 0; k < kCircularityRays; ++k) {
    const std::vector<double>& ray = rays[k];
    // Stopping at s + stay keeps the look-ahead inside the ray. For radius 40, s ends at 128, so
    // the farthest edge that can be found lies near 52 pixels.
    for (int s = 1; s + stay < samples; ++s) {
      // An unreadable sample ends the ray, as an edge beyond it might not be the first. NaN in the
      // look-ahead fails the comparison and rejects the crossing.
      if (std::isnan(ray[s - 1]) || std::isnan(ray[s])) break;
      if (!(ray[s - 1] < half && ray[s] >= half)) continue;
      bool stays = true;
      for (int j = s; j <= s + stay && stays; ++j) stays = ray[j] >= floor;
      if (!stays) continue;
      // Linear interpolation places the edge between two samples: levels 50 and 70 around a half
      // level of 60 give f = 0.5, an eighth of a pixel past the first.
      const double f = (half - ray[s - 1]) / (ray[s] - ray[s - 1]);
      radii[k] = kEdgeSearchFrom * pupil.radius + (s - 1 + f) * kEdgeStep;
      break;
    }
  }
  return radii;
}

std::optional<double> PupilCircularity(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil) {
  std::vector<double> radii = PupilEdgeRadii(image, imageArea, pupil);
  const int n = static_cast<int>(radii.size());
  std::vector<int> known;
  for (int k = 0; k < n; ++k) {
    if (!std::isnan(radii[k])) known.push_back(k);
  }
  if (known.size() < (1.0 - kMaxMissingRays) * n) return std::nullopt;
  // Missing radii linearly between the nearest known ones round the circle.
  std::vector<double> filled = radii;
  // The modulo closes the circle: with rays 62 and 1 known, the gap is 3 and rays 63 and 0 are
  // filled. Radii of 40 and 43 at the ends would give 41 and 42 between them.
  for (size_t i = 0; i < known.size(); ++i) {
    const int from = known[i], to = known[(i + 1) % known.size()];
    const int gap = (to - from + n) % n;
    for (int j = 1; j < gap; ++j) {
      filled[(from + j) % n] = radii[from] + (radii[to] - radii[from]) * j / gap;
    }
  }
  return CircularityOfRadii(filled);
}

// The mask must cover the image's size. One single level gives 0 bits, two equally frequent ones
// give 1, and 256 levels cap the result at 8. An empty mask gives none.
std::optional<double> GreyScaleEntropy(const cv::Mat& image, const cv::Mat& mask) {
  std::array<double, 256> counts{};
  double total = 0.0;
  for (int y = 0; y < image.rows; ++y) {
    const uchar* levels = image.ptr<uchar>(y);
    const uchar* use = mask.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      if (use[x]) counts[levels[x]] += 1.0, total += 1.0;
    }
  }
  if (total == 0.0) return std::nullopt;
  double bits = 0.0;
  for (double c : counts) {
    // Empty bins are skipped because log2(0) is not finite.
    if (c > 0.0) bits -= c / total * std::log2(c / total);
  }
  return bits;
}

double PupilDilation(const Circle& pupil, const Circle& iris) { return 100.0 * pupil.radius / iris.radius; }

// Centres 5 pixels apart in an iris of radius 100 give 95; an offset beyond the iris radius is
// held at 0.
double Concentricity(const Circle& pupil, const Circle& iris) {
  return std::max(0.0, 100.0 * (1.0 - cv::norm(pupil.centre - iris.centre) / iris.radius));
}

// The scale multiplies margins and radius alike, so it cancels in the ratios. For radius 100, a
// top margin of 10 against the wanted 20 gives 50 when the other sides have room.
double MarginAdequacy(const Circle& iris, const cv::Rect& imageArea, double filePixelsPerImagePixel) {
  const double s = filePixelsPerImagePixel;
  const double r = iris.radius * s;
  // Pixel centres lie on whole coordinates, so the area's outer edge is half a pixel before its
  // first column.
  const double left = (iris.centre.x - iris.radius - (imageArea.x - 0.5)) * s;
  const double right = (imageArea.x + imageArea.width - 0.5 - (iris.centre.x + iris.radius)) * s;
  const double top = (iris.centre.y - iris.radius - (imageArea.y - 0.5)) * s;
  const double bottom = (imageArea.y + imageArea.height - 0.5 - (iris.centre.y + iris.radius)) * s;
  const double least = std::min({left / (0.6 * r), right / (0.6 * r), top / (0.2 * r), bottom / (0.2 * r), 1.0});
  return std::max(0.0, 100.0 * least);
}

std::optional<double> SharpnessPower(const cv::Mat& image, const cv::Rect& region) {
  const cv::Rect inside = region & cv::Rect(0, 0, image.cols, image.rows);
  if (inside.width < 9 || inside.height < 9) return std::nullopt;
  // The kernel is symmetric about its middle row and column: rows j and
  // 8 - j are added first. Each added row is then split into its four
  // phases (columns 4n + p), so that every column offset of the kernel is a
  // plain run of one phase and the loops over a row run on vector units.
  const int columns = (inside.width - 5) / 4, phaseLength = columns + 2;
  // The folded row is at least as wide as the region. Its spare entries stay zero and are not
  // reached by the filter.
  std::vector<int32_t> phases(5 * 4 * phaseLength, 0), response(columns), folded(4 * phaseLength, 0);
  const auto phase = [&](int j, int p) { return &phases[(j * 4 + p) * phaseLength]; };
  double sum = 0.0;
  long count = 0;
  for (int y = inside.y + 4; y + 4 < inside.y + inside.height; y += 4) {
    for (int j = 0; j < 5; ++j) {
      const uchar* top = image.ptr<uchar>(y - 4 + j) + inside.x;
      const uchar* bottom = image.ptr<uchar>(y + 4 - j) + inside.x;
      if (j < 4) {
        for (int x = 0; x < inside.width; ++x) folded[x] = top[x] + bottom[x];
      } else {
        // The middle row is its own mirror and must be counted once.
        for (int x = 0; x < inside.width; ++x) folded[x] = top[x];
      }
      int32_t *p0 = phase(j, 0), *p1 = phase(j, 1), *p2 = phase(j, 2), *p3 = phase(j, 3);
      for (int n = 0; n < phaseLength; ++n) {
        p0[n] = folded[4 * n], p1[n] = folded[4 * n + 1], p2[n] = folded[4 * n + 2], p3[n] = folded[4 * n + 3];
      }
    }
    std::fill(response.begin(), response.end(), 0);
    for (int j = 0; j < 5; ++j) {
      // Column offsets i and 8 - i, for i = 0 to 4, as (phase, shift) pairs.
      const int32_t *p0 = phase(j, 0), *p1 = phase(j, 1), *p2 = phase(j, 2), *p3 = phase(j, 3);
      const int k0 = kSharpnessKernel[j][0], k1 = kSharpnessKernel[j][1], k2 = kSharpnessKernel[j][2],
                k3 = kSharpnessKernel[j][3], k4 = kSharpnessKernel[j][4];
      int32_t* out = response.data();
      for (int m = 0; m < columns; ++m) {
        // For i = 1 the pair is columns 4m + 1 and 4m + 7, that is p1[m] and p3[m + 1]. The centre
        // column 4m + 4 has no partner and is taken once.
        out[m] += k0 * (p0[m] + p0[m + 2]) + k1 * (p1[m] + p3[m + 1]) + k2 * (p2[m] + p2[m + 1]) +
                  k3 * (p3[m] + p1[m + 1]) + k4 * p0[m + 1];
      }
    }
    // A response can reach 184 * 255 = 46920, whose square overflows 32 bits, so the product is
    // taken in double.
    for (int m = 0; m < columns; ++m) sum += static_cast<double>(response[m]) * response[m];
    count += columns;
  }
  // The size check above guarantees at least one centre, so count is not zero.
  return sum / count;
}

// A power equal to the constant scores 50, and twice the constant scores 80.
double SharpnessScore(double power, double constant) {
  return 100.0 * power * power / (power * power + constant * constant);
}

// The entries point into q, so q must outlive the returned list; do not pass a temporary and keep
// the result.
std::vector<NamedComponent> Components(const IrisQuality& q) {
  return {
      {"usable_iris_area", &q.usableIrisArea},
      {"iris_sclera_contrast", &q.irisScleraContrast},
      {"iris_pupil_contrast", &q.irisPupilContrast},
      {"pupil_circularity", &q.pupilCircularity},
      {"grey_scale_utilisation", &q.greyScaleUtilisation},
      {"iris_radius", &q.irisRadius},
      {"iris_diameter", &q.irisDiameter},
      {"iris_diameter_enrolment", &q.irisDiameterForEnrolment},
      {"pupil_dilation", &q.pupilDilation},
      {"iris_pupil_concentricity", &q.concentricity},
      {"margin_adequacy", &q.marginAdequacy},
      {"sharpness", &q.sharpness},
      {"window_sharpness", &q.windowSharpness},
  };
}

IrisQuality MeasureIrisQuality(const cv::Mat& image, const cv::Rect& imageArea, double filePixelsPerImagePixel,
                               const Circle& pupil, const std::optional<IrisBoundary>& iris,
                               const std::optional<cv::Rect>& windowRegion,
                               const QualityComponent* imageSharpness) {
  CV_Assert(image.type() == CV_8UC1);
  const cv::Rect area = imageArea & cv::Rect(0, 0, image.cols, image.rows);
  IrisQuality q;
  // Limits are set before anything is measured, so a component left without a value still reports
  // its limit.
  q.irisScleraContrast.limit = {LimitKind::kAbove, 5.0};
  q.irisPupilContrast.limit = {LimitKind::kAtLeast, 30.0};
  q.greyScaleUtilisation.limit = {LimitKind::kAtLeast, 6.0};
  q.irisDiameter.limit = {LimitKind::kAtLeast, 150.0};
  q.irisDiameterForEnrolment.limit = {LimitKind::kAtLeast, 210.0};
  q.pupilDilation.limit = {LimitKind::kWithin, 20.0, 70.0};
  q.concentricity.limit = {LimitKind::kAtLeast, 90.0};
  q.marginAdequacy.limit = {LimitKind::kAbove, 80.0};

  q.pupilCircularity = Measured(PupilCircularity(image, area, pupil));
  const auto score = [](std::optional<double> power) {
    return power ? std::optional<double>(SharpnessScore(*power)) : std::nullopt;
  };
  q.sharpness = imageSharpness ? *imageSharpness : Measured(score(SharpnessPower(image, area)));
  // Clipping to the area keeps padding out of the window's sharpness.
  if (windowRegion) q.windowSharpness = Measured(score(SharpnessPower(image, *windowRegion & area)));
  q.irisBoundaryFound = iris.has_value();
  if (!iris) return q;

  const Circle& ic = iris->circle;
  const double ri = ic.radius, rp = pupil.radius;
  // The iris levels come from outside a circle halfway between pupil and iris, and within 0.9 of
  // the iris radius. Concentric radii of 40 and 100 give a ring from 70 to 90, clear of both
  // edges.
  const cv::Point2d middle = 0.5 * (pupil.centre + ic.centre);
  const double middleRadius = 0.5 * (rp + ri);
  // The annulus, and the iris ring the contrasts read, over the iris box.
  cv::Mat annulus = cv::Mat::zeros(iris->box.size(), CV_8UC1);
  std::vector<double> pupilLevels, irisLevels, scleraLevels;
  long annulusPixels = 0, visiblePixels = 0;
  // The box must lie inside the image, as its rows are read directly. The hidden map and the
  // annulus mask are indexed from the box's corner.
  for (int y = iris->box.y; y < iris->box.y + iris->box.height; ++y) {
    const uchar* levels = image.ptr<uchar>(y);
    for (int x = iris->box.x; x < iris->box.x + iris->box.width; ++x) {
      const uint8_t hidden = iris->hidden.at<uint8_t>(y - iris->box.y, x - iris->box.x);
      // Squared distances from the iris, the pupil and the middle circle's centres.
      const double toIris = Square(x - ic.centre.x) + Square(y - ic.centre.y);
      const double toPupil = Square(x - pupil.centre.x) + Square(y - pupil.centre.y);
      // Of the hidden flags, only glint and outside-image exclude a pupil pixel. The 0.8 keeps the
      // blurred pupil edge out.
      if (toPupil <= Square(0.8 * rp) && !(hidden & (kHiddenByGlint | kOutsideImage))) pupilLevels.push_back(levels[x]);
      if (toIris > Square(ri) || toPupil <= Square(rp)) continue;
      // Counted before the hidden test, so the usable area is the visible share of the whole
      // annulus.
      ++annulusPixels;
      if (hidden) continue;
      ++visiblePixels;
      annulus.at<uchar>(y - iris->box.y, x - iris->box.x) = 1;
      if (toIris <= Square(0.9 * ri) && Square(x - middle.x) + Square(y - middle.y) >= Square(middleRadius)) {
        irisLevels.push_back(levels[x]);
      }
    }
  }
  // The sclera ring beside the lateral limbus, lids and padding left out.
  // Only rows within the sectors' height, and in them only the columns
  // beside the inner circle, can lie in the ring.
  const int reach = static_cast<int>(std::ceil(1.2 * ri));
  const double sectorSine = std::sin(kScleraSectorDegrees * M_PI / 180.0);
  // For an iris radius of 100 the ring reaches 120 pixels out, and its 30 degree sectors 60 rows
  // up or down; one more row is slack for rounding.
  const int rowReach = static_cast<int>(std::ceil(1.2 * ri * sectorSine)) + 1;
  for (int y = static_cast<int>(std::floor(ic.centre.y)) - rowReach; y <= ic.centre.y + rowReach; ++y) {
    if (y < area.y || y >= area.y + area.height) continue;
    const uchar* levels = image.ptr<uchar>(y);
    // Half the inner circle's width at this row, less a pixel of slack. The exact distance test
    // below still decides; this only saves visits.
    const double inner = std::sqrt(std::max(0.0, Square(1.1 * ri) - Square(y - ic.centre.y))) - 1.0;
    for (int x = static_cast<int>(std::floor(ic.centre.x)) - reach; x <= ic.centre.x + reach; ++x) {
      if (x < area.x || x >= area.x + area.width) continue;
      if (std::abs(x - ic.centre.x) < inner) {
        // Jumps to the far side of the inner circle; the loop's ++x then moves to the first column
        // beyond it.
        x = static_cast<int>(std::floor(ic.centre.x + inner));
        continue;
      }
      const double dx = x - ic.centre.x, dy = y - ic.centre.y;
      const double d2 = dx * dx + dy * dy;
      if (d2 < Square(1.1 * ri) || d2 > Square(1.2 * ri)) continue;
      // Compares squared sines, so both the left and right sectors pass without computing an
      // angle.
      if (dy * dy > d2 * Square(sectorSine)) continue;
      if (UnderLid(*iris, x, y)) continue;
      scleraLevels.push_back(levels[x]);
    }
  }
  if (annulusPixels > 0) {
    q.usableIrisArea = Measured(100.0 * static_cast<double>(visiblePixels) / static_cast<double>(annulusPixels));
  }
  // Both contrasts need the pupil and iris medians, so the sclera's is nested inside. Where a
  // region has no pixels, the component keeps its limit and no value.
  if (!pupilLevels.empty() && !irisLevels.empty()) {
    q.pupilLevel = MedianOf(pupilLevels);
    q.irisLevel = MedianOf(irisLevels);
    q.irisPupilContrast = Measured(IrisPupilContrast(*q.pupilLevel, *q.irisLevel), q.irisPupilContrast.limit);
    if (!scleraLevels.empty()) {
      q.scleraLevel = MedianOf(scleraLevels);
      q.irisScleraContrast =
          Measured(IrisScleraContrast(*q.pupilLevel, *q.irisLevel, *q.scleraLevel), q.irisScleraContrast.limit);
    }
  }
  q.greyScaleUtilisation = Measured(GreyScaleEntropy(image(iris->box), annulus), q.greyScaleUtilisation.limit);
  const double s = filePixelsPerImagePixel;
  q.irisRadius = Measured(ri * s);
  q.irisDiameter = Measured(2.0 * ri * s, q.irisDiameter.limit);
  q.irisDiameterForEnrolment = Measured(2.0 * ri * s, q.irisDiameterForEnrolment.limit);
  q.pupilDilation = Measured(PupilDilation(pupil, ic), q.pupilDilation.limit);
  q.concentricity = Measured(Concentricity(pupil, ic), q.concentricity.limit);
  q.marginAdequacy = Measured(MarginAdequacy(ic, area, s), q.marginAdequacy.limit);
  return q;
}

}  // namespace dravelon
