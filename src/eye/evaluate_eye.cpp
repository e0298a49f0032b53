/*
 * Judges one eye by blackening its pupil in the working frame, measuring edge and texture there,
 * and cutting a window from the untouched frame only if the thresholds accept both.
 */
#include "eye/eye.h"

#include <cmath>

namespace dravelon {

FocusRule DecideFocus(const EyeMeasures& measures) {
  const double edge = measures.edgeSharpness;
  if (edge >= kStrongEdgeThreshold) return FocusRule::kStrongEdge;
  // Texture decides only for edges from 2.5 to below 4.0: edge 3.0 passes with texture 20.0 and
  // fails with 19.9.
  if (edge >= kWeakEdgeThreshold) {
    return measures.textureEnergy >= kTextureThreshold
               ? FocusRule::kWeakEdgeWithTexture
               : FocusRule::kWeakEdgeTooLittleTexture;
  }
  // NaN fails both comparisons above, so it ends up here.
  return std::isnan(edge) ? FocusRule::kEdgeNotANumber : FocusRule::kEdgeTooWeak;
}

bool IsInFocus(FocusRule rule) {
  return rule == FocusRule::kStrongEdge ||
         rule == FocusRule::kWeakEdgeWithTexture;
}

EyeMeasures MeasureEye(int y, int x, int r, cv::Mat workingFrame,
                       int darkLevel) {
  // Comes before both measures; the sub-matrix shares the caller's pixels, so the fill outlasts
  // this call.
  FillPupil(workingFrame(PupilBox(workingFrame, y, x, r)), darkLevel);
  EyeMeasures measures;
  measures.edgeSharpness = MeasureEdgeSharpness(workingFrame, y, x, r);
  measures.textureEnergy = MeasureTextureEnergy(workingFrame, EyeCircle{x, y, r});
  return measures;
}

cv::Mat EvaluateEye(int y, int x, int r, cv::Mat workingFrame,
                    cv::Mat untouchedFrame, int darkLevel, int* inFocus) {
  const EyeMeasures measures = MeasureEye(y, x, r, workingFrame, darkLevel);
  // On rejection *inFocus keeps the caller's value.
  if (!IsInFocus(DecideFocus(measures))) return cv::Mat();
  *inFocus = 1;
  return CutEyeWindow(untouchedFrame, EyeCircle{x, y, r});
}

}  // namespace dravelon
