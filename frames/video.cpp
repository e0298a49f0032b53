#include "frames/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "frames/checked_file.h"
#include "frames/input_error.h"

namespace dravelon::frames {

namespace {

void IgnoreLogLine(void*, int, const char*, va_list) {}

// FFmpeg reports a broken file on its log; the frame's problem says what
// matters, and the frames layer prints nothing. Set at every open, since
// OpenCV's capture (cameras, streams) sets FFmpeg's log level its own way.
void SilenceFFmpeg() {
  av_log_set_level(AV_LOG_QUIET);
  av_log_set_callback(IgnoreLogLine);
}

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Limited-range luma of `pixels` expanded to 0-255 exactly as FFmpeg's
// conversion to BGR and OpenCV's back to gray give it for a pixel without
// colour (OpenCV's reader did so): a ramp of every level, converted once a
// format.
const unsigned char* LimitedRangeToFull(AVPixelFormat pixels, const AVPixFmtDescriptor* format) {
  static std::mutex mutex;
  static std::map<int, std::array<unsigned char, 256>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  auto known = tables.find(pixels);
  if (known != tables.end()) return known->second.data();
  std::array<unsigned char, 256>& table = tables[pixels];
  for (int y = 0; y < 256; ++y) table[y] = cv::saturate_cast<unsigned char>(std::lround((y - 16) * 255.0 / 219.0));
  constexpr int kWidth = 256, kHeight = 16;
  AVFrame* ramp = av_frame_alloc();
  SwsContext* toBgr = sws_getContext(kWidth, kHeight, pixels, kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
  if (ramp != nullptr && toBgr != nullptr) {
    ramp->format = pixels;
    ramp->width = kWidth;
    ramp->height = kHeight;
    if (av_frame_get_buffer(ramp, 0) == 0) {
      for (int plane = 0; plane < 4 && ramp->data[plane] != nullptr; ++plane) {
        const int rows = plane == 0 ? kHeight : AV_CEIL_RSHIFT(kHeight, format->log2_chroma_h);
        for (int row = 0; row < rows; ++row) {
          uint8_t* line = ramp->data[plane] + static_cast<ptrdiff_t>(row) * ramp->linesize[plane];
          if (plane == 0) {
            for (int x = 0; x < kWidth; ++x) line[x] = static_cast<uint8_t>(x);
          } else {
            std::memset(line, 128, static_cast<size_t>(ramp->linesize[plane]));
          }
        }
      }
      cv::Mat bgr(kHeight, kWidth, CV_8UC3);
      uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
      int steps[4] = {static_cast<int>(bgr.step[0]), 0, 0, 0};
      sws_scale(toBgr, ramp->data, ramp->linesize, 0, kHeight, planes, steps);
      cv::Mat gray;
      cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
      for (int y = 0; y < 256; ++y) table[y] = gray.at<unsigned char>(kHeight / 2, y);
    }
  }
  sws_freeContext(toBgr);
  av_frame_free(&ramp);
  return table.data();
}

// Whether the format's first plane is its 8-bit luma (or gray level), a
// byte a pixel.
bool HasLumaPlane(const AVPixFmtDescriptor* format) {
  constexpr uint64_t kNotLuma = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                                AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE;
  if (format == nullptr || (format->flags & kNotLuma) != 0 || format->nb_components < 1) return false;
  const AVComponentDescriptor& luma = format->comp[0];
  return luma.plane == 0 && luma.step == 1 && luma.offset == 0 && luma.shift == 0 && luma.depth == 8;
}

bool IsFullRange(AVPixelFormat pixels, const AVPixFmtDescriptor* format, AVColorRange range) {
  switch (pixels) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: break;
  }
  // Gray levels carry no range of their own.
  return range == AVCOL_RANGE_JPEG || format->nb_components <= 2;
}

}  // namespace

// The demuxer and decoder of one open video, and where reading stands.
struct VideoStream::Demuxed {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* toBgr = nullptr;
  cv::Mat bgr;
  int stream = -1;
  AVRational timeBase{0, 1};
  int64_t startTime = 0;
  double frameRate = 0;
  size_t count = 0;
  std::string codec;
  bool seekable = true;
  cv::Size firstSize;
  // The index the next frame out of the decoder takes.
  size_t next = 0;
  bool draining = false;
  bool ended = false;
  // Where packets the demuxer read short (a cut) start in the file.
  std::deque<int64_t> corruptPackets;
  std::optional<SourceFrame> pending;

