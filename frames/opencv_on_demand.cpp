/*
 * Reaches OpenCV's image codecs and video capture through dlopen and dlsym. Each library has one
 * table of function pointers, filled whole at the first call that needs it and kept until the
 * process ends. The free functions forward to the codec table; VideoCapture holds raw storage on
 * which the capture table constructs, uses and destroys the OpenCV object. A missing library or
 * symbol comes out as std::runtime_error from the call that first asked for it.
 */
#include "frames/opencv_on_demand.h"

#include <dlfcn.h>

#include <opencv2/videoio.hpp>

#include <new>
#include <stdexcept>

namespace dravelon::frames::opencv_on_demand {

namespace {

// RTLD_NOW makes a function the library cannot resolve fail here rather than in the middle of a
// later call; RTLD_LOCAL keeps its symbols out of the global lookup. The handle is never closed,
// so pointers taken from it stay valid.
void* OpenLibrary(const char* soname) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
  }
  return library;
}

// The cast is unchecked: `Function` must spell out the exact signature behind the mangled
// `symbol`, or the call through the pointer is undefined. The return type needs most care, as the
// mangled name of a plain function does not contain it.
template <typename Function>
Function* Resolve(void* library, const char* soname, const char* symbol) {
  dlerror();
  void* address = dlsym(library, symbol);
  if (address == nullptr) {
    throw std::runtime_error(std::string(soname) + " has no " + symbol + "; it is not the OpenCV this was built with");
  }
  return reinterpret_cast<Function*>(address);
}

// The mangled names are those of OpenCV 4's ABI with libstdc++'s C++11 strings.
struct ImageCodecs {
  // The first symbol not found throws out of the constructor, so a table is either complete or
  // does not exist.
  explicit ImageCodecs(void* library)
      : decode(Resolve<cv::Mat(const cv::_InputArray&, int)>(library, kSoname, "_ZN2cv8imdecodeERKNS_11_InputArrayEi")),
        encode(Resolve<bool(const std::string&, const cv::_InputArray&, std::vector<unsigned char>&,
                            const std::vector<int>&)>(
            library, kSoname,
            "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhE"
            "ERKSB_IiSaIiEE")),
        haveWriter(Resolve<bool(const std::string&)>(
            library, kSoname, "_ZN2cv15haveImageWriterERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE")) {}

  static constexpr const char* kSoname = DRAVELON_OPENCV_IMGCODECS_SONAME;
  cv::Mat (*decode)(const cv::_InputArray&, int);
  bool (*encode)(const std::string&, const cv::_InputArray&, std::vector<unsigned char>&, const std::vector<int>&);
  bool (*haveWriter)(const std::string&);
};

// A local static is filled once even when several threads arrive together. If loading throws, it
// stays unset and the next call tries again.
const ImageCodecs& Codecs() {
  static const ImageCodecs codecs(OpenLibrary(ImageCodecs::kSoname));
  return codecs;
}

// cv::VideoCapture's members, called as the functions they are: with the
// object as their first argument.
struct Capture {
  // C1 and D1 are the constructor and destructor of a complete object; D1 does not free the
  // storage. The three `open` overloads differ only in the argument types at the end of their
  // names.
  explicit Capture(void* library)
      : construct(Resolve<void(cv::VideoCapture*)>(library, kSoname, "_ZN2cv12VideoCaptureC1Ev")),
        destroy(Resolve<void(cv::VideoCapture*)>(library, kSoname, "_ZN2cv12VideoCaptureD1Ev")),
        openIndex(Resolve<bool(cv::VideoCapture*, int, int)>(library, kSoname, "_ZN2cv12VideoCapture4openEii")),
        openName(Resolve<bool(cv::VideoCapture*, const std::string&, int)>(
            library, kSoname, "_ZN2cv12VideoCapture4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi")),
        openNameWith(Resolve<bool(cv::VideoCapture*, const std::string&, int, const std::vector<int>&)>(
            library, kSoname,
            "_ZN2cv12VideoCapture4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiRKSt6vectorIiSaIiEE")),
        isOpened(Resolve<bool(const cv::VideoCapture*)>(library, kSoname, "_ZNK2cv12VideoCapture8isOpenedEv")),
        read(Resolve<bool(cv::VideoCapture*, const cv::_OutputArray&)>(library, kSoname,
                                                                       "_ZN2cv12VideoCapture4readERKNS_12_OutputArrayE")),
        set(Resolve<bool(cv::VideoCapture*, int, double)>(library, kSoname, "_ZN2cv12VideoCapture3setEid")),
        release(Resolve<void(cv::VideoCapture*)>(library, kSoname, "_ZN2cv12VideoCapture7releaseEv")) {}

