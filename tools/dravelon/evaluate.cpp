/*
 * Measures how well the locator, the verdict, the second opinion and the iris quality hold up
 * against circles set by hand. Each image is judged with its hand circle once per blur sigma and
 * once at half gain, and the locator is run on it unblurred. One ImageResult per image keeps the
 * raw judgements, Count folds them into Totals, and both are printed as text or JSON. A row that
 * cannot be used is left out with a message, and the run goes on with the others.
 */
#include "dravelon/evaluate.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frames/circles.h"
#include "dravelon/errors.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"
#include "outputs/json_text.h"
#include "dravelon/report.h"

namespace dravelon::tool {

namespace {

// Stands for a figure that was not measured. Comparisons with it are false, which the tolerance
// and falling checks below rely on; std::isfinite keeps it out of the lists that medians are taken
// from.
const double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// A located pupil within this many pixels of the hand's circle, in centre
// and in radius, counts as found there.
constexpr double kLocatorTolerance = 3.0;
// The same for an iris boundary and the iris circle: the limbus is softer,
// and hand-fitted circles of it are about 3 px accurate.
constexpr double kIrisTolerance = 5.0;

// A default IrisQuality is enough to count and name the components. This holds only while
// Components() gives the same entries in the same order whatever was measured, since a place found
// here also indexes measured qualities.
size_t ComponentCount() { return Components(IrisQuality()).size(); }
// The list is gone when this returns, so the name must point to text that outlives it, such as a
// literal.
const char* ComponentName(size_t place) { return Components(IrisQuality())[place].name; }

struct HandCircle {
  int line = 0;
  std::string file;
  double x = 0, y = 0, r = 0;
  std::string note;
};

// A circle CSV as every command reads it, each row's first circle as
// written (the errors are measured against it, not against its rounding),
// with its note column if the header names one. A malformed row, and a row
// naming a file an earlier row names, is left out and its message kept in
// `problems`.
std::vector<HandCircle> ReadHandCircles(const std::string& path, const std::string& folder,
                                        std::vector<std::string>* problems) {
  // A file without any row is an error of the whole file and throws; a single bad row only costs
  // that row.
  const std::vector<CircleRow> rows = ReadCircleCsv(path);
  if (rows.empty()) throw InputError(path + ": holds no circle");
  std::vector<HandCircle> circles;
  std::map<std::string, int> lineByFile;
  for (const CircleRow& row : rows) {
    const std::string where = path + " line " + std::to_string(row.line);
    if (!row.problem.empty()) {
      problems->push_back(where + ": " + row.problem);
      // Skipped before the duplicate check, so a malformed row does not claim its file: a later
      // good row for the same file still counts.
      continue;
    }
    HandCircle circle;
    circle.line = row.line;
    circle.file = row.file;
    circle.x = row.written[0].x;
    circle.y = row.written[0].y;
    circle.r = row.written[0].r;
    for (const auto& [column, value] : row.otherColumns) {
      if (column == "note") circle.note = value;
    }
    // The absolute, normalised path makes "a.png" and "./a.png" one key. The normalising works on
    // the text alone, so two links to the same file remain two files.
    const std::string key = std::filesystem::absolute(PathFrom(folder, circle.file)).lexically_normal().string();
    // When the key is already there, emplace changes nothing and returns the earlier entry, whose
    // line the message names. The first row therefore wins.
    const auto [earlier, first] = lineByFile.emplace(key, circle.line);
    if (!first) {
      problems->push_back(where + ": " + circle.file + " again, as on line " + std::to_string(earlier->second) +
                          "; counted once");
      continue;
    }
    circles.push_back(circle);
  }
  return circles;
}

// One judgement of an image: the verdict and figures, or why there is none.
struct Judged {
  // Empty when the image was judged. Otherwise the members below keep their defaults: not in
  // focus, and NaN for every figure.
  std::string problem;
  bool inFocus = false;
  FocusRule rule = FocusRule::kEdgeNotANumber;
  EyeMeasures measures{kNotANumber, kNotANumber};
  double secondOpinion = kNotANumber;
  bool darkLevelOutsidePupils = false;
  IrisQuality quality;
  std::optional<Circle> iris;  // the boundary found, in the file's pixels
  double irisConfidence = kNotANumber;

