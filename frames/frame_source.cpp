/*
 * Gives frames from a video, a single file, a folder, a numbered pattern or a list through one
 * interface. The Open functions decide the kind and fill either a list of files or a video stream,
 * and every later call branches on which of them is there. Next hands out frames in turn to
 * threads sharing the source, its position guarded by a mutex, while At fetches one frame by index
 * without moving that position. Next reports an unreadable file within the frame it returns; At
 * throws.
 */
#include "frames/frame_source.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "frames/checked_file.h"
#include "frames/image_decoding.h"
#include "frames/input_error.h"
#include "frames/video.h"

namespace dravelon::frames {

namespace {

// "has 12 frames (0 to 11); frame 12 is past the end"
std::string PastTheEnd(size_t count, size_t index) {
  return "has " + std::to_string(count) + (count == 1 ? " frame" : " frames") + " (0 to " +
         std::to_string(count - 1) + "); frame " + std::to_string(index) + " is past the end";
}

}  // namespace

std::optional<VideoFrameName> SplitVideoFrameName(const std::string& name) {
  // The last '#' counts, so earlier ones may be part of the path: a#b/clip.avi#17 is frame 17 of
  // a#b/clip.avi. At most 18 digits are taken, which stoull can hold without throwing.
  const size_t hash = name.rfind('#');
  if (hash == std::string::npos || hash + 1 == name.size() || name.size() - hash - 1 > 18 ||
      name.find_first_not_of("0123456789", hash + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::string video = name.substr(0, hash);
  struct stat info {};
  // A file that exists under the whole name, '#' and digits included, is taken as that file and
  // not as a video's frame.
  if (!IsVideoExtension(LowerExtension(video)) || stat(name.c_str(), &info) == 0) return std::nullopt;
  return VideoFrameName{video, static_cast<size_t>(std::stoull(name.substr(hash + 1)))};
}

std::string FourccText(unsigned fourcc) {
  std::string text;
  // The first character sits in the lowest byte: 0x47504A4D gives 4D 4A 50 47, "MJPG". Padding
  // spaces and zero bytes at the end are then dropped.
  for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((fourcc >> shift) & 0xFF);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string LossyCodecName(const std::string& fourcc) {
  // Only the comparison is in upper case; the result keeps the spelling given, so avc1 becomes
  // "avc1 (H.264)". A code not in the table gives "".
  std::string upper = fourcc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kLossy[] = {
      {"MJPG", "Motion JPEG"}, {"AVC1", "H.264"}, {"H264", "H.264"}, {"X264", "H.264"},
      {"HEVC", "H.265"},       {"HEV1", "H.265"}, {"HVC1", "H.265"}, {"H265", "H.265"},
      {"MP4V", "MPEG-4"},      {"FMP4", "MPEG-4"}, {"XVID", "MPEG-4"}, {"DIVX", "MPEG-4"},
      {"DX50", "MPEG-4"},      {"MPG1", "MPEG-1"}, {"MPG2", "MPEG-2"}, {"VP80", "VP8"},
      {"VP90", "VP9"},         {"AV01", "AV1"},    {"THEO", "Theora"}, {"WMV1", "WMV"},
      {"WMV2", "WMV"},         {"WMV3", "WMV"},    {"WVC1", "VC-1"}};
  for (const auto& [code, name] : kLossy) {
    if (upper == code) return fourcc + " (" + name + ")";
  }
  return "";
}

std::string LossyVideoWarning(const FrameSource& source, const std::string& named) {
  const std::string codec = LossyCodecName(source.VideoCodec());
  // Sources other than videos end here as well, since their VideoCodec is empty.
  if (codec.empty()) return "";
  return named + " holds " + codec +
         " frames, a lossy codec: verdicts move with the compression (a frame in focus as MJPG may not be "
         "as FFV1); judge frames stored without loss (FFV1, PNG) where a verdict matters";
}

FrameSource::FrameSource(SourceKind kind, std::string named, const std::vector<std::string>& paths,
                         std::vector<SkippedFile> skipped, std::unique_ptr<VideoStream> video,
                         const std::vector<std::string>& names, std::vector<long long> numbers)
    : kind_(kind),
      named_(std::move(named)),
      skipped_(std::move(skipped)),
      numbers_(std::move(numbers)),
      video_(std::move(video)) {
  for (const std::string& path : paths) {
    // files_.size() is read before the item is added, so it is the new item's position and also
    // its index into names. names is therefore either empty or as long as paths.
    files_.push_back({files_.size(), names.empty() ? path : names[files_.size()], path, std::nullopt});
  }
}

// Defined here because deleting through unique_ptr needs the complete VideoStream from
// frames/video.h.
FrameSource::~FrameSource() = default;

FrameSource FrameSource::OpenFrameFile(const std::string& path) {
  // The extension alone decides. A video is opened at once, while a frame file is decoded only
  // when Next or At asks for it.
  if (IsVideoExtension(LowerExtension(path))) {
    return FrameSource(SourceKind::kVideo, path, {}, {}, std::make_unique<VideoStream>(path));
  }
  StatRegularFile(path);
  return FrameSource(SourceKind::kFrameFile, path, {path}, {}, nullptr);
}

FrameSource FrameSource::OpenSeries(const std::string& named) {
  struct stat info {};
  const bool exists = stat(named.c_str(), &info) == 0;
  // Saved at once, as later calls may overwrite errno.
  const int statError = errno;
  // A name is tried as a pattern only when nothing exists under it, so a real file whose name
  // looks like a pattern is opened as itself.
  if (!exists && statError == ENOENT) {
    if (const std::optional<FilePattern> pattern = ParsePattern(named)) {
      std::vector<long long> numbers;
      const std::vector<std::string> paths = PathsForPattern(named, *pattern, numbers);
      return FrameSource(SourceKind::kPattern, named, paths, {}, nullptr, {}, std::move(numbers));
    }
  }
  // The code below reads info, which stat fills only on success, so it relies on Refuse not
  // returning.
  if (!exists) Refuse(named, ErrnoText(statError));
  if (S_ISDIR(info.st_mode)) {
    std::vector<SkippedFile> skipped;
    const std::vector<std::string> paths = PathsInFolder(named, skipped);
    return FrameSource(SourceKind::kFolder, named, paths, std::move(skipped), nullptr);
  }
  const std::string extension = LowerExtension(named);
  // Whatever is neither a folder nor known by its extension is read as a list of paths.
  if (IsVideoExtension(extension) || IsImageExtension(extension) || IsRawExtension(extension)) {
    return OpenFrameFile(named);
  }
  return FrameSource(SourceKind::kListFile, named, PathsInList(named), {}, nullptr);
}

FrameSource FrameSource::OpenFiles(const std::string& named, const std::vector<SourceItem>& items) {
  std::vector<std::string> paths;
  std::vector<std::string> names;
  for (const SourceItem& item : items) {
    paths.push_back(item.path);
    names.push_back(item.name);
  }
  // Shares the kind of a list file, so the kind does not tell the two apart; named need not be a
  // file here.
  return FrameSource(SourceKind::kListFile, named, paths, {}, nullptr, names);
}

size_t FrameSource::ItemCount() const { return video_ ? video_->count() : files_.size(); }

std::vector<std::string> FrameSource::InputFiles() const {
  // The name given comes first, then the files it led to. A single frame file thus appears twice,
  // and a video once.
  std::vector<std::string> inputs{named_};
  for (const SourceItem& item : files_) inputs.push_back(item.path);
  return inputs;
}

std::string FrameSource::VideoCodec() const { return video_ ? video_->codec() : ""; }

bool FrameSource::VideoSeeks() const { return video_ && video_->seekable(); }

std::optional<SourceFrame> FrameSource::Next(cv::Mat reuse) {
  // A video is decoded under the lock, since its frames come from one stream in order. For files
  // the lock covers only taking the next item, so threads decode in parallel and may finish out of
  // order; the item tells which frame each one got.
  std::unique_lock<std::mutex> lock(mutex_);
  if (video_) {
    return video_->Read(std::move(reuse));
  }
  if (next_ >= files_.size()) return std::nullopt;
  const SourceItem item = files_[next_++];
  lock.unlock();
  return ReadItem(item, std::move(reuse));
}

SourceFrame FrameSource::ReadItem(const SourceItem& item, cv::Mat reuse) {
  SourceFrame frame{item, cv::Mat(), ""};
  try {
    frame.image = ReadFrameFile(frame.item.path, std::move(reuse));
  } catch (const InputError& e) {
    // An unreadable file becomes a problem on its own frame, so the rest of the series can go on.
    // Exceptions of other types still reach the caller.
    frame.problem = e.what();
  }
  return frame;
}

bool FrameSource::SeekTo(size_t index) {
  // The lock is released once the seek is done, so with several threads another one's Next may
  // take the frame sought.
  const std::lock_guard<std::mutex> lock(mutex_);
  CV_Assert(video_);
  return video_->Seek(index);
}

SourceFrame FrameSource::At(size_t index) const {
  const size_t count = ItemCount();
  if (!video_) {
    if (index >= count) Refuse(named_, PastTheEnd(count, index));
    return {files_[index], ReadFrameFile(files_[index].path), ""};
  }
  // A count of 0 does not refuse the index; the seek and read below then decide whether the frame
  // exists.
  if (count > 0 && index >= count) Refuse(named_, PastTheEnd(count, index));
  // A stream of its own, so that Next's place in the shared one stays where it was.
  VideoStream video(named_);
  std::optional<SourceFrame> frame;
  if (video.Seek(index)) frame = video.Read(cv::Mat());
  if (!frame || frame->stopped) {
    Refuse(named_, "frame " + std::to_string(index) + " cannot be decoded (the container counts " +
                       std::to_string(count) + ")");
  }
  // The stream went on but this frame has a problem, which is thrown because At has no series to
  // continue.
  if (!frame->problem.empty()) throw InputError(frame->problem);
  return std::move(*frame);
}

}  // namespace dravelon::frames
