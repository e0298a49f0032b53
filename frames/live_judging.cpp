/*
 * Wraps a live image as a located sweep task for JudgeFrame, then reads the resulting entry back
 * as eye windows or as plain figures per eye. Both readers return nothing for an entry that is not
 * ok.
 */
#include "frames/live_judging.h"

#include "frames/eye_judging.h"
#include "frames/judgement.h"

namespace dravelon::frames {

SweepEntry LiveJudge::Judge(const cv::Mat& image, const SourceItem& item) {
  SourceFrame frame;
  frame.item = item;
  frame.image = image;
  FrameTask task;
  task.name = item.name;
  task.path = item.name;
  task.located = true;
  // The tracker carries state between calls, and names are assigned from the finished entry, so
  // frames must come in their order, one at a time.
  SweepEntry entry = JudgeFrame(frame, task, fit_, &tracker_);
  identities_.Assign(entry);
  return entry;
}

std::vector<cv::Mat> EyeWindows(const cv::Mat& image, const SweepEntry& entry, FitMode fit) {
  std::vector<cv::Mat> windows;
  if (!entry.ok) return windows;
  PupilCircles pupils = entry.judgement.pupils;
  // The same circles, given: the same verdicts, and the windows kept.
  pupils.located = false;
  ReportParts parts;
  parts.secondOpinions = false;
  parts.darkestPixels = false;
  parts.quality = false;
  const Judgement judgement = JudgeImage(image, entry.item.name, fit, pupils, parts);
  for (size_t i = 0; i < judgement.report.record.eyes.size(); ++i) {
    windows.push_back(judgement.report.WindowOf(i));
  }
  return windows;
}

std::vector<LiveEye> LiveEyes(const SweepEntry& entry) {
  std::vector<LiveEye> eyes;
  if (!entry.ok) return eyes;
  const Judgement& j = entry.judgement;
  // One index reads the record's eyes, the circles and the second opinions, so the three must stay
  // parallel.
  for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = j.report.record.eyes[i];
    eyes.push_back({j.pupils.circles[i].circle, eye.inFocus, eye.measures.edgeSharpness, eye.measures.textureEnergy,
                    j.report.secondOpinions[i]});
  }
  return eyes;
}

}  // namespace dravelon::frames
