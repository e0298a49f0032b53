/*
 * Judges whether one eye is in focus. AssessEyeFocus fills the pupil in the working frame, samples
 * rays, and takes edge sharpness from their kurtosis and texture energy from an iris patch;
 * DecideFocus turns the two into a rule. The fill stays in the shared WorkingFrame, so an eye
 * judged later sees it and the order of the eyes can matter.
 */
#include "eye/eye.h"

#include <algorithm>
#include <cmath>

namespace dravelon {

FocusRule DecideFocus(const EyeMeasures& measures) {
  const double edge = measures.edgeSharpness;
  if (edge >= kStrongEdgeThreshold) return FocusRule::kStrongEdge;
  if (edge >= kWeakEdgeThreshold) {
    // Texture counts only between the two edge thresholds; a NaN energy fails this test and gives
    // too little texture.
    return measures.textureEnergy >= kTextureThreshold
               ? FocusRule::kWeakEdgeWithTexture
               : FocusRule::kWeakEdgeTooLittleTexture;
  }
  // A NaN edge fails both comparisons above, so it arrives here with the weak ones.
  return std::isnan(edge) ? FocusRule::kEdgeNotANumber : FocusRule::kEdgeTooWeak;
}

bool IsInFocus(FocusRule rule) {
  return rule == FocusRule::kStrongEdge ||
         rule == FocusRule::kWeakEdgeWithTexture;
}

namespace {

// A flat ray has no steps, so no kurtosis; a ray whose steps are all of one
// size has none either, for want of spread.
void RecordRays(const cv::Mat& samples, const cv::Mat& kurtosis, EyeRecord* record) {
  for (int ray = 0; ray < kRayCount; ++ray) {
    const uchar* row = samples.ptr<uchar>(ray);
    const bool flat = std::all_of(row, row + kSamplesPerRay, [&](uchar v) { return v == row[0]; });
    if (flat) {
      record->flatRays.push_back(ray);
    } else if (std::isnan(kurtosis.at<double>(ray))) {
      record->raysWithoutKurtosis.push_back(ray);
    }
  }
}

}  // namespace

FocusRule AssessEyeFocus(const EyeCircle& eye, WorkingFrame& workingFrame, int darkLevel,
                         EyeRecord* record) {
  const cv::Rect pupilBox = TakeRegion(EyeRegion::kPupilBox, record, [&] {
    return PupilBox(workingFrame.size(), eye.y, eye.x, eye.r);
  });
  // Must come before SampleRays and Copy, which both read the working frame with this pupil
  // filled.
  workingFrame.FillPupil(pupilBox, darkLevel);
  uchar sampleLevels[kRayCount * kSamplesPerRay];
  const cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1, sampleLevels);
  cv::Mat samplePixels;
  TakeRegion(EyeRegion::kRays, record, [&] {
    SampleRays(workingFrame, eye.y, eye.x, eye.r, samples, record ? &samplePixels : nullptr);
  });
  double kurtosisValues[kRayCount];
  const cv::Mat kurtosis(kRayCount, 1, CV_64FC1, kurtosisValues);
  RayKurtosis(samples, kurtosis);
  const cv::Rect irisPatch = TakeRegion(EyeRegion::kIrisPatch, record,
                                        [&] { return IrisPatch(workingFrame.size(), eye); });
  // The patch may have at most 40 * 20 = 800 pixels, the room of this array.
  uchar patchLevels[40 * 20];
  const cv::Mat patch(irisPatch.size(), CV_8UC1, patchLevels);
  workingFrame.Copy(irisPatch, patch);
  const EyeMeasures measures{EdgeSharpness(kurtosis), MeasureTextureEnergy(patch)};
  const FocusRule rule = DecideFocus(measures);
  if (record != nullptr) {
    record->pupilBox = pupilBox;
    // The samples lie in a stack array, so the record needs a clone that outlives the call.
    record->raySamples = samples.clone();
    record->samplePixels = samplePixels;
    record->rayKurtosis = kurtosis.clone();
    RecordRays(samples, kurtosis, record);
    record->irisPatch = irisPatch;
    record->measures = measures;
    record->rule = rule;
    record->inFocus = IsInFocus(rule);
  }
  return rule;
}

}  // namespace dravelon
