/*
 * Binds the focus judgement to Python: assess takes a NumPy frame and circles, judges them with
 * the GIL released and returns an Assessment, from which EyeAssessment objects and read-only
 * arrays are handed out. These share the one Assessment through shared_ptr, so the memory they
 * show lives as long as they do. The costly parts (second opinions, quality, darkest pixels) are
 * worked out behind once flags when a property first asks for them. They are read from the kept
 * frame, so its pixels must not change before then.
 */
#include "module_parts.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dravelon.h"
#include "frames/eye_quality.h"

namespace dravelon::python {

namespace {

using frames::FrameReport;

// One frame judged by `assess`: the report of AssessEyes without the parts
// that cost more than the library's call itself (the second opinions and
// the darkest pixels), which are worked out from the frame, kept for them,
// when first asked for. Shared by the arrays handed out over its memory.
struct Assessment {
  FrameReport report;
  bool judged = false;  // false for a call without circles
  cv::Mat frame;        // over the caller's array, or a packed copy of it
  // A Python reference, so the last share of an Assessment must be dropped with the GIL held.
  py::object frameOwner;  // the caller's array, while `frame` lies over it
  std::once_flag darkestFound;
  // One flag an eye, so that two threads can work on different eyes at once. A once_flag cannot be
  // copied or moved, so an Assessment is made in place and shared by pointer.
  std::once_flag secondOpinionFound[2];
  double secondOpinions[2]{};
  std::once_flag qualityFound[2];
  frames::EyeQuality quality[2];
  // The whole image's sharpness, the same for both eyes: filtered for with
  // the first eye whose quality is asked for and taken by the other.
  std::once_flag imageSharpnessFound;
  QualityComponent imageSharpness;

  // The first caller works it out with the GIL released; others wait for
  // it, also without the GIL, which it needs back only once it is done.
  const frames::DarkestPixels& Darkest() {
    // Without circles AssessArrays keeps no owner for the pixels, so frame must not be read here;
    // the report's default comes back instead.
    if (judged) {
      const py::gil_scoped_release release;
      std::call_once(darkestFound, [this] { report.darkest = frames::FindDarkestPixels(frame, report.record, kWholeFrame); });
    }
    return report.darkest;
  }

  // If the work throws, call_once leaves the flag unset, so the exception reaches this caller and
  // the next read tries again. The eye must be one of the record's.
  double SecondOpinion(size_t eye) {
    const py::gil_scoped_release release;
    std::call_once(secondOpinionFound[eye], [this, eye] {
      secondOpinions[eye] = frames::SecondOpinion(frame, report.record.eyes[eye].circle, kWholeFrame);
    });
    return secondOpinions[eye];
  }

  // The command's own call on the frame, worked out when first asked for.
  const frames::EyeQuality& Quality(size_t eye) {
    const py::gil_scoped_release release;
    // The flags nest in one order, an eye's own first and then the shared one, so threads on
    // different eyes hold different outer flags and can at most wait for the sharpness, never for
    // each other in a circle.
    std::call_once(qualityFound[eye], [this, eye] {
      bool measured = false;
      std::call_once(imageSharpnessFound, [&] {
        // No sharpness is passed, so this call measures it along with the rest. If eye 1 is asked
        // for first, it runs this, and eye 0 later takes the sharpness kept from it.
        quality[eye] = frames::MeasureEyeQuality(frame, kWholeFrame, 1.0, report.record.eyes[eye]);
        imageSharpness = quality[eye].components.sharpness;
        measured = true;
      });
      // measured stays false only when the other eye's call has filled imageSharpness, and
      // call_once returns only after that call is complete, so the pointer leads to a finished
      // value.
      if (!measured) quality[eye] = frames::MeasureEyeQuality(frame, kWholeFrame, 1.0, report.record.eyes[eye], &imageSharpness);
    });
    return quality[eye];
  }