  // The component at `place` in Components(), NaN where not measured.
  double Component(size_t place) const {
    // The list Components() returns is a temporary, so `component` has to point into `quality` for
    // this reference to stay valid.
    const std::optional<double>& value = Components(quality)[place].component->value;
    return value ? *value : kNotANumber;
  }
};

// Turns an InputError into `problem`, so that one variant that cannot be judged does not cost the
// image its other variants. Exactly one circle is passed, hence index 0 for the eye, its second
// opinion and its quality.
Judged JudgeVariant(const cv::Mat& image, const std::string& name, FitMode fit, const EyeCircle& circle) {
  Judged judged;
  try {
    const Judgement judgement = JudgeImage(image, name, fit, GivenPupilCircles({circle}));
    const EyeRecord& eye = judgement.report.record.eyes[0];
    judged.inFocus = eye.inFocus;
    judged.rule = eye.rule;
    judged.measures = eye.measures;
    judged.secondOpinion = judgement.report.secondOpinions[0];
    judged.darkLevelOutsidePupils = judgement.DarkLevelOutsidePupils();
    const EyeQuality& quality = judgement.quality[0];
    judged.quality = quality.components;
    if (quality.boundary) {
      // The fit may judge the image at another size or place than the file has; mapped back, the
      // boundary can be compared with the iris circle of the CSV.
      judged.iris = judgement.ToFile(quality.boundary->circle);
      judged.irisConfidence = quality.boundary->confidence;
    }
  } catch (const InputError& e) {
    judged.problem = e.what();
  }
  return judged;
}

// All that is known of one image. The derived figures are computed on demand from `blurred`,
// `halfGain` and the hand circles. They take blurred[0] as the unblurred image, so kEvaluatedBlurs
// has to start with 0 and `blurred` must be filled before any of them is called.
struct ImageResult {
  HandCircle hand;
  cv::Size size;
  EyeCircle judgedCircle{};
  // The located pupil nearest the hand's circle.
  std::optional<EyeCircle> located;
  double confidence = kNotANumber;
  size_t pupilsFound = 0;  // one a pupil is what a frame of one eye should give
  // Distance between the centres, so it is not negative; the radius error is signed, positive when
  // the located pupil is larger than the hand's.
  double centreError = kNotANumber;
  double radiusError = kNotANumber;
  std::vector<Judged> blurred;  // one a sigma of kEvaluatedBlurs
  Judged halfGain;
  std::optional<HandCircle> irisHand;  // the image's row of the iris circles, if any

  // The boundary at sigma 0 against the iris circle: centre distance and
  // radius error; NaN without either.
  double IrisCentreError() const {
    const Judged& sharp = blurred[0];
    return sharp.iris && irisHand ? std::hypot(sharp.iris->centre.x - irisHand->x, sharp.iris->centre.y - irisHand->y)
                                  : kNotANumber;
  }
  double IrisRadiusError() const {
    return blurred[0].iris && irisHand ? blurred[0].iris->radius - irisHand->r : kNotANumber;
  }
  bool IrisWithinTolerance() const {
    // Without a boundary or an iris circle both errors are NaN, the comparisons are false, and the
    // image does not count as within tolerance.
    return IrisCentreError() <= kIrisTolerance && std::abs(IrisRadiusError()) <= kIrisTolerance;
  }
  // Whether a figure of the judgements falls with every step of blur, each known.
  template <typename Figure>
  bool FallsStrictly(Figure figure) const {
    for (size_t k = 1; k < blurred.size(); ++k) {
      // Written as "not less" because of NaN: a missing figure makes the comparison false and ends
      // the check. The figures 5, 4, 4 fail at the tie, and 5, NaN, 3 fail at the gap, where a
      // test for >= would let the gap pass.
      if (!(figure(blurred[k]) < figure(blurred[k - 1]))) return false;
    }
    return true;
  }
  bool ComponentFallsStrictly(size_t place) const {
    return FallsStrictly([place](const Judged& j) { return j.Component(place); });
  }
  double ComponentGainChange(size_t place) const {
    // A relative change: 49 at half gain against 50 gives -0.02. It is not finite where a figure
    // is missing or the unblurred one is 0, so Count checks it before use.
    return halfGain.Component(place) / blurred[0].Component(place) - 1.0;
  }

