#include "module_parts.h"

#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "frames/live_session.h"

namespace dravelon::python {

namespace {

// How long a wait for a frame runs with the GIL released before Python's
// signal handlers get their turn (Ctrl-C in a notebook or a script).
constexpr std::chrono::milliseconds kSignalsEvery{100};

std::optional<cv::Size> SizeOf(py::handle size, const char* name) {
  if (size.is_none()) return std::nullopt;
  const auto pair = size.cast<std::pair<int, int>>();
  if (pair.first <= 0 || pair.second <= 0 || pair.first > 99999 || pair.second > 99999) {
    throw py::value_error(std::string(name) + " must be (width, height) in pixels, got " +
                          std::string(py::repr(size)));
  }
  return cv::Size(pair.first, pair.second);
}

// A live session judged frame by frame on the thread that asks for the
// next one, as the command's watch judges it, with the GIL released while
// it waits and judges; the capture runs on a thread of its own until the
// source ends or the session is closed.
class LiveFrames {
 public:
  LiveFrames(py::handle source, py::handle fit, bool everyFrame, py::handle cameraSize, py::handle fps,
             py::handle raw) {
    // A camera by its index, or anything the command's SOURCE names.
    const std::string named = py::isinstance<py::int_>(source) ? std::string(py::str(source)) : PathOf(source);
    frames::LiveSourceOptions options;
    options.everyFrame = everyFrame;
    options.cameraSize = SizeOf(cameraSize, "camera_size");
    options.raw = SizeOf(raw, "raw");
    if (!fps.is_none()) {
      options.fps = fps.cast<double>();
      if (!(*options.fps > 0)) throw py::value_error("fps must be above 0, got " + std::string(py::repr(fps)));
    }
    if (options.raw && named != "-") throw py::value_error("raw is for frames on standard input (source '-')");
    frames::LiveSettings settings;
    settings.fit = FitModeOf(fit);
    try {
      const py::gil_scoped_release release;
      session_ = std::make_unique<frames::LiveSession>(frames::MakeLiveSource(named, options), settings);
      session_->Open();
      description_ = session_->Describe();
    } catch (const frames::InputError& error) {
      session_.reset();
      // Only a file or folder is a path that can be missing.
      const bool path = named != "-" && named.find("://") == std::string::npos;
      RaiseInputError(error, path ? std::vector<std::string>{named} : std::vector<std::string>{});
    }
  }

  ~LiveFrames() {
    const py::gil_scoped_release release;
    Close();
  }

  // (index, captured_unix_seconds, latency_seconds, rows), or StopIteration.
  py::tuple Next() {
    for (;;) {
      std::optional<frames::LiveResult> result;
      bool ended = false;
      {
        const py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!session_) {
          ended = true;
        } else {
          result = session_->Next(kSignalsEvery);
          ended = !result && session_->Ended();
        }
      }
      if (result) {
        py::list rows;
        AppendRows(result->entry, rows);
        return py::make_tuple(result->entry.item.index, result->capturedUnixSeconds, result->latencySeconds, rows);
      }
      if (ended) {
        const py::gil_scoped_release release;
        Close();
        throw py::stop_iteration();
      }
      if (PyErr_CheckSignals() != 0) {
        {
          const py::gil_scoped_release release;
          Close();
        }
        throw py::error_already_set();
      }
    }
  }

  // Stops the capture and waits for its thread; called with the GIL released.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(stopMutex_);
      if (session_) session_->Stop();
    }
    // A Next() on another thread returns soon once stopped.
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    session_.reset();
  }

  bool Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !session_;
  }

  const std::string& Describe() const { return description_; }

 private:
  std::mutex mutex_;      // held while a frame is awaited and judged, and to close
  std::mutex stopMutex_;  // taken to stop without waiting for a frame
  std::unique_ptr<frames::LiveSession> session_;
  std::string description_;
};

}  // namespace

void BindWatch(py::module_& module) {
  py::class_<LiveFrames>(module, "_LiveFrames")
      .def(py::init<py::handle, py::handle, bool, py::handle, py::handle, py::handle>(), py::arg("source"),
           py::arg("fit"), py::arg("every_frame"), py::arg("camera_size"), py::arg("fps"), py::arg("raw"))
      .def("next", &LiveFrames::Next)
      .def("close", [](LiveFrames& frames) {
        const py::gil_scoped_release release;
        frames.Close();
      })
      .def_property_readonly("closed", [](LiveFrames& frames) {
        const py::gil_scoped_release release;
        return frames.Closed();
      })
      .def_property_readonly("source", &LiveFrames::Describe);
}

}  // namespace dravelon::python