  // cv::Rect takes x, y, width and height, so the columns come before the rows, the reverse of the
  // shapes given to Python.
  static inline const cv::Rect kWholeFrame{0, 0, DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS};
};
using SharedAssessment = std::shared_ptr<Assessment>;

// A read-only array over memory of the assessment, keeping it alive.
py::array ArrayOver(const SharedAssessment& owner, const cv::Mat& mat,
                    const py::dtype& dtype, std::vector<py::ssize_t> shape) {
  // The row step comes from the matrix and may be larger than a packed row. A one-dimensional
  // shape gets this stride alone, so its matrix must hold one value a row.
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(mat.step[0])};
  py::ssize_t element = static_cast<py::ssize_t>(mat.elemSize());
  if (shape.size() >= 2) strides.push_back(element);
  if (shape.size() == 3) {
    // The third axis runs over the channels of an element. A packed 20 x 21 matrix of int32 pairs
    // has strides 168, 8 and 4: 21 elements of 8 bytes make a row, and each channel takes 4.
    element = static_cast<py::ssize_t>(mat.elemSize1());
    strides.push_back(element);
  }
  // The capsule owns a heap copy of the shared_ptr and deletes it when the array lets go of its
  // base, so an array stays valid after Python has dropped the Assessment. Only the Assessment is
  // kept, so mat must point into memory that it holds.
  auto* keep = new SharedAssessment(owner);
  const py::capsule base(keep, [](void* p) { delete static_cast<SharedAssessment*>(p); });
  py::array array(dtype, shape, strides, mat.data, base);
  // pybind11 would leave the array writable, and a write would change the record for everything
  // else that reads it.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

py::array WindowArray(const SharedAssessment& owner, const cv::Mat& window) {
  return ArrayOver(owner, window, py::dtype::of<uint8_t>(), {DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS});
}

// {name: {"value", "limit", "met", "not_measured"}} in Components' order.
py::dict QualityDict(const frames::EyeQuality& quality) {
  py::dict components;
  for (const NamedComponent& named : Components(quality.components)) {
    const QualityComponent& c = *named.component;
    const std::string limit = frames::LimitText(c.limit);
    py::dict entry;
    // None has to stay apart from 0.0, which is a measured value.
    entry["value"] = c.value ? py::object(py::float_(*c.value)) : py::none();
    entry["limit"] = limit.empty() ? py::object(py::none()) : py::object(py::str(limit));
    entry["met"] = c.met ? py::object(py::bool_(*c.met)) : py::none();
    // The reason is asked for only when there is no value, so exactly one of value and
    // not_measured is None.
    entry["not_measured"] = c.value ? py::object(py::none()) : py::object(py::str(frames::NotMeasuredReason(quality, named.name)));
    components[named.name] = entry;
  }
  return components;
}

// An eye as a share of its frame and a place in it, not a copy: objects made for the same eye see
// the same results once these are worked out. index must be below the number of eyes, which the
// loops that make these objects ensure.
struct EyeAssessment {
  SharedAssessment frame;
  size_t index;
  const EyeRecord& record() const { return frame->report.record.eyes[index]; }
};

SharedAssessment AssessArrays(py::handle frameObject, py::handle circlesObject) {
  const std::vector<EyeCircle> eyes = CirclesOf(circlesObject);
  auto assessment = std::make_shared<Assessment>();
  assessment->frame = GrayImageOf(frameObject, DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS);
  assessment->judged = !eyes.empty();
  // The frame has been converted by now, even though nothing is judged. The report keeps its
  // defaults, and judged tells the properties to show None for the levels.
  if (!assessment->judged) return assessment;
  // Equal pointers mean that frame lies over the caller's array without a copy. The reference then
  // keeps that memory alive for the parts worked out later.
  if (assessment->frame.data == py::reinterpret_borrow<py::array>(frameObject).data()) {
    assessment->frameOwner = py::reinterpret_borrow<py::object>(frameObject);
  }
  try {
    // frame and eyes are C++ values by now, so the judging needs no Python object. If it throws,
    // unwinding takes the GIL back before the handler runs, and RaiseRegionError can use Python.
    const py::gil_scoped_release release;
    frames::ReportParts parts;
    parts.secondOpinions = false;
    parts.darkestPixels = false;
    assessment->report = frames::JudgeEyes(assessment->frame, eyes, Assessment::kWholeFrame, parts);
  } catch (const frames::RegionLeavingError& error) {
    RaiseRegionError(error);
  }
  // Only the windows written are kept.
  for (int k = assessment->report.inFocusCount; k < 2; ++k) assessment->report.windows[k].release();
  return assessment;
}

// The text Python's help shows. Its shapes are written as plain numbers, not made from the
// DRAVELON_ constants, so they must be changed by hand along with them.
const char* const kAssessDoc = R"(assess(frame, circles)

Judge the focus of one or two eyes of a frame, as the library's call does.

The frame goes through the command's own path into the library's call, so
the count and the windows are those of ``Dravelon`` in libdravelon.so on the
same bytes. The GIL is released while the frame is judged.

Parameters
----------
frame : numpy.ndarray
    The near-infrared gray frame, dtype uint8, shape (960, 1280) (rows,
    columns). Any strides; a frame that is not C-contiguous is copied first.
circles : sequence of (x, y, r)
    0, 1 or 2 pupil circles of ints: centre column, centre row and radius in
    frame pixels. Two circles are judged in order, the second seeing the
    first one's filled pupil; none judges nothing (the call with x2 < 0).

Returns
-------
Assessment
    ``in_focus`` (0, 1 or 2), ``windows`` (the enlarged 480 x 640 windows of
    the eyes in focus, in the library's packing order), ``eyes`` (per circle:
    verdict, rule, both measures, the second opinion, the iris boundary and
    quality components, and what was read) and the frame's dark level and
    darkest pixel. The second opinions, the quality and the darkest pixels
    cost more than the library's call itself, so they are
    worked out when first read, from the frame, which the result keeps: the
    caller's array itself when it is C-contiguous, so write into it only
    once they are read (or were never wanted).

Raises
------
RegionError
    A region of an eye leaves the frame (a ValueError, naming the eye and
    the region). An eye in focus also needs its window region inside.
TypeError
    ``frame`` is not a uint8 numpy array, or ``circles`` is not a sequence
    of (x, y, r) ints.
ValueError
    The frame is not 960 x 1280, more than two circles, a circle without
    three values or with one beyond the 32-bit range, or a second circle
    with x <= 0 (which the library's call cannot take as a second eye).

Examples
--------
>>> frame = dravelon.read_frame("frame.png")
>>> result = dravelon.assess(frame, [(400, 480, 40), (880, 470, 38)])
>>> result.in_focus
1
>>> [eye.rule for eye in result.eyes]
['strong-edge', 'edge-too-weak']
>>> result.eyes[0].window.shape
(480, 640)
)";

}  // namespace

void BindAssessment(py::module_& module) {
  // Shapes go out as (rows, columns), the order NumPy uses, so a frame's shape can be compared
  // with FRAME_SHAPE directly.
  module.attr("FRAME_SHAPE") = py::make_tuple(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS);
  module.attr("WINDOW_SHAPE") = py::make_tuple(DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS);
  module.attr("STRONG_EDGE_THRESHOLD") = kStrongEdgeThreshold;
  module.attr("WEAK_EDGE_THRESHOLD") = kWeakEdgeThreshold;
  module.attr("TEXTURE_THRESHOLD") = kTextureThreshold;

  // No constructor is bound, so Python gets these objects only through an Assessment.
  py::class_<EyeAssessment>(module, "EyeAssessment",
                            "What the judgement of one eye read and found.")
      .def_property_readonly(
          "circle", [](const EyeAssessment& e) { return CircleTuple(e.record().circle); },
          "The pupil circle (x, y, r) as passed.")
      .def_property_readonly(
          "in_focus", [](const EyeAssessment& e) { return e.record().inFocus; },
          "Whether the eye is in focus.")
      .def_property_readonly(
          "rule", [](const EyeAssessment& e) { return frames::RuleKey(e.record().rule); },
          "The rule that decided: 'strong-edge', 'weak-edge-with-texture',\n"
          "'weak-edge-too-little-texture', 'edge-too-weak' or 'edge-not-a-number'.")
      .def_property_readonly(
          "edge_sharpness", [](const EyeAssessment& e) { return e.record().measures.edgeSharpness; },
          "The mean kurtosis of the steps along the 20 rays across the lower pupil edge\n"
          "(NaN when no ray has one).")
      .def_property_readonly(
          "texture_energy", [](const EyeAssessment& e) { return e.record().measures.textureEnergy; },
          "The texture energy of the iris patch below the pupil.")
      .def_property_readonly(
          "second_opinion", [](const EyeAssessment& e) { return e.frame->SecondOpinion(e.index); },
          "Gradient energy over variance of the window region (shown beside the verdict,\n"
          "never deciding it; NaN for a region without spread). Worked out from the frame\n"
          "when first read.")
      .def_property_readonly(
          "quality", [](const EyeAssessment& e) { return QualityDict(e.frame->Quality(e.index)); },
          "The iris quality components, beside the verdict and never deciding it: a dict\n"
          "from each component's name (as the sweep's columns name them: 'usable_iris_area',\n"
          "'iris_sclera_contrast', ..., 'window_sharpness') to a dict of 'value' (a float, or\n"
          "None where not measured), 'limit' (text such as '>= 30', or None), 'met' (a\n"
          "bool, or None without a value or a limit) and 'not_measured' (why there is no\n"
          "value, e.g. 'the iris boundary was not found', or None). The same call as the\n"
          "command's check and sweep; worked out from the frame when first read.")
      .def_property_readonly(
          "iris_boundary",
          [](const EyeAssessment& e) -> py::object {
            // The boundary is part of the quality measurement, so reading it first pays for the
            // whole of that, and reading quality afterwards costs only the building of the dict.
            const frames::EyeQuality& quality = e.frame->Quality(e.index);
            if (!quality.boundary) return py::none();
            const Circle& c = quality.boundary->circle;
            return py::make_tuple(c.centre.x, c.centre.y, c.radius, quality.boundary->confidence);
          },
          "The iris boundary found around the pupil, (x, y, r, confidence) in frame\n"
          "pixels, or None where none is seen (its dependent components are then not\n"
          "measured).")
      .def_property_readonly(
          "flat_rays", [](const EyeAssessment& e) { return IntTuple(e.record().flatRays); },
          "The rays (0 to 19) whose 21 samples are all equal.")
      .def_property_readonly(
          "rays_without_kurtosis",
          [](const EyeAssessment& e) { return IntTuple(e.record().raysWithoutKurtosis); },
          "The rays that are not flat yet have steps all of one size.")
      .def_property_readonly(
          "ray_kurtosis",
          [](const EyeAssessment& e) {
            return ArrayOver(e.frame, e.record().rayKurtosis, py::dtype::of<double>(), {kRayCount});
          },
          "The kurtosis of each ray, a read-only (20,) float64 array.")
      .def_property_readonly(
          "ray_samples",
          [](const EyeAssessment& e) {
            return ArrayOver(e.frame, e.record().raySamples, py::dtype::of<uint8_t>(),
                             {kRayCount, kSamplesPerRay});
          },
          "The stretched levels sampled along the rays, a read-only (20, 21) uint8 array.")
      .def_property_readonly(
          "sample_pixels",
          [](const EyeAssessment& e) {
            // Each element holds a column and a row as two channels, which ArrayOver turns into
            // the last axis.
            return ArrayOver(e.frame, e.record().samplePixels, py::dtype::of<int32_t>(),
                             {kRayCount, kSamplesPerRay, 2});
          },
          "The (column, row) each ray sample was read at, a read-only (20, 21, 2) int32 array.")
      .def_property_readonly(
          "pupil_box", [](const EyeAssessment& e) { return RectTuple(e.record().pupilBox); },
          "The pupil box (x, y, width, height) that was filled.")
      .def_property_readonly(
          "iris_patch", [](const EyeAssessment& e) { return RectTuple(e.record().irisPatch); },
          "The iris patch (x, y, width, height) below the pupil.")
      .def_property_readonly(
          "window_region",
          [](const EyeAssessment& e) -> py::object {
            const auto& region = e.record().windowRegion;
            return region ? py::object(RectTuple(*region)) : py::none();
          },
          "The 320 x 240 region (x, y, width, height) the window enlarges, or None where it\n"
          "would leave the frame.")
      .def_property_readonly(
          "window",
          [](const EyeAssessment& e) -> py::object {
            // Asked for by eye, not as windows[index], because windows is packed: when only the
            // second eye is in focus, its window is windows[0].
            const cv::Mat window = e.frame->report.WindowOf(e.index);
            return window.empty() ? py::none() : py::object(WindowArray(e.frame, window));
          },
          "This eye's window, a read-only (480, 640) uint8 array, or None when it is not in\n"
          "focus.")
      .def("__repr__", [](const EyeAssessment& e) {
        const EyeRecord& r = e.record();
        // Python's own repr writes the two measures, so they read as floats do there, nan
        // included. Only the record is used, so printing an eye starts none of the deferred work.
        return "EyeAssessment(circle=(" + std::to_string(r.circle.x) + ", " +
               std::to_string(r.circle.y) + ", " + std::to_string(r.circle.r) +
               "), in_focus=" + (r.inFocus ? "True" : "False") + ", rule='" +
               frames::RuleKey(r.rule) + "', edge_sharpness=" +
               std::string(py::repr(py::float_(r.measures.edgeSharpness))) +
               ", texture_energy=" + std::string(py::repr(py::float_(r.measures.textureEnergy))) + ")";
      });

  // The shared_ptr holder lets the lambdas below take a SharedAssessment from the Python object
  // and pass it on, so that eyes and arrays share its lifetime.
  py::class_<Assessment, std::shared_ptr<Assessment>>(
      module, "Assessment", "One frame judged by the library's call, with what it read.")
      .def_property_readonly(
          "in_focus", [](const Assessment& a) { return a.report.inFocusCount; },
          "How many eyes are in focus: 0, 1 or 2 (the library's result).")
      .def_property_readonly(
          "windows",
          [](const SharedAssessment& a) {
            // The loop must stop at inFocusCount, since AssessArrays has released the windows past
            // it. Each read makes new array objects over the same pixels.
            py::tuple windows(a->report.inFocusCount);
            for (int k = 0; k < a->report.inFocusCount; ++k) windows[k] = WindowArray(a, a->report.windows[k]);
            return windows;
          },
          "The windows written, in the library's packing order: that of the first eye in\n"
          "focus, then that of the second; read-only (480, 640) uint8 arrays.")
      .def_property_readonly(
          "eyes",
          [](const SharedAssessment& a) {
            py::tuple eyes(a->report.record.eyes.size());
            for (size_t i = 0; i < a->report.record.eyes.size(); ++i) eyes[i] = EyeAssessment{a, i};
            return eyes;
          },
          "One EyeAssessment a circle, in the order of the circles.")
      .def_property_readonly(
          "dark_level",
          [](const Assessment& a) -> py::object {
            // Without circles the record holds only its defaults, and a level taken from it would
            // look like a real one.
            return a.judged ? py::object(py::int_(a.report.record.darkLevel)) : py::none();
          },
          "The level at or below which a pupil-box pixel counts as pupil; None when no eye\n"
          "was judged.")
      .def_property_readonly(
          "occupied_levels",
          [](const Assessment& a) -> py::object {
            const OccupiedLevels& levels = a.report.record.levels;
            return a.judged ? py::object(py::make_tuple(levels.low, levels.high)) : py::none();
          },
          "(darkest level present, brightest level below 255), from which the contrast\n"
          "stretch and the dark level follow; None when no eye was judged.")
      .def_property_readonly(
          "darkest_pixel",
          [](Assessment& a) -> py::object {
            // The first of the three darkest properties to be read runs the search, and the others
            // find it done. With a count of 0 there is no nearest pixel to give, hence None.
            const frames::DarkestPixels& d = a.Darkest();
            if (d.count == 0) return py::none();
            return py::make_tuple(d.nearest.x, d.nearest.y);
          },
          "(x, y) of the pixel at the darkest level nearest to a judged pupil centre; None\n"
          "when no eye was judged or every pixel is 255. Worked out from the frame, with\n"
          "darkest_count and darkest_in_pupil_box, when one of them is first read.")
      .def_property_readonly(
          "darkest_count", [](Assessment& a) { return a.Darkest().count; },
          "How many pixels lie at the darkest level.")
      .def_property_readonly(
          "darkest_in_pupil_box", [](Assessment& a) { return a.Darkest().inAPupilBox; },
          "Whether any pixel at the darkest level lies in a judged pupil box; when none\n"
          "does, the dark level is set by pixels elsewhere (dead pixels, say).")
      .def("__repr__", [](const SharedAssessment& a) {
        std::string text = "Assessment(in_focus=" + std::to_string(a->report.inFocusCount) + ", eyes=[";
        for (size_t i = 0; i < a->report.record.eyes.size(); ++i) {
          // py::cast makes a Python object of the eye, so that its own __repr__ above writes it.
          text += (i ? ", " : "") + std::string(py::repr(py::cast(EyeAssessment{a, i})));
        }
        return text + "])";
      });

  // No call guard releases the GIL for the whole call: AssessArrays reads Python objects first,
  // and releases it itself around the judging alone.
  module.def("assess", &AssessArrays, py::arg("frame"), py::arg("circles"), kAssessDoc);
}

}  // namespace dravelon::python