  static constexpr const char* kSoname = DRAVELON_OPENCV_VIDEOIO_SONAME;
  void (*construct)(cv::VideoCapture*);
  void (*destroy)(cv::VideoCapture*);
  bool (*openIndex)(cv::VideoCapture*, int, int);
  bool (*openName)(cv::VideoCapture*, const std::string&, int);
  bool (*openNameWith)(cv::VideoCapture*, const std::string&, int, const std::vector<int>&);
  bool (*isOpened)(const cv::VideoCapture*);
  bool (*read)(cv::VideoCapture*, const cv::_OutputArray&);
  bool (*set)(cv::VideoCapture*, int, double);
  void (*release)(cv::VideoCapture*);
};

// Separate from Codecs(), so that decoding or encoding an image does not ask for the video
// library.
const Capture& CaptureCalls() {
  static const Capture calls(OpenLibrary(Capture::kSoname));
  return calls;
}

cv::VideoCapture* Object(void* capture) { return static_cast<cv::VideoCapture*>(capture); }

}  // namespace

cv::Mat DecodeImage(const cv::Mat& bytes, int flags) { return Codecs().decode(bytes, flags); }

bool EncodeImage(const std::string& extension, const cv::Mat& image, std::vector<unsigned char>& encoded,
                 const std::vector<int>& parameters) {
  return Codecs().encode(extension, image, encoded, parameters);
}

bool HaveImageWriter(const std::string& name) { return Codecs().haveWriter(name); }

// The destructor does not run for an object whose constructor threw, so the storage is freed here
// by hand and capture_ is set only once the OpenCV object exists.
VideoCapture::VideoCapture() {
  const Capture& calls = CaptureCalls();
  // Size and alignment come from the headers at compile time, so the library loaded must lay the
  // class out the same way. Aligned new must be paired with the aligned delete.
  void* storage = ::operator new(sizeof(cv::VideoCapture), std::align_val_t(alignof(cv::VideoCapture)));
  try {
    calls.construct(Object(storage));
  } catch (...) {
    ::operator delete(storage, std::align_val_t(alignof(cv::VideoCapture)));
    throw;
  }
  capture_ = storage;
}

// The table was filled by the constructor, so nothing is loaded here. The object is destroyed
// before its storage is freed.
VideoCapture::~VideoCapture() {
  CaptureCalls().destroy(Object(capture_));
  ::operator delete(capture_, std::align_val_t(alignof(cv::VideoCapture)));
}

bool VideoCapture::Open(int index, int api) { return CaptureCalls().openIndex(Object(capture_), index, api); }

bool VideoCapture::Open(const std::string& name, int api) { return CaptureCalls().openName(Object(capture_), name, api); }

bool VideoCapture::Open(const std::string& name, int api, const std::vector<int>& parameters) {
  return CaptureCalls().openNameWith(Object(capture_), name, api, parameters);
}

bool VideoCapture::IsOpened() const { return CaptureCalls().isOpened(Object(capture_)); }

bool VideoCapture::Read(cv::Mat& image) { return CaptureCalls().read(Object(capture_), image); }

bool VideoCapture::Set(int property, double value) { return CaptureCalls().set(Object(capture_), property, value); }

void VideoCapture::Release() { CaptureCalls().release(Object(capture_)); }

// The returned tables are dropped; calling for them is what loads. A failure in the codecs throws
// before the video library is tried.
void LoadAll() {
  Codecs();
  CaptureCalls();
}

}  // namespace dravelon::frames::opencv_on_demand