  enum class Got { kFrame, kDamaged, kEnd };

  explicit Demuxed(std::string named) : path(std::move(named)) {
    SilenceFFmpeg();
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
      Close();
      Refuse(path, "is not a video FFmpeg can read (unknown container or codec, or damaged)");
    }
    const AVCodec* codecFound = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codecFound, 0);
    if (stream < 0 || codecFound == nullptr) {
      Close();
      Refuse(path, "is not a video FFmpeg can read (unknown container or codec, or damaged)");
    }
    AVStream* video = format->streams[stream];
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    }
    decoder = avcodec_alloc_context3(codecFound);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (decoder == nullptr || packet == nullptr || frame == nullptr ||
        avcodec_parameters_to_context(decoder, video->codecpar) < 0) {
      Close();
      throw std::bad_alloc();
    }
    // One thread: a sweep reads a video on every core, a reader each.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder, codecFound, nullptr) < 0) {
      Close();
      Refuse(path, "is not a video FFmpeg can read (unknown container or codec, or damaged)");
    }
    timeBase = video->time_base;
    startTime = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
    const AVRational rate = av_guess_frame_rate(format, video, nullptr);
    frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    count = CountFrames(video);
    codec = CodecText(video->codecpar);
    // A stream without times (a bare H.264 stream) gives a seek nothing to
    // land by.
    seekable = format->pb != nullptr && (format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
               (format->iformat->flags & AVFMT_NOTIMESTAMPS) == 0 && frameRate > 0;
  }

  ~Demuxed() { Close(); }

  void Close() {
    sws_freeContext(toBgr);
    toBgr = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // The container's count as its header gives it, or else its duration
  // at its frame rate.
  size_t CountFrames(const AVStream* video) const {
    if (video->nb_frames > 0) return static_cast<size_t>(video->nb_frames);
    double seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    if (seconds <= 0 && video->duration > 0) seconds = static_cast<double>(video->duration) * av_q2d(timeBase);
    const double frames = std::floor(seconds * frameRate + 0.5);
    return frames > 0 ? static_cast<size_t>(frames) : 0;
  }

  // The container's four-character code where it gives a readable one
  // (an MPEG transport stream gives a number), else the usual code of the
  // codec, else the first four letters of FFmpeg's name for it.
  static std::string CodecText(const AVCodecParameters* parameters) {
    const std::string tag = FourccText(parameters->codec_tag);
    if (!tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      return tag;
    }
    static const std::pair<AVCodecID, const char*> kCodes[] = {
        {AV_CODEC_ID_MJPEG, "MJPG"}, {AV_CODEC_ID_H264, "H264"},  {AV_CODEC_ID_HEVC, "HEVC"},
        {AV_CODEC_ID_MPEG4, "MP4V"}, {AV_CODEC_ID_MPEG1VIDEO, "MPG1"}, {AV_CODEC_ID_MPEG2VIDEO, "MPG2"},
        {AV_CODEC_ID_VP8, "VP80"},   {AV_CODEC_ID_VP9, "VP90"},   {AV_CODEC_ID_AV1, "AV01"},
        {AV_CODEC_ID_THEORA, "THEO"}, {AV_CODEC_ID_FFV1, "FFV1"}};
    for (const auto& [id, code] : kCodes) {
      if (parameters->codec_id == id) return code;
    }
    return std::string(avcodec_get_name(parameters->codec_id)).substr(0, 4);
  }

  // The next frame out of the decoder into `frame`, reading packets as it
  // needs them; `error` says why one is damaged.
  Got Receive(std::string& error) {
    for (;;) {
      const int received = avcodec_receive_frame(decoder, frame);
      if (received == 0) {
        if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || CutShort(frame->pkt_pos)) {
          error = "the decoder reports the frame damaged (cut short or corrupt)";
          return Got::kDamaged;
        }
        return Got::kFrame;
      }
      if (received == AVERROR_EOF) return Got::kEnd;
      if (received != AVERROR(EAGAIN)) {
        error = "the decoder reports the frame damaged (" + ErrorText(received) + ")";
        return Got::kDamaged;
      }
      if (draining) return Got::kEnd;
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        draining = true;
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      if (packet->stream_index != stream) {
        av_packet_unref(packet);
        continue;
      }
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        corruptPackets.push_back(packet->pos);
        if (corruptPackets.size() > 64) corruptPackets.pop_front();
      }
      const int sent = avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        error = "the decoder reports the frame damaged (" + ErrorText(sent) + ")";
        return Got::kDamaged;
      }
    }
  }

  bool CutShort(int64_t position) const {
    if (position < 0) return false;
    for (const int64_t at : corruptPackets) {
      if (at == position) return true;
    }
    return false;
  }

  // The frame the last Receive gave, as the next item.
  std::optional<SourceFrame> Take(Got got, const std::string& error, cv::Mat reuse) {
    SourceFrame taken;
    taken.item.index = next++;
    taken.item.name = path + "#" + std::to_string(taken.item.index);
    taken.item.path = path;
    if (got == Got::kEnd) {
      ended = true;
      --next;
      if (taken.item.index >= count) return std::nullopt;
      taken.stopped = true;
      taken.problem = path + ": stopped at frame " + std::to_string(taken.item.index) + " of " +
                      std::to_string(count) + ": the frames from there on cannot be decoded (cut short or damaged?)";
      return taken;
    }
    if (got == Got::kDamaged) {
      taken.problem = taken.item.name + ": " + error;
      return taken;
    }
    const int64_t stamp = frame->best_effort_timestamp;
    if (stamp != AV_NOPTS_VALUE) {
      taken.item.seconds = static_cast<double>(stamp - startTime) * av_q2d(timeBase);
    } else if (frameRate > 0) {
      taken.item.seconds = static_cast<double>(taken.item.index) / frameRate;
    }
    const cv::Size size(frame->width, frame->height);
    if (firstSize.empty()) firstSize = size;
    if (size != firstSize) {
      taken.problem = taken.item.name + ": is " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                      " where the video's first frame is " + std::to_string(firstSize.width) + " x " +
                      std::to_string(firstSize.height) + "; every frame of a video must have the first one's size";
      return taken;
    }
    taken.image = std::move(reuse);
    ToGray(taken.image);
    return taken;
  }

  // The decoded frame as 8-bit gray: a YUV or gray frame's luma plane,
  // expanded to full range where it is limited; any other through BGR, as
  // OpenCV's conversions give it.
  void ToGray(cv::Mat& gray) {
    const auto pixels = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(pixels);
    const int width = frame->width;
    const int height = frame->height;
    gray.create(height, width, CV_8UC1);
    if (HasLumaPlane(format)) {
      const bool full = IsFullRange(pixels, format, frame->color_range);
      const unsigned char* table = full ? nullptr : LimitedRangeToFull(pixels, format);
      for (int y = 0; y < height; ++y) {
        const unsigned char* from = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        unsigned char* to = gray.ptr<unsigned char>(y);
        if (full) {
          std::memcpy(to, from, static_cast<size_t>(width));
        } else {
          for (int x = 0; x < width; ++x) to[x] = table[from[x]];
        }
      }
      return;
    }
    toBgr = sws_getCachedContext(toBgr, width, height, pixels, width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
    if (toBgr == nullptr) throw std::bad_alloc();
    bgr.create(height, width, CV_8UC3);
    uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
    int steps[4] = {static_cast<int>(bgr.step[0]), 0, 0, 0};
    sws_scale(toBgr, frame->data, frame->linesize, 0, height, planes, steps);
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  }

  std::optional<SourceFrame> Read(cv::Mat reuse) {
    if (pending) return std::exchange(pending, std::nullopt);
    if (ended) return std::nullopt;
    std::string error;
    const Got got = Receive(error);
    return Take(got, error, std::move(reuse));
  }

  // Frame `index` as the pending one, by a seek to a keyframe at or before
  // it and decoding on from there. False where the container cannot seek
  // or its frames carry no times to find the index by.
  bool SeekExactly(size_t index) {
    const AVRational perFrame = av_inv_q(av_d2q(frameRate, 1 << 30));
    const int64_t target = startTime + av_rescale_q(static_cast<int64_t>(index), perFrame, timeBase);
    // Back from the target further each time a seek lands after it.
    for (int64_t back = 0;; back = back == 0 ? 1 : back * 4) {
      const int64_t at = std::max(startTime, target - av_rescale_q(back, perFrame, timeBase));
      if (av_seek_frame(format, stream, at, AVSEEK_FLAG_BACKWARD) < 0) return false;
      avcodec_flush_buffers(decoder);
      corruptPackets.clear();
      draining = false;
      ended = false;
      std::string error;
      Got got = Receive(error);
      // A damaged frame carries no time to place it by.
      while (got == Got::kDamaged) got = Receive(error);
      // Landed where nothing decodes (past the end, or after the last
      // keyframe a frame needs): from further back, at last from the start.
      if (got == Got::kEnd) {
        if (at == startTime) return false;
        continue;
      }
      const int64_t stamp = frame->best_effort_timestamp;
      if (stamp == AV_NOPTS_VALUE) return false;
      const double place = static_cast<double>(stamp - startTime) * av_q2d(timeBase) * frameRate;
      const long long first = std::llround(place);
      if (first < 0) return false;
      if (static_cast<size_t>(first) > index) {
        if (at == startTime) return false;
        continue;
      }
      next = static_cast<size_t>(first);
      while (next < index) {
        got = Receive(error);
        if (got == Got::kEnd) break;
        ++next;
      }
      pending = Take(got, error, cv::Mat());
      return true;
    }
  }
};

