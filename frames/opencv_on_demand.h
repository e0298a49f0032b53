#pragma once

// OpenCV's image codecs and video capture, loaded the first time a run uses
// them instead of when the program starts. With GDAL and the rest they bring
// in some eighty libraries, and loading those is most of the command's start
// (0.15 of its 0.22 s); a video sweep, or a check of raw frames, never
// uses them. The calls are OpenCV's own, found by their symbols in the
// libraries the build was made against.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace dravelon::frames::opencv_on_demand {

// cv::imdecode.
cv::Mat DecodeImage(const cv::Mat& bytes, int flags);
// cv::imencode.
bool EncodeImage(const std::string& extension, const cv::Mat& image, std::vector<unsigned char>& encoded,
                 const std::vector<int>& parameters = {});
// cv::haveImageWriter.
bool HaveImageWriter(const std::string& name);

// A cv::VideoCapture.
class VideoCapture {
 public:
  VideoCapture();
  ~VideoCapture();
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  bool Open(int index, int api);
  bool Open(const std::string& name, int api);
  bool Open(const std::string& name, int api, const std::vector<int>& parameters);
  bool IsOpened() const;
  bool Read(cv::Mat& image);
  bool Set(int property, double value);
  void Release();

 private:
  void* capture_;
};

// Loads both libraries and resolves every call above, or throws
// std::runtime_error naming what is missing; each call does this for its
// own library on first use.
void LoadAll();

}  // namespace dravelon::frames::opencv_on_demand