  bool FoundByLocator() const {
    return located && centreError <= kLocatorTolerance && std::abs(radiusError) <= kLocatorTolerance;
  }
  bool OpinionKnownUnderEveryBlur() const {
    // Infinite values count as unknown too. Callers ask this first, so that a missing opinion is
    // not taken for one that fails to fall.
    return std::all_of(blurred.begin(), blurred.end(), [](const Judged& j) { return std::isfinite(j.secondOpinion); });
  }
  bool OpinionFallsStrictly() const {
    return FallsStrictly([](const Judged& j) { return j.secondOpinion; });
  }
  double GainChange() const { return halfGain.secondOpinion / blurred[0].secondOpinion - 1.0; }
};

// Judges one image in all its variants. An InputError from reading the file is left to the caller,
// which drops the row; failures in judging end up in the variant's `problem` instead.
ImageResult Evaluate(const HandCircle& hand, const std::optional<HandCircle>& iris, const std::string& path,
                     FitMode fit) {
  ImageResult result;
  result.hand = hand;
  result.irisHand = iris;
  const cv::Mat image = ReadFrameFile(path);
  result.size = image.size();
  // Judging takes whole pixels, with halves rounded away from zero: a hand circle at x = 100.5 is
  // judged at 101. The locator's errors are still taken against 100.5.
  result.judgedCircle = {static_cast<int>(std::lround(hand.x)), static_cast<int>(std::lround(hand.y)),
                         static_cast<int>(std::lround(hand.r))};

  const PupilCircles located = LocatePupilCircles(image);
  result.pupilsFound = located.circles.size();
  for (const PupilCircle& pupil : located.circles) {
    const EyeCircle& c = pupil.circle;
    const double error = std::hypot(c.x - hand.x, c.y - hand.y);
    // The first pupil is always taken, as centreError is still NaN then and no distance is less
    // than that. Of two equally near pupils the earlier one stays.
    if (!result.located || error < result.centreError) {
      result.located = c;
      result.confidence = pupil.confidence;
      result.centreError = error;
      result.radiusError = c.r - hand.r;
    }
  }

  for (const double sigma : kEvaluatedBlurs) {
    // A new image each time: the blur must not write into the one it reads.
    cv::Mat blurred;
    if (sigma > 0) {
      // With an empty size OpenCV derives the kernel from sigma, so a wider blur gets a wider
      // kernel.
      cv::GaussianBlur(image, blurred, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
    } else {
      // Shares its pixels with `image` instead of copying them.
      blurred = image;
    }
    // Every variant is judged with the same hand circle, so a change in the figures comes from the
    // blur and not from a moved pupil.
    result.blurred.push_back(JudgeVariant(blurred, path, fit, result.judgedCircle));
  }
  cv::Mat halved;
  // The type -1 keeps that of the image. With 8-bit pixels, halves of odd levels are rounded, so
  // even a measure that is independent of gain may move a little.
  image.convertTo(halved, -1, 0.5);
  result.halfGain = JudgeVariant(halved, path, fit, result.judgedCircle);
  return result;
}

// Takes a copy, since it sorts. An even count gives the mean of the middle two: 1, 2, 4, 9 gives
// 3. The values must hold no NaN, which would break the order std::sort needs.
double Median(std::vector<double> values) {
  if (values.empty()) return kNotANumber;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The largest value, not the largest magnitude, so callers collect errors and changes as absolute
// values.
double Largest(const std::vector<double>& values) {
  return values.empty() ? kNotANumber : *std::max_element(values.begin(), values.end());
}

std::string Fixed(double value, int decimals) {
  return std::isnan(value) ? "n/a" : FormatFixed(value, decimals);
}

// A minus comes with the number itself, so only the plus is added. NaN is not greater than 0 and
// stays a bare "n/a".
std::string Signed(double value, int decimals) { return (value > 0 ? "+" : "") + Fixed(value, decimals); }

std::string CircleText(const EyeCircle& c) {
  return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.r) + ")";
}

std::string VerdictText(const Judged& judged) {
  if (!judged.problem.empty()) return "not judged: " + judged.problem;
  return std::string(judged.inFocus ? "IN FOCUS" : "NOT IN FOCUS") + " (" + RuleText(judged.rule) + ")";
}

nlohmann::json JudgedJson(const Judged& judged) {
  // An image that was not judged gets these two keys only, so readers have to look at "judged"
  // before they ask for a figure.
  if (!judged.problem.empty()) return {{"judged", false}, {"problem", judged.problem}};
  nlohmann::json quality = nlohmann::json::object();
  for (size_t c = 0; c < ComponentCount(); ++c) quality[ComponentName(c)] = JsonNumber(judged.Component(c));
  nlohmann::json iris = nullptr;
  if (judged.iris) {
    iris = {{"x", judged.iris->centre.x}, {"y", judged.iris->centre.y}, {"r", judged.iris->radius},
            {"confidence", judged.irisConfidence}};
  }
  return {{"judged", true},
          {"iris", iris},
          {"quality", quality},
          {"in_focus", judged.inFocus},
          {"rule", RuleKey(judged.rule)},
          {"edge_sharpness", JsonNumber(judged.measures.edgeSharpness)},
          {"texture_energy", JsonNumber(judged.measures.textureEnergy)},
          {"second_opinion", JsonNumber(judged.secondOpinion)},
          {"dark_level_outside_pupils", judged.darkLevelOutsidePupils}};
}

// Sums over all images. The lists keep single values because medians need them all. Members by
// blur have one entry per sigma of kEvaluatedBlurs, in its order, and `components` one entry per
// place in Components(). The counts have different denominators, as Count lets an image into each
// group only where its figures are known.
struct Totals {
  size_t images = 0;
  size_t located = 0;  // some pupil found
  size_t foundWithinTolerance = 0;
  size_t moreThanOnePupil = 0;
  std::vector<double> centreErrors;
  std::vector<double> radiusErrors;  // absolute
  std::vector<size_t> inFocusByBlur = std::vector<size_t>(std::size(kEvaluatedBlurs));
  std::vector<std::vector<double>> edgesByBlur = std::vector<std::vector<double>>(std::size(kEvaluatedBlurs));
  size_t notJudged = 0;  // at sigma 0
  size_t darkLevelOutsidePupils = 0;
  size_t opinionJudged = 0;  // second opinion known under every blur
  size_t opinionFallsStrictly = 0;
  // An opinion of 0.8 unblurred and 0.2 at the last sigma gives 0.25: the smaller the ratio, the
  // more clearly blur shows.
  std::vector<double> opinionRatios;  // sharpest blur over none
  std::vector<double> gainChanges;    // absolute, relative
  size_t verdictChangedByGain = 0;
  // The iris boundary at sigma 0, over the images with an iris circle.
  size_t irisCircles = 0;
  size_t irisFound = 0;
  size_t irisWithinTolerance = 0;
  std::vector<double> irisCentreErrors;
  std::vector<double> irisRadiusErrors;  // absolute
  // Per component: its values at each sigma, how often it falls strictly
  // with blur (of the images where it is measured at every sigma), and its
  // absolute relative change with the gain halved.
  struct ComponentTotals {
    std::vector<std::vector<double>> byBlur = std::vector<std::vector<double>>(std::size(kEvaluatedBlurs));
    size_t measuredUnderEveryBlur = 0;
    size_t fallsStrictly = 0;
    std::vector<double> gainChanges;
  };
  std::vector<ComponentTotals> components = std::vector<ComponentTotals>(ComponentCount());
};

// Folds the images in two stages: the locator and per-blur figures take every image, while all
// that follows needs a judgement at sigma 0.
Totals Count(const std::vector<ImageResult>& results) {
  Totals totals;
  totals.images = results.size();
  for (const ImageResult& r : results) {
    if (r.located) {
      ++totals.located;
      totals.centreErrors.push_back(r.centreError);
      totals.radiusErrors.push_back(std::abs(r.radiusError));
    }
    // A bool adds 0 or 1, here and in the sums below.
    totals.foundWithinTolerance += r.FoundByLocator();
    totals.moreThanOnePupil += r.pupilsFound > 1;
    for (size_t k = 0; k < r.blurred.size(); ++k) {
      // A variant that was not judged adds nothing: its inFocus is false, and its edge is NaN and
      // fails the check that follows.
      totals.inFocusByBlur[k] += r.blurred[k].inFocus;
      if (std::isfinite(r.blurred[k].measures.edgeSharpness)) {
        totals.edgesByBlur[k].push_back(r.blurred[k].measures.edgeSharpness);
      }
    }
    const Judged& sharp = r.blurred[0];
    if (!sharp.problem.empty()) {
      ++totals.notJudged;
      // Without a judgement at sigma 0 there is nothing to compare with, so the image is left out
      // of the opinion, gain, iris and component figures. Its locator and blur counts above
      // remain.
      continue;
    }
    totals.darkLevelOutsidePupils += sharp.darkLevelOutsidePupils;
    if (r.OpinionKnownUnderEveryBlur()) {
      ++totals.opinionJudged;
      totals.opinionFallsStrictly += r.OpinionFallsStrictly();
      totals.opinionRatios.push_back(r.blurred.back().secondOpinion / sharp.secondOpinion);
    }
    // Both verdicts must exist before they are compared; otherwise the default "not in focus" of
    // an unjudged variant could pass for a change.
    if (r.halfGain.problem.empty()) {
      if (std::isfinite(r.GainChange())) totals.gainChanges.push_back(std::abs(r.GainChange()));
      totals.verdictChangedByGain += r.halfGain.inFocus != sharp.inFocus;
    }
    if (r.irisHand) {
      // Counted before the boundary is looked at, so that images where none was found lower the
      // share found instead of vanishing from it.
      ++totals.irisCircles;
      if (sharp.iris) {
        ++totals.irisFound;
        totals.irisWithinTolerance += r.IrisWithinTolerance();
        totals.irisCentreErrors.push_back(r.IrisCentreError());
        totals.irisRadiusErrors.push_back(std::abs(r.IrisRadiusError()));
      }
    }
    for (size_t c = 0; c < ComponentCount(); ++c) {
      Totals::ComponentTotals& component = totals.components[c];
      // A value known at only some sigmas still enters the medians of those sigmas, so the columns
      // may rest on different numbers of images. Only the count of strict falls asks for all of
      // them.
      bool everyBlur = true;
      for (size_t k = 0; k < r.blurred.size(); ++k) {
        const double value = r.blurred[k].Component(c);
        everyBlur = everyBlur && std::isfinite(value);
        if (std::isfinite(value)) component.byBlur[k].push_back(value);
      }
      if (everyBlur) {
        ++component.measuredUnderEveryBlur;
        component.fallsStrictly += r.ComponentFallsStrictly(c);
      }
      if (std::isfinite(r.ComponentGainChange(c))) component.gainChanges.push_back(std::abs(r.ComponentGainChange(c)));
    }
  }
  return totals;
}

// A quality table's columns: the component's name, indented, and each value
// right-aligned, every column at least a space apart.
std::string ComponentNameColumn(size_t place) {
  const std::string name = "    " + std::string(ComponentName(place));
  // Pads to 30 characters, the width of the heading "quality, blur sigma" with its spaces. A
  // longer name still gets one space, and its row shifts right.
  return name + std::string(name.size() < 30 ? 30 - name.size() : 1, ' ');
}
// Cells are 7 wide: "12.3" gets three spaces in front. Text of 7 or more characters gets one, so
// neighbouring values never run together.
std::string ValueCell(const std::string& text) { return std::string(text.size() < 7 ? 7 - text.size() : 1, ' ') + text; }

void PrintImage(std::ostream& out, const ImageResult& r) {
  out << r.hand.file << " (" << r.size.width << " x " << r.size.height << "): circle x=" << Fixed(r.hand.x, 1)
      << " y=" << Fixed(r.hand.y, 1) << " r=" << Fixed(r.hand.r, 1) << ", judged as " << CircleText(r.judgedCircle)
      << "\n";
  out << "  locator      ";
  if (r.located) {
    out << CircleText(*r.located) << ", confidence " << Fixed(r.confidence, 2) << ": centre "
        << Fixed(r.centreError, 2) << " px off, radius " << Signed(r.radiusError, 2) << " px"
        << (r.FoundByLocator() ? "" : " (not within " + Fixed(kLocatorTolerance, 0) + " px)")
        << (r.pupilsFound > 1 ? ", " + std::to_string(r.pupilsFound) + " pupils found" : "") << "\n";
  } else {
    out << "no pupil found\n";
  }
  // Index 0 is sigma 0, the image as it was read.
  const Judged& sharp = r.blurred[0];
  out << "  verdict      " << VerdictText(sharp);
  if (sharp.problem.empty()) {
    out << ", edge " << FormatMeasure(sharp.measures.edgeSharpness) << ", texture "
        << FormatMeasure(sharp.measures.textureEnergy) << ", second opinion " << FormatMeasure(sharp.secondOpinion)
        << (sharp.darkLevelOutsidePupils ? " [dark level set outside every pupil]" : "");
  }
  out << "\n";
  // The blur series as a table, a column a sigma.
  const auto row = [&](const char* title, const std::function<std::string(const Judged&)>& cell) {
    out << "  " << title;
    for (const Judged& j : r.blurred) {
      const std::string text = j.problem.empty() ? cell(j) : "-";
      out << std::string(text.size() < 9 ? 9 - text.size() : 1, ' ') << text;
    }
    out << "\n";
  };
  out << "  blur sigma    ";
  // Eight spaces and a one-digit sigma make the 9 characters of a cell; a sigma that prints longer
  // would move the headings after it.
  for (const double sigma : kEvaluatedBlurs) out << std::string(8, ' ') << sigma;
  out << "\n";
  row("  in focus    ", [](const Judged& j) { return std::string(j.inFocus ? "yes" : "no"); });
  row("  edge        ", [](const Judged& j) { return Fixed(j.measures.edgeSharpness, 2); });
  row("  texture     ", [](const Judged& j) { return Fixed(j.measures.textureEnergy, 1); });
  row("  2nd opinion ", [](const Judged& j) { return Fixed(j.secondOpinion, 3); });
  if (r.OpinionKnownUnderEveryBlur()) {
    out << "  the second opinion " << (r.OpinionFallsStrictly() ? "falls" : "does not fall") << " strictly with blur\n";
  }
  out << "  gain halved  second opinion " << FormatMeasure(r.halfGain.secondOpinion) << " ("
      << Signed(100 * r.GainChange(), 2) << "%), verdict " << VerdictText(r.halfGain)
      << (r.halfGain.problem.empty() && r.halfGain.inFocus != sharp.inFocus ? " (changed)" : "") << "\n";
  // The iris and quality part describes the judgement at sigma 0 and needs one.
  if (!sharp.problem.empty()) return;
  out << "  iris         ";
  if (sharp.iris) {
    out << "(x=" << Fixed(sharp.iris->centre.x, 1) << ", y=" << Fixed(sharp.iris->centre.y, 1)
        << ", r=" << Fixed(sharp.iris->radius, 1) << "), confidence " << Fixed(sharp.irisConfidence, 2);
    if (r.irisHand) {
      out << ": centre " << Fixed(r.IrisCentreError(), 2) << " px off the iris circle, radius "
          << Signed(r.IrisRadiusError(), 2) << " px"
          << (r.IrisWithinTolerance() ? "" : " (not within " + Fixed(kIrisTolerance, 0) + " px)");
    }
    out << "\n";
  } else {
    out << "boundary not found: the components that need it are not measured\n";
  }
  out << "  quality, blur sigma         ";
  for (const double sigma : kEvaluatedBlurs) out << std::string(6, ' ') << sigma;
  out << "  gain/2\n";
  for (size_t c = 0; c < ComponentCount(); ++c) {
    std::string line = ComponentNameColumn(c);
    // Appends to `line`, so the calls have to come in column order: the sigmas first, the halved
    // gain last.
    const auto cell = [&](const Judged& j) {
      line += ValueCell(j.problem.empty() ? Fixed(j.Component(c), 1) : "-");
    };
    for (const Judged& j : r.blurred) cell(j);
    // The "gain/2" heading is 8 characters wide, one more than a cell.
    line += " ";
    cell(r.halfGain);
    out << line << "\n";
  }
}

// Prints Totals without changing it. Medians and maxima of empty lists are NaN and come out as
// "n/a", so a run in which every image was left out still prints.
void PrintTotals(std::ostream& out, const Totals& t, FitMode fit) {
  out << "totals over " << t.images << " images (judged with --fit " << FitKey(fit) << ")\n";
  // The 3 px is fixed text and has to be changed together with kLocatorTolerance.
  out << "  locator: a pupil found in " << t.located << ", within 3 px of the circle in " << t.foundWithinTolerance
      << "; centre error median " << Fixed(Median(t.centreErrors), 2) << " px, max "
      << Fixed(Largest(t.centreErrors), 2) << "; radius error median " << Fixed(Median(t.radiusErrors), 2)
      << " px, max " << Fixed(Largest(t.radiusErrors), 2) << "; more than one pupil found in "
      << t.moreThanOnePupil << "\n";
  // An unjudged image is never counted in focus, so the two groups do not overlap and the
  // subtraction cannot go below zero: of 10 images with 1 not judged and 6 in focus, 3 are not.
  out << "  verdict: " << t.inFocusByBlur[0] << " in focus, " << t.images - t.notJudged - t.inFocusByBlur[0]
      << " not, " << t.notJudged << " not judged; " << t.darkLevelOutsidePupils
      << " with the dark level set outside every pupil\n";
  out << "  in focus under blur sigma";
  for (size_t k = 0; k < t.inFocusByBlur.size(); ++k) out << " " << kEvaluatedBlurs[k] << ": " << t.inFocusByBlur[k];
  out << "\n  median edge sharpness under blur sigma";
  for (size_t k = 0; k < t.edgesByBlur.size(); ++k) {
    out << " " << kEvaluatedBlurs[k] << ": " << Fixed(Median(t.edgesByBlur[k]), 2);
  }
  out << "\n  second opinion: falls strictly with blur on " << t.opinionFallsStrictly << " of " << t.opinionJudged
      << " images; sigma " << kEvaluatedBlurs[std::size(kEvaluatedBlurs) - 1] << " over sigma 0: median "
      << Fixed(Median(t.opinionRatios), 3) << "\n";
  out << "  gain halved: the second opinion moves by at most " << Fixed(100 * Largest(t.gainChanges), 2)
      << "% (median " << Fixed(100 * Median(t.gainChanges), 2) << "%); the verdict changes on "
      << t.verdictChangedByGain << " images\n";
  // Left out when no judged image has an iris circle, as when no iris CSV is given.
  if (t.irisCircles > 0) {
    out << "  iris boundary: found in " << t.irisFound << " of " << t.irisCircles << " images with an iris circle, within "
        << Fixed(kIrisTolerance, 0) << " px on centre and radius in " << t.irisWithinTolerance
        << "; centre error median " << Fixed(Median(t.irisCentreErrors), 2) << " px, max "
        << Fixed(Largest(t.irisCentreErrors), 2) << "; radius error median " << Fixed(Median(t.irisRadiusErrors), 2)
        << " px, max " << Fixed(Largest(t.irisRadiusErrors), 2) << "\n";
  }
  // The sigma range is written out here and has to follow kEvaluatedBlurs.
  out << "  quality components (medians under blur sigma 0 to 6; falls strictly with blur; largest change with the "
         "gain halved):\n";
  for (size_t c = 0; c < ComponentCount(); ++c) {
    const Totals::ComponentTotals& component = t.components[c];
    std::string line = ComponentNameColumn(c);
    // Each median is over the images measured at that sigma, whereas the count after "of" holds
    // only those measured at every sigma.
    for (const std::vector<double>& values : component.byBlur) line += ValueCell(Fixed(Median(values), 1));
    out << line << "; falls on " << component.fallsStrictly << " of " << component.measuredUnderEveryBlur
        << "; gain/2 " << Fixed(100 * Largest(component.gainChanges), 2) << "% (median "
        << Fixed(100 * Median(component.gainChanges), 2) << "%)\n";
  }
}

// The same figures as the text report, unrounded here, plus the messages of the rows left out.
// Ratios and changes stay fractions: 0.02 here is 2% in the text.
nlohmann::json ResultsJson(const std::vector<ImageResult>& results, const Totals& t, FitMode fit,
                           const std::vector<std::string>& problems) {
  nlohmann::json images = nlohmann::json::array();
  for (const ImageResult& r : results) {
    nlohmann::json blurred = nlohmann::json::array();
    for (size_t k = 0; k < r.blurred.size(); ++k) {
      nlohmann::json entry = JudgedJson(r.blurred[k]);
      entry["sigma"] = kEvaluatedBlurs[k];
      blurred.push_back(entry);
    }
    // Stays null when no pupil was found, which keeps the key and tells a miss from a located
    // pupil outside the tolerance.
    nlohmann::json located = nullptr;
    if (r.located) {
      located = {{"x", r.located->x},
                 {"y", r.located->y},
                 {"r", r.located->r},
                 {"confidence", r.confidence},
                 {"pupilsFound", r.pupilsFound},
                 {"centreError", r.centreError},
                 {"radiusError", r.radiusError},
                 {"withinTolerance", r.FoundByLocator()}};
    }
    // "secondOpinionFallsStrictly" and "irisWithinTolerance" have three states: null says the
    // question could not be asked, false that it was and the answer is no.
    images.push_back({{"width", r.size.width},
                      {"height", r.size.height},
                      {"circle", {{"x", r.hand.x}, {"y", r.hand.y}, {"r", r.hand.r}}},
                      {"note", r.hand.note},
                      {"located", located},
                      {"blurred", blurred},
                      {"halfGain", JudgedJson(r.halfGain)},
                      {"secondOpinionFallsStrictly",
                       r.OpinionKnownUnderEveryBlur() ? nlohmann::json(r.OpinionFallsStrictly()) : nlohmann::json()},
                      {"halfGainChange", JsonNumber(r.GainChange())},
                      {"irisCircle", r.irisHand ? nlohmann::json({{"x", r.irisHand->x}, {"y", r.irisHand->y},
                                                                  {"r", r.irisHand->r}})
                                                : nlohmann::json(nullptr)},
                      {"irisCentreError", JsonNumber(r.IrisCentreError())},
                      {"irisRadiusError", JsonNumber(r.IrisRadiusError())},
                      {"irisWithinTolerance", r.irisHand && r.blurred[0].iris ? nlohmann::json(r.IrisWithinTolerance())
                                                                               : nlohmann::json(nullptr)}});
    PutName(images.back(), "file", r.hand.file);
  }
  return {{"fit", FitKey(fit)},
          {"images", images},
          {"problems", problems},
          {"totals",
           {{"images", t.images},
            {"located", t.located},
            {"withinTolerance", t.foundWithinTolerance},
            {"moreThanOnePupil", t.moreThanOnePupil},
            {"centreErrorMedian", JsonNumber(Median(t.centreErrors))},
            {"centreErrorMax", JsonNumber(Largest(t.centreErrors))},
            {"radiusErrorMedian", JsonNumber(Median(t.radiusErrors))},
            {"radiusErrorMax", JsonNumber(Largest(t.radiusErrors))},
            {"inFocusByBlur", t.inFocusByBlur},
            {"edgeSharpnessMedianByBlur", [&] {
               // The lambda is called on the spot, which lets a loop build the array in the middle
               // of the initialiser.
               nlohmann::json medians = nlohmann::json::array();
               for (const auto& edges : t.edgesByBlur) medians.push_back(JsonNumber(Median(edges)));
               return medians;
             }()},
            {"notJudged", t.notJudged},
            {"darkLevelOutsidePupils", t.darkLevelOutsidePupils},
            {"secondOpinionFallsStrictly", t.opinionFallsStrictly},
            {"secondOpinionJudged", t.opinionJudged},
            {"secondOpinionRatioMedian", JsonNumber(Median(t.opinionRatios))},
            {"halfGainChangeMax", JsonNumber(Largest(t.gainChanges))},
            {"halfGainChangeMedian", JsonNumber(Median(t.gainChanges))},
            {"verdictChangedByHalfGain", t.verdictChangedByGain},
            {"irisCircles", t.irisCircles},
            {"irisFound", t.irisFound},
            {"irisWithinTolerance", t.irisWithinTolerance},
            {"irisCentreErrorMedian", JsonNumber(Median(t.irisCentreErrors))},
            {"irisCentreErrorMax", JsonNumber(Largest(t.irisCentreErrors))},
            {"irisRadiusErrorMedian", JsonNumber(Median(t.irisRadiusErrors))},
            {"irisRadiusErrorMax", JsonNumber(Largest(t.irisRadiusErrors))},
            {"quality", [&] {
               nlohmann::json components = nlohmann::json::object();
               for (size_t c = 0; c < ComponentCount(); ++c) {
                 // "fallsStrictly" is to be read against "measuredUnderEveryBlur", not against the
                 // number of images.
                 const Totals::ComponentTotals& component = t.components[c];
                 nlohmann::json medians = nlohmann::json::array();
                 for (const auto& values : component.byBlur) medians.push_back(JsonNumber(Median(values)));
                 components[ComponentName(c)] = {{"medianByBlur", medians},
                                                 {"measuredUnderEveryBlur", component.measuredUnderEveryBlur},
                                                 {"fallsStrictly", component.fallsStrictly},
                                                 {"halfGainChangeMax", JsonNumber(Largest(component.gainChanges))},
                                                 {"halfGainChangeMedian", JsonNumber(Median(component.gainChanges))}};
               }
               return components;
             }()}}}};
}

}  // namespace

// Returns 0 when every row could be used, whatever the verdicts were, and kExitBadInput when any
// row was left out; the report is written in both cases. A CSV that holds no circle throws out of
// here instead.
int RunEvaluate(const EvaluateOptions& options, std::ostream& out) {
  std::vector<std::string> problems;
  // Keyed by the file name as written, so both CSVs have to spell a file alike for its iris circle
  // to be found. An iris row without a pupil row is not used.
  std::map<std::string, HandCircle> irises;
  if (!options.irisCircles.empty()) {
    for (const HandCircle& iris : ReadHandCircles(options.irisCircles, options.folder, &problems)) {
      irises.emplace(iris.file, iris);
    }
  }
  std::vector<ImageResult> results;
  for (const HandCircle& hand : ReadHandCircles(options.circles, options.folder, &problems)) {
    const auto iris = irises.find(hand.file);
    try {
      // An image without an iris circle is evaluated all the same; only its iris errors stay
      // unknown.
      results.push_back(Evaluate(hand, iris == irises.end() ? std::nullopt : std::optional<HandCircle>(iris->second),
                                 PathFrom(options.folder, hand.file), options.fit));
    } catch (const InputError& e) {
      // Here the row is well formed but its image cannot be used. The message names the line in
      // the circle CSV, and the next image follows.
      problems.push_back(options.circles + " line " + std::to_string(hand.line) + ": " + e.what());
    }
  }
  const Totals totals = Count(results);
  if (options.json) {
    out << DumpJson(ResultsJson(results, totals, options.fit, problems));
  } else {
    for (const ImageResult& result : results) PrintImage(out, result);
    PrintTotals(out, totals, options.fit);
  }
  if (problems.empty()) return 0;
  // Pushes the report out before the messages, so that the two appear in this order when both
  // streams go to one terminal.
  out.flush();
  for (const std::string& problem : problems) std::cerr << "dravelon: " << problem << "\n";
  // Counts rows of both CSVs, pupil and iris.
  std::cerr << "dravelon: " << problems.size() << (problems.size() == 1 ? " row" : " rows") << " left out\n";
  return kExitBadInput;
}

}  // namespace dravelon::tool