VideoStream::VideoStream(std::string path) {
  StatRegularFile(path);
  // Opening once shows a missing permission with its own reason, which
  // the demuxer would not give.
  { const FileDescriptor readable(path); }
  video_ = std::make_unique<Demuxed>(std::move(path));
  video_->pending = video_->Read(cv::Mat());
  if (!video_->pending || video_->pending->stopped) {
    Refuse(video_->path, "is a video without a frame FFmpeg can decode");
  }
  if (video_->frame->best_effort_timestamp == AV_NOPTS_VALUE) video_->seekable = false;
}

VideoStream::~VideoStream() = default;

size_t VideoStream::count() const { return video_->count; }

const std::string& VideoStream::codec() const { return video_->codec; }

bool VideoStream::seekable() const { return video_->seekable; }

bool VideoStream::Seek(size_t index) {
  const size_t at = video_->pending ? video_->pending->item.index : video_->next;
  if (index == at && (video_->pending || !video_->ended)) return true;
  video_->pending.reset();
  if (video_->seekable && video_->SeekExactly(index)) return true;
  // Read on from the start, as a reader that never sought would.
  video_->seekable = false;
  const std::string path = video_->path;
  const cv::Size firstSize = video_->firstSize;
  video_ = std::make_unique<Demuxed>(path);
  video_->seekable = false;
  video_->firstSize = firstSize;
  for (size_t skipped = 0; skipped < index; ++skipped) {
    const std::optional<SourceFrame> passed = video_->Read(cv::Mat());
    if (!passed || passed->stopped) {
      video_->pending = passed;
      return true;
    }
  }
  return true;
}

std::optional<SourceFrame> VideoStream::Read(cv::Mat reuse) { return video_->Read(std::move(reuse)); }

}  // namespace dravelon::frames
