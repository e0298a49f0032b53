// The project's synthetic eye frames for the Python tests.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "synthetic/eye_frame.h"

namespace py = pybind11;

// Each function converts between NumPy arrays and OpenCV images. A std::runtime_error thrown in a
// lambda reaches Python as a RuntimeError.
PYBIND11_MODULE(dravelon_synthetic, module) {
  module.def(
      "make_eye_frame",
      [](const std::vector<std::tuple<int, int, int>>& eyes, double blurSigma, bool glint,
         int deadPixels, uint64_t seed) {
        dravelon::SyntheticFrameOptions options;
        for (const auto& [x, y, r] : eyes) options.eyes.push_back({x, y, r});
        options.blurSigma = blurSigma;
        options.glint = glint;
        options.deadPixels = deadPixels;
        options.seed = seed;
        const cv::Mat frame = dravelon::MakeEyeFrame(options);
        py::array_t<uint8_t> array({frame.rows, frame.cols});
        // Copies row by row, because a cv::Mat may pad its rows while the new array is contiguous.
        // One byte per pixel makes frame.cols the row's length in bytes.
        for (int row = 0; row < frame.rows; ++row) {
          std::memcpy(array.mutable_data(row, 0), frame.ptr(row), frame.cols);
        }
        return array;
      },
      py::arg("eyes"), py::arg("blur_sigma") = 0.0, py::arg("glint") = false,
      py::arg("dead_pixels") = 4, py::arg("seed") = 1,
      "A 960 x 1280 uint8 frame with drawn eyes of the given pupil circles.");
  module.def(
      "encode_image",
      [](const py::array_t<uint8_t, py::array::c_style>& frame, const std::string& extension) {
        // The image borrows the array's memory without a copy. The c_style flag makes the rows
        // contiguous, which the Mat assumes when no step is given. The const_cast only satisfies
        // the constructor, since encoding just reads the pixels.
        const cv::Mat image(static_cast<int>(frame.shape(0)), static_cast<int>(frame.shape(1)), CV_8UC1,
                            const_cast<uint8_t*>(frame.data()));
        std::vector<uchar> bytes;
        if (!cv::imencode(extension, image, bytes)) throw std::runtime_error("cannot encode " + extension);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      py::arg("frame"), py::arg("extension"), "A gray frame's bytes as an image file of that extension.");
  module.def(
      "write_video",
      [](const std::string& path, const std::vector<py::array_t<uint8_t, py::array::c_style>>& frames,
         double framesPerSecond, const std::string& codec) {
        // cv::Size takes the width first, so the shape's columns come before its rows. The first
        // frame's size is used to read every frame, so all must share it; at(0) throws on an empty
        // list.
        const cv::Size size(static_cast<int>(frames.at(0).shape(1)), static_cast<int>(frames.at(0).shape(0)));
        // Checked before codec[0] to codec[3] are read below.
        if (codec.size() != 4) throw std::runtime_error("a codec is four characters: " + codec);
        // The final false announces one-channel frames; a colour writer would expect three
        // channels.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), framesPerSecond,
                               size, false);
        if (!writer.isOpened()) throw std::runtime_error(path + ": cannot write a " + codec + " video");
        for (const auto& frame : frames) {
          writer.write(cv::Mat(size, CV_8UC1, const_cast<uint8_t*>(frame.data())));
        }
      },
      py::arg("path"), py::arg("frames"), py::arg("frames_per_second") = 25.0, py::arg("codec") = "MJPG",
      "Writes gray frames of one size as a video of that codec (MJPG by default) in AVI.");
}
