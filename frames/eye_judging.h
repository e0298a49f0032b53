// A frame judged by the library's own call, the one Dravelon makes, with the
// record of what it read and the windows it wrote.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "frames/input_error.h"
#include "entry/entry.h"

namespace dravelon::frames {

// Where the frame's darkest level lies: it alone sets the dark level, which
// decides which pupil pixels count as dark.
struct DarkestPixels {
  int level = 256;       // the darkest level present below 255; 256 for none
  size_t count = 0;      // pixels of the image at that level
  cv::Point nearest{-1, -1};  // the one nearest to a judged pupil centre
  bool inAPupilBox = false;   // whether any of them lies in a judged pupil box
};

// What JudgeEyes works out beside the library's count and record. The
// command shows all of it; a caller that needs less saves the time.
struct ReportParts {
  // The windows the call wrote; without them, the call writes into buffers
  // the thread keeps for it and FrameReport::windows stay empty.
  bool windows = true;
  bool secondOpinions = true;  // else FrameReport::secondOpinions stays empty
  bool darkestPixels = true;   // else FrameReport::darkest keeps its defaults
  // The iris boundary and quality components of each eye; JudgeImage
  // works them out (it knows the file's scale), else Judgement::quality
  // stays empty.
  bool quality = true;
};

struct FrameReport {
  FrameRecord record;
  int inFocusCount = 0;
  // The two window buffers of the call, in the library's packing order.
  cv::Mat windows[2];
  // Per judged eye: SecondOpinion of its circle.
  std::vector<double> secondOpinions;
  DarkestPixels darkest;

  // The window the call wrote for eye `eye` (0-based), or an empty image.
  cv::Mat WindowOf(size_t eye) const;
};

// A judged eye's region leaving the frame, with the command's message; the
// fields let a caller other than the command say which eye and region.
class RegionLeavingError : public InputError {
 public:
  // `area` as for RegionLeavingText.
  RegionLeavingError(int eyeNumber, const EyeCircle& circle, EyeRegion region,
                     const std::string& area = "the 1280 x 960 frame");
  int eyeNumber;  // 1-based, in the order of the circles
  EyeCircle circle;
  EyeRegion region;
};

// One eye is judged as Dravelon does with x2 = 0, two as with x2 > 0, so that
// a second eye sees the first one's filled pupil. `imageArea` is the part of
// the frame the image fills (all of it unless it was padded); the second
// opinion and the darkest pixels are looked for only there. Throws
// RegionLeavingError naming the eye and the region of it that leaves the
// frame.
FrameReport JudgeEyes(const cv::Mat& frame, const std::vector<EyeCircle>& eyes,
                       const cv::Rect& imageArea = cv::Rect(0, 0, 1280, 960),
                       const ReportParts& parts = ReportParts());

// The parts of a report JudgeEyes leaves out when asked to, for a caller
// that works them out later from the same frame.
// GradientEnergyOverVariance of the eye's window region within `imageArea`.
double SecondOpinion(const cv::Mat& frame, const EyeCircle& circle, const cv::Rect& imageArea);
// Padding holds no level the image lacks, so they are looked for in
// `imageArea` alone.
DarkestPixels FindDarkestPixels(const cv::Mat& frame, const FrameRecord& record, const cv::Rect& imageArea);

// "its iris patch below the pupil leaves the 1280 x 960 frame", ..., or
// another `area` ("the 640 x 480 image").
std::string RegionLeavingText(EyeRegion region, const std::string& area = "the 1280 x 960 frame");

// "strong edge", "weak edge with texture", ...
const char* RuleText(FocusRule rule);
// "strong-edge", "weak-edge-with-texture", ... for JSON and CSV.
const char* RuleKey(FocusRule rule);

}  // namespace dravelon::frames
