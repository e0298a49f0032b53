// What a user names, turned into frames: one image or raw file, a video, a
// folder of images, a list file or a numbered file pattern. Every refusal is
// an InputError whose message names the file and the problem.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frames/checked_file.h"
#include "frames/image_decoding.h"
#include "frames/listings.h"

namespace dravelon::frames {

enum class SourceKind { kFrameFile, kVideo, kFolder, kListFile, kPattern };

// One item of a source, known before its frame is read.
struct SourceItem {
  size_t index = 0;               // 0-based, in the source's order
  std::string name;               // the path, or "clip.avi#17" for frame 17 of clip.avi
  std::string path;               // the file to read; a video frame's is the video
  // A video frame's time in seconds: the container's time of the frame, or
  // index / frame rate where the decoder hands a frame back without one.
  // An image or raw file has none.
  std::optional<double> seconds;
};

struct SourceFrame {
  SourceItem item;
  cv::Mat image;        // 8-bit gray, the file's own size; empty when problem is set
  std::string problem;  // why this item could not be read; the source goes on
  // A video ended here, short of the frame count its container gives: the
  // last item, whose problem says so.
  bool stopped = false;
};

class VideoStream;

// A video frame's name as a source gives it, "clip.avi#17".
struct VideoFrameName {
  std::string video;
  size_t index = 0;
};

// `name` split into its video and frame index, if it is such a name: a
// video extension before the '#', digits after it, and no file of that
// very name.
std::optional<VideoFrameName> SplitVideoFrameName(const std::string& name);

// The four characters of a video codec's code ("MJPG", "FFV1"), without
// trailing blanks; "" for code 0.
std::string FourccText(unsigned fourcc);

// The name of the lossy codec `fourcc` is ("MJPG (Motion JPEG)"), or "" for
// a lossless or unknown one.
std::string LossyCodecName(const std::string& fourcc);

class FrameSource;

// "clip.avi holds MJPG (Motion JPEG) frames, a lossy codec: ...", or ""
// for a file series or a video of a lossless or unknown codec: the warning
// every front end gives, `named` the video as the user named it.
std::string LossyVideoWarning(const FrameSource& source, const std::string& named);

// Items are read lazily, one at a time. Next() may be called from several
// threads at once: image and raw files are read and decoded outside the
// source's lock, so threads read files in parallel; a video is decoded
// under the lock, one frame after the other in order, and each thread's
// work on the frame it got runs in parallel.
class FrameSource {
 public:
  // For a single frame: a video (by its extension: .avi, .mp4, .mkv, ...)
  // or else one image or raw file as ReadFrameFile reads it.
  static FrameSource OpenFrameFile(const std::string& path);

  // For a series: a folder, a pattern such as frames/frame_%04d.png (one
  // %d, %Nd or %0Nd in the file name, when no file has that very name; the
  // files it makes exactly, by ascending number), a video, an image or raw
  // file by its extension, and any other file as a list file (one path a
  // line, relative to the list's folder; blank lines, # comments, a
  // trailing CR and a byte-order mark skipped; refused if it holds a NUL
  // byte, is no UTF-8 in its first KiB or starts like an image). A folder
  // yields its regular files with an image or raw extension in natural
  // order; everything else in it is skipped and listed. A folder without
  // frames, a list naming none and a pattern matching nothing are refused.
  static FrameSource OpenSeries(const std::string& named);

  // The files of `items` (their names and paths), in that order, as a
  // series named `named` (a circle CSV whose rows name the frames); nothing
  // is checked before each is read.
  static FrameSource OpenFiles(const std::string& named, const std::vector<SourceItem>& items);

  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  SourceKind kind() const { return kind_; }
  // Every item of a file series, listed without reading a frame; each can
  // be read on its own with ReadFrameFile. Empty for a video.
  const std::vector<SourceItem>& files() const { return files_; }
  const std::vector<SkippedFile>& skipped() const { return skipped_; }
  // Every file it reads: the source as named (a list file, a video, a
  // frame file) and each item's file.
  std::vector<std::string> InputFiles() const;
  // A pattern's: the number of each of files(); empty for other sources.
  const std::vector<long long>& numbers() const { return numbers_; }
  // Exact for a file series; for a video the container's frame count,
  // which the frames Next() decodes may fall short of or pass.
  size_t ItemCount() const;
  // A video's codec as FourccText gives it; "" for a file series.
  std::string VideoCodec() const;
  // Whether SeekTo reaches a video's frame by a seek; one that cannot seek
  // (a bare stream without times) is read on from its start instead.
  bool VideoSeeks() const;

  // The next item in order with its frame; nothing after the last. A video
  // ends at the first frame that cannot be decoded; where that is short of
  // the container's count, that frame is the last item, stopped. (A video is opened by
  // decoding its first frame, so one without frames is refused at once.)
  // `reuse` as for ReadFrameFile; a video's frames go into its memory too.
  std::optional<SourceFrame> Next(cv::Mat reuse = cv::Mat());

  // For a video none of whose frames Next() has given yet: Next() goes on
  // from frame `index`, with the pixels reading on would give it: reached
  // by a seek to a keyframe before it and decoding on, or, where the video
  // cannot seek, by decoding from its start. False where it cannot be reopened.
  bool SeekTo(size_t index);

  // An image or raw file's item with its frame, or why it could not be
  // read; `reuse` as for ReadFrameFile.
  static SourceFrame ReadItem(const SourceItem& item, cv::Mat reuse = cv::Mat());

  // Item `index` alone, whatever Next() has handed out; a video seeks to it.
  // An index past the end is refused naming the number of frames.
  SourceFrame At(size_t index) const;

 private:
  // Items named by their paths, or by `names` when given.
  FrameSource(SourceKind kind, std::string named, const std::vector<std::string>& paths,
              std::vector<SkippedFile> skipped, std::unique_ptr<VideoStream> video,
              const std::vector<std::string>& names = {}, std::vector<long long> numbers = {});

  SourceKind kind_;
  std::string named_;
  std::vector<SourceItem> files_;
  std::vector<SkippedFile> skipped_;
  std::vector<long long> numbers_;
  std::unique_ptr<VideoStream> video_;
  std::mutex mutex_;
  size_t next_ = 0;
};

}  // namespace dravelon::frames
