// Frame sources: what each kind of input yields, in which order, and what is
// refused before a byte of it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dravelon.h"
#include "frames/input_error.h"
#include "frames/frame_source.h"
#include "frames/live_source.h"
#include "frames/tests/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace dravelon::frames;

// Size and type are compared first because the pixel comparison needs them to match. Counting
// non-zero elements takes a single channel, so this is for gray images.
bool SameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// A small gray image no other index gives.
cv::Mat NumberedImage(int number, cv::Size size = {40, 30}) {
  cv::Mat image(size, CV_8UC1);
  for (int row = 0; row < image.rows; ++row) {
    // The cast wraps modulo 256, which large images need: image 29 at 160 x 120 reaches 203 + 119
    // + 159 = 481. Neighbouring numbers differ by 7 at every pixel, and a pattern comes back only
    // after 256 numbers.
    for (int col = 0; col < image.cols; ++col) image.at<uchar>(row, col) = static_cast<uchar>(number * 7 + row + col);
  }
  return image;
}

// Takes the listed paths without calling Next, so the source still stands at its first item
// afterwards.
std::vector<std::string> Paths(const FrameSource& source) {
  std::vector<std::string> paths;
  for (const SourceItem& item : source.files()) paths.push_back(item.path);
  return paths;
}

// Every frame Next() hands out, taken by `threads` threads at once, by index.
std::map<size_t, SourceFrame> DrainOnThreads(FrameSource& source, int threads) {
  // Guards the map only. Next is called outside the lock, so that the threads really are in the
  // source at the same time.
  std::mutex mutex;
  std::map<size_t, SourceFrame> frames;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (std::optional<SourceFrame> frame = source.Next()) {
        const std::lock_guard<std::mutex> lock(mutex);
        // emplace refuses an index that is already in the map, so a false result means two calls
        // were given the same item.
        EXPECT_TRUE(frames.emplace(frame->item.index, std::move(*frame)).second) << "handed out twice";
      }
    });
  }
  // All threads are joined before the map is returned, so the caller may read it without the lock.
  for (std::thread& thread : pool) thread.join();
  return frames;
}

// Builds the inputs of the tests below in the test's own folder: raw frames of one level, videos
// together with the pixels they decode to, and files made by ffmpeg.
class FrameSourceTest : public dravelon::testing_support::TemporaryFolderTest {
 protected:
  // Binary mode and stream buffer iterators keep every byte, including NULs and line ends, so a
  // video can be cut and written again.
  static std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A raw frame has no header: it is exactly DRAVELON_FRAME_BYTES bytes, here all of one gray
  // level.
  std::string Raw(const std::string& name, uchar level) {
    return Write(name, std::string(DRAVELON_FRAME_BYTES, static_cast<char>(level)));
  }

  // An MJPG video in AVI, which Debian's OpenCV writes and reads through
  // FFmpeg; its frames, decoded one by one by a capture of the test's own.
  std::string WriteVideo(const std::string& name, int frames, std::vector<cv::Mat>* decoded = nullptr,
                         cv::Size size = {160, 120}) {
    // The 25 is the frame rate, from which the tests expect frame i at i / 25 seconds; the last
    // argument says that the frames are gray.
    cv::VideoWriter writer(Path(name), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size, false);
    EXPECT_TRUE(writer.isOpened());
    for (int i = 0; i < frames; ++i) writer.write(NumberedImage(i, size));
    // Finishes the file before it is opened for reading below.
    writer.release();
    // MJPG is lossy, so the pixels to expect are the decoded ones and not those of NumberedImage.
    if (decoded != nullptr) {
      cv::VideoCapture capture(Path(name), cv::CAP_FFMPEG);
      // The capture may decode each frame into the same memory. Splitting copies the channels out,
      // so the images already stored do not change with the next read.
      for (cv::Mat frame; capture.read(frame);) {
        std::vector<cv::Mat> channels;
        cv::split(frame, channels);
        // Written gray, so decoded with three equal channels.
        EXPECT_TRUE(SameImage(channels[0], channels[1]) && SameImage(channels[0], channels[2]));
        decoded->push_back(channels[0]);
      }
      EXPECT_EQ(decoded->size(), static_cast<size_t>(frames));
    }
    return Path(name);
  }

  // ffmpeg run in the test's folder (`scripts/setup` installs it).
  void Ffmpeg(const std::string& arguments) {
    // The change of folder lets the arguments name files relative to the test's folder. -nostdin
    // keeps ffmpeg off the terminal's input and -y lets it overwrite a file without asking.
    const std::string command = "cd '" + Path("") + "' && ffmpeg -nostdin -loglevel error -y " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Every frame of `path` read on from its start.
  static std::vector<SourceFrame> ReadOn(const std::string& path) {
    // Failed frames are collected too, with their problem, so the position in the result equals
    // the index only as long as the source skips none.
    FrameSource source = FrameSource::OpenSeries(path);
    std::vector<SourceFrame> frames;
    while (std::optional<SourceFrame> frame = source.Next()) frames.push_back(std::move(*frame));
    return frames;
  }
};

TEST(NaturalOrder, NumbersCompareByValueAndEqualNamesByBytes) {
  // Listed in the order expected. Equal values fall back to bytes, so frame_01 comes before
  // frame_1; the first number that differs decides, so img2_part10 comes before img010_part2. The
  // number of 23 digits is beyond any 64-bit integer and must still compare by value.
  const std::vector<std::string> ordered = {
      "a.png",           "frame_01.png",   "frame_1.png",  "frame_2.png",
      "frame_10.png",    "frame_10a.png",  "frame_10b.png", "frame_99999999999999999999999.png",
      "frame_x.png",     "img2_part10",    "img010_part2", "img10_part2",
  };
  for (size_t i = 0; i < ordered.size(); ++i) {
    EXPECT_FALSE(NaturalLess(ordered[i], ordered[i])) << ordered[i];
    // Every pair is tried in both directions, not just neighbours, since sorting needs a strict
    // and transitive order.
    for (size_t j = i + 1; j < ordered.size(); ++j) {
      EXPECT_TRUE(NaturalLess(ordered[i], ordered[j])) << ordered[i] << " < " << ordered[j];
      EXPECT_FALSE(NaturalLess(ordered[j], ordered[i])) << ordered[j] << " < " << ordered[i];
    }
  }
}

TEST_F(FrameSourceTest, FolderYieldsFramesInNaturalOrderAndListsWhatItSkips) {
  Save("frames/f_10.png", NumberedImage(10));
  Save("frames/f_2.png", NumberedImage(2));
  // The extension counts whatever its case.
  Save("frames/f_3.PGM", NumberedImage(3));
  Raw("frames/f_1.raw", 1);
  Write("frames/notes.txt", "not a frame\n");
  Write("frames/clip.avi", "not read\n");
  fs::create_directory(dir_ / "frames/sub.png");
  // Opening a FIFO for reading waits for a writer, so it has to be recognised by its file type
  // before it is opened, or the test would hang.
  ASSERT_EQ(mkfifo(Path("frames/pipe.png").c_str(), 0600), 0);
  // A link's relative target is looked up from the link's own folder, so this one points at a file
  // that does not exist, while the next one reaches f_2.png.
  fs::create_symlink("missing.png", dir_ / "frames/gone.png");
  fs::create_symlink("f_2.png", dir_ / "frames/link.png");

  FrameSource source = FrameSource::OpenSeries(Path("frames"));
  EXPECT_EQ(source.kind(), SourceKind::kFolder);
  // 10 sorts after 3 by value, and the link keeps its own name and place although it leads to
  // f_2.png.
  const std::vector<std::string> expected = {Path("frames/f_1.raw"), Path("frames/f_2.png"), Path("frames/f_3.PGM"),
                                             Path("frames/f_10.png"), Path("frames/link.png")};
  EXPECT_EQ(Paths(source), expected);
  EXPECT_EQ(source.ItemCount(), expected.size());

  // Compared by position, so the skipped entries too must come sorted by name.
  const std::vector<std::pair<std::string, std::string>> skipped = {
      {"frames/clip.avi", "is a video; sweep it on its own"}, {"frames/gone.png", "no such file or directory"},
      {"frames/notes.txt", "no image or raw file extension"}, {"frames/pipe.png", "FIFO"},
      {"frames/sub.png", "directory"}};
  ASSERT_EQ(source.skipped().size(), skipped.size());
  for (size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(source.skipped()[i].path, Path(skipped[i].first));
    EXPECT_NE(source.skipped()[i].reason.find(skipped[i].second), std::string::npos) << source.skipped()[i].reason;
  }

  // The image number behind each expected file. The last is 2 because the link is followed; the
  // first only stands for the raw frame, whose pixels are built separately below.
  const int numbers[] = {1, 2, 3, 10, 2};
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::optional<SourceFrame> frame = source.Next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->item.index, i);
    EXPECT_EQ(frame->item.name, expected[i]);
    EXPECT_FALSE(frame->item.seconds.has_value());
    ASSERT_TRUE(frame->problem.empty()) << frame->problem;
    const cv::Mat want = i == 0 ? cv::Mat(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1, cv::Scalar(1))
                                : NumberedImage(numbers[i]);
    EXPECT_TRUE(SameImage(frame->image, want)) << expected[i];
  }
  EXPECT_FALSE(source.Next().has_value());
}

TEST_F(FrameSourceTest, ListFileAndPatternKeepTheirOwnOrder) {
  // The byte order mark, the carriage returns and the spaces around a name must fall away, blank
  // lines and lines starting with # are passed over, and the last name counts without a line end.
  // Three names remain: two taken relative to the list's folder and one absolute.
  Write("lists/frames.lst",
        "\xEF\xBB\xBF# sharpest first\r\n"
        "c.png\r\n"
        "\r\n"
        "   sub/b.png  \n"
        "  # not this one.png\n"
        "/abs/a.png");
  FrameSource list = FrameSource::OpenSeries(Path("lists/frames.lst"));
  EXPECT_EQ(list.kind(), SourceKind::kListFile);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{Path("lists/c.png"), Path("lists/sub/b.png"), "/abs/a.png"}));
  // Listed, not read: a missing file fails when its turn comes.
  const std::optional<SourceFrame> first = list.Next();
  ASSERT_TRUE(first.has_value());
  // The missing file is reported in the frame's problem and not thrown, so one bad entry does not
  // end the series.
  EXPECT_NE(first->problem.find(Path("lists/c.png") + ": no such file or directory"), std::string::npos);

  // Names that some patterns match and others must leave alone, saved out of numeric order.
  for (const char* name : {"frame_0010.png", "frame_0002.png", "frame_0001.png", "frame_12.png", "frame_00003.png",
                           "frame_0004.jpg", "other.png", "100%_7.png", "shot 5.png", "shot  6.png"}) {
    Save(std::string("series/") + name, NumberedImage(1));
  }
  // A file matches only if printing its number with the pattern gives its name back. %04d takes
  // 0010 but neither 12 nor 00003, and %d refuses padded numbers. %2d pads with a space, so 6
  // gives two spaces after shot, while "shot 5.png" with one does not match.
  const struct {
    std::string pattern;
    std::vector<std::string> files;
  } patterns[] = {
      {"frame_%04d.png", {"frame_0001.png", "frame_0002.png", "frame_0010.png"}},
      {"frame_%d.png", {"frame_12.png"}},
      {"frame_%05d.png", {"frame_00003.png"}},
      {"100%%_%d.png", {"100%_7.png"}},
      {"shot %2d.png", {"shot  6.png"}},
  };
  for (const auto& c : patterns) {
    FrameSource source = FrameSource::OpenSeries(Path("series/" + c.pattern));
    EXPECT_EQ(source.kind(), SourceKind::kPattern);
    std::vector<std::string> expected;
    for (const std::string& file : c.files) expected.push_back(Path("series/" + file));
    EXPECT_EQ(Paths(source), expected) << c.pattern;
  }
}

TEST_F(FrameSourceTest, RefusesWhatIsNoFrameNamingTheFileAndTheReason) {
  Save("plain.png", NumberedImage(1));
  std::vector<uchar> png;
  cv::imencode(".png", NumberedImage(1), png);
  Write("photo", std::string(png.begin(), png.end()));
  Save("deep.png", cv::Mat(30, 40, CV_16UC1, cv::Scalar(1000)));
  Save("float.tiff", cv::Mat(30, 40, CV_32FC1, cv::Scalar(0.5)));
  Write("empty.png", "");
  // A valid PNG signature followed by filler. Read as a chunk length, xxxx is 0x78787878, far more
  // than the 500 bytes that follow, hence the expected report of a truncated file.
  Write("corrupt.png", std::string("\x89PNG\r\n\x1a\n") + std::string(500, 'x'));
  Write("short_without_extension", std::string(1000, '\x40'));
  // The length is given because a string built from the literal alone would end at the NUL: 6
  // bytes, the NUL and 6 more make 13.
  Write("nul.lst", std::string("a.png\n\0b.png\n", 13));
  // In UTF-8 the byte E9 starts a sequence of three, and the full stop after it cannot continue
  // one.
  Write("latin1.lst", "caf\xE9.png\n");
  // C0 AF is a two-byte spelling of the slash, which UTF-8 forbids because a shorter one exists.
  Write("overlong.lst", "a\xC0\xAF.png\n");
  Write("comments.lst", "# nothing yet\n\n");
  Write("fake.avi", "not a video\n");
  WriteVideo("empty.avi", 0);
  fs::create_directory(dir_ / "folder.png");
  fs::create_directory(dir_ / "no_frames");
  Write("no_frames/readme.txt", "text\n");
  ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);
  // Without an extension the name says nothing, so OpenSeries has to tell from the file type and
  // not by opening it.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // A link to itself, which can never be resolved.
  fs::create_symlink("loop.png", dir_ / "loop.png");
  // Sparse: three gigabytes that take no room and must not be read.
  for (const char* name : {"huge.raw", "huge.png", "huge.lst"}) {
    Write(name, "");
    // 3 << 30 is 3221225472, the size the messages quote. The LL is needed because that value does
    // not fit a 32-bit int.
    ASSERT_EQ(truncate(Path(name).c_str(), 3LL << 30), 0);
  }

  using Open = std::function<void(const std::string&)>;
  // The three ways in share one table. Each lambda drops the result, because only the exception
  // matters here.
  const Open readFile = [](const std::string& path) { ReadFrameFile(path); };
  const Open openFile = [](const std::string& path) { FrameSource::OpenFrameFile(path); };
  const Open openSeries = [](const std::string& path) { FrameSource::OpenSeries(path); };
  const struct {
    std::string path;
    Open open;
    std::vector<std::string> expected;  // all in the one message, after "path: "
  } cases[] = {
      {Path("missing.png"), readFile, {"no such file or directory"}},
      {Path("missing"), openSeries, {"no such file or directory"}},
      {Path("plain.png/frame.png"), readFile, {"not a directory"}},
      {Path(std::string(300, 'n') + ".png"), readFile, {"file name too long"}},
      {Path("loop.png"), readFile, {"too many levels of symbolic links"}},
      {Path("loop.png"), openSeries, {"too many levels of symbolic links"}},
      {Path("folder.png"), readFile, {"is a directory, not a file"}},
      {Path("folder.png"), openFile, {"is a directory, not a file"}},
      {Path("pipe.png"), readFile, {"is a FIFO (named pipe), not a file"}},
      {Path("pipe"), openSeries, {"is a FIFO (named pipe), not a file"}},
      {"/dev/null", readFile, {"is a character device, not a file"}},
      {"/dev/zero", openSeries, {"is a character device, not a file"}},
      {Path("huge.raw"), readFile, {"exactly 1228800 bytes", "this file has 3221225472"}},
      {Path("huge.png"), readFile, {"has 3221225472 bytes", "at most 67108864 (64 MiB)"}},
      {Path("huge.lst"), openSeries, {"has 3221225472 bytes", "at most 67108864 (64 MiB)"}},
      {Path("empty.png"), readFile, {"is empty"}},
      {Path("corrupt.png"), readFile, {"is a truncated PNG"}},
      {Path("short_without_extension"), readFile, {"neither an image", "raw frame of 1228800 bytes", "has 1000"}},
      {Path("deep.png"), readFile, {"16-bit samples", "8-bit"}},
      {Path("float.tiff"), readFile, {"32-bit floating-point samples"}},
      {Path("photo"), openSeries, {"is a PNG image, not a list file"}},
      {Path("nul.lst"), openSeries, {"NUL bytes", "not a list file"}},
      {Path("latin1.lst"), openSeries, {"not UTF-8 text"}},
      {Path("overlong.lst"), openSeries, {"not UTF-8 text"}},
      {Path("comments.lst"), openSeries, {"names no file"}},
      {Path("none_%04d.png"), openSeries, {"no file in " + dir_.string() + " matches the pattern"}},
      {Path("nowhere/f_%04d.png"), openSeries, {"cannot be listed", "no such file or directory"}},
      {Path("f_%d_%d.png"), openSeries, {"one %d, %Nd or %0Nd"}},
      {Path("no_frames"), openSeries, {"holds no image or raw file; 1 other entry skipped"}},
      {Path("fake.avi"), openFile, {"is not a video FFmpeg can read"}},
      {Path("empty.avi"), openSeries, {"is a video without a frame FFmpeg can decode"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      c.open(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      const std::string message = e.what(); std::cerr << message << "\n";
      // Searching backwards from position 0 can match only at the very start, so this checks that
      // the message begins with the path as it was given.
      EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
      for (const std::string& part : c.expected) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
  }
}

TEST_F(FrameSourceTest, RefusesAFileWithoutReadPermission) {
  // Root passes the permission check, so the read would succeed and the test would fail for no
  // fault of the reader.
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permissions";
  const std::string path = Save("locked.png", NumberedImage(1));
  // The file can still be removed afterwards, since deleting depends on the folder's permissions
  // and not on the file's.
  fs::permissions(path, fs::perms::none);
  try {
    ReadFrameFile(path);
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": permission denied");
  }
}

TEST_F(FrameSourceTest, ReadsImagesOfAnySizeAsGrayAndRawFramesBySize) {
  // Neither the library's frame size nor its shape: reading alone does not fit an image to the
  // frame.
  const cv::Mat gray = NumberedImage(5, {320, 280});
  cv::Mat colour;
  cv::Mat withAlpha;
  cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
  cv::cvtColor(gray, withAlpha, cv::COLOR_GRAY2BGRA);
  // The colour versions hold three equal channels, which turn back into the same gray, and these
  // formats are saved without loss, so the pixels can be compared exactly.
  for (const auto& [name, image] : std::vector<std::pair<std::string, cv::Mat>>{
           {"gray.png", gray}, {"gray.bmp", gray}, {"colour.png", colour}, {"alpha.png", withAlpha},
           {"colour.tiff", colour}}) {
    EXPECT_TRUE(SameImage(ReadFrameFile(Save(name, image)), gray)) << name;
  }
  // No extension: the file is known as a raw frame by its exact size.
  const cv::Mat raw = ReadFrameFile(Raw("camera_dump", 77));
  EXPECT_EQ(raw.size(), cv::Size(DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS));
  EXPECT_EQ(cv::countNonZero(raw != 77), 0);
}

// Bytes that OpenCV decodes into something, or not at all, while they are
// no whole image: each is refused, also read into the memory of a frame
// read before it, whose pixels must never come back as its own.
TEST_F(FrameSourceTest, AFileThatIsNoWholeImageIsRefusedWhateverWasReadBefore) {
  const cv::Size frameSize(DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS);
  cv::Mat scene(frameSize, CV_8UC1);
  cv::randu(scene, 0, 255);
  cv::GaussianBlur(scene, scene, cv::Size(0, 0), 4);
  std::vector<uchar> jpeg;
  std::vector<uchar> png;
  ASSERT_TRUE(cv::imencode(".jpg", scene, jpeg) && cv::imencode(".png", scene, png));
  const auto bytes = [](const std::vector<uchar>& data, size_t size) {
    return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
  };
  std::string jpegWithEnd = bytes(jpeg, jpeg.size());
  // Two bytes replace two, so the file keeps its length and what follows the false end is still
  // there.
  jpegWithEnd.replace(jpeg.size() / 2, 2, "\xFF\xD9");  // an end-of-image marker amid the data
  std::string pngFlipped = bytes(png, png.size());
  // One flipped bit leaves the structure of the chunks whole, so only the checksum can reveal it.
  pngFlipped[png.size() / 2] ^= 0x10;
  std::string random(600000, '\0');
  // The seed is fixed, so each run tries the same bytes.
  cv::RNG rng(7);
  for (char& byte : random) byte = static_cast<char>(rng.uniform(0, 256));
  const struct {
    std::string name;
    std::string bytes;
    // The start of the message after the path. For no_end.png the 12 bytes cut off are the whole
    // IEND chunk: 4 of length, 4 of type, no data and 4 of checksum. All image data is still
    // there, and the file is refused all the same.
    std::string problem;
  } cases[] = {
      {"zeros.png", std::string(500000, '\0'), "is not an image OpenCV can decode"},
      {"random.jpg", random, "is not an image OpenCV can decode"},
      {"notes", "first line\nsecond line\n", "is neither an image OpenCV can decode nor a raw frame"},
      {"half.jpg", bytes(jpeg, jpeg.size() / 2), "is a truncated or corrupt JPEG: Premature end of JPEG file"},
      {"ended.jpg", jpegWithEnd, "is a truncated or corrupt JPEG: Corrupt JPEG data"},
      {"half.png", bytes(png, png.size() / 2), "is a truncated PNG: its IDAT chunk at byte"},
      {"no_end.png", bytes(png, png.size() - 12), "is a truncated PNG: it ends at byte"},
      {"flipped.png", pngFlipped, "is a corrupt PNG: the checksum of its IDAT chunk at byte"},
  };
  const cv::Mat before = ReadFrameFile(Raw("before.raw", 9));
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    // No memory to reuse, a frame of the library's size, and an image too small to take one. The
    // result must not depend on which is offered.
    for (const cv::Mat& reuse : {cv::Mat(), before, cv::Mat(cv::Size(10, 10), CV_8UC1, cv::Scalar(3))}) {
      try {
        const cv::Mat read = ReadFrameFile(path, reuse);
        ADD_FAILURE() << c.name << " read as " << read.cols << " x " << read.rows;
      } catch (const InputError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(path + ": " + c.problem, 0), 0u) << message;
      }
    }
  }
  // The copies in the loop share these pixels, so this shows that no refused file wrote into them.
  // It has to come before the next read, which is offered the same memory.
  EXPECT_EQ(cv::countNonZero(before != 9), 0);
  // The whole files are read as they are; a JPEG, which libjpeg decodes
  // while it is checked, as OpenCV decodes it, gray or colour.
  EXPECT_TRUE(SameImage(ReadFrameFile(Write("whole.png", bytes(png, png.size())), before), scene));
  cv::Mat colour;
  cv::cvtColor(scene, colour, cv::COLOR_GRAY2BGR);
  // The filled circle gives the channels different values; without it the conversion to gray would
  // have nothing to get wrong.
  cv::circle(colour, {640, 480}, 200, cv::Scalar(30, 140, 250), cv::FILLED);
  std::vector<uchar> colourJpeg;
  ASSERT_TRUE(cv::imencode(".jpg", colour, colourJpeg));
  for (const std::vector<uchar>* encoded : {&jpeg, &colourJpeg}) {
    // Decoded unchanged, the gray JPEG has one channel and the other three, so only the second
    // needs converting.
    cv::Mat expected = cv::imdecode(*encoded, cv::IMREAD_UNCHANGED);
    if (expected.channels() == 3) cv::cvtColor(expected, expected, cv::COLOR_BGR2GRAY);
    EXPECT_TRUE(SameImage(ReadFrameFile(Write("whole.jpg", bytes(*encoded, encoded->size()))), expected));
  }
}

TEST_F(FrameSourceTest, AFrameDoneWithTakesTheNextOneIntoItsMemory) {
  const cv::Size frameSize(DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS);
  cv::Mat colour;
  cv::cvtColor(NumberedImage(4, frameSize), colour, cv::COLOR_GRAY2BGR);
  cv::Mat reuse = ReadFrameFile(Raw("first.raw", 9));
  // One path for bytes read straight in and one for an image that has to be decoded and turned
  // gray.
  for (const std::string& path : {Raw("second.raw", 11), Save("colour.png", colour)}) {
    const uchar* memory = reuse.data;
    const cv::Mat read = ReadFrameFile(path, reuse);
    EXPECT_EQ(read.data, memory) << path;
    // The second read is given no memory, so it is an independent copy to compare with.
    EXPECT_TRUE(SameImage(read, ReadFrameFile(path))) << path;
    // Hands the same memory on to the next path.
    reuse = read;
  }
  // A frame of another size takes memory of its own and leaves the one done
  // with as it was.
  const cv::Mat before = reuse.clone();
  const cv::Mat small = ReadFrameFile(Save("small.png", NumberedImage(5)), reuse);
  EXPECT_NE(small.data, reuse.data);
  EXPECT_TRUE(SameImage(small, NumberedImage(5)));
  EXPECT_TRUE(SameImage(reuse, before));

  // A video from one seek on, each frame into the memory of the one before,
  // with the index and time sequential reading gives it.
  std::vector<cv::Mat> decoded;
  const std::string video = WriteVideo("clip.avi", 12, &decoded);
  FrameSource source = FrameSource::OpenFrameFile(video);
  ASSERT_TRUE(source.SeekTo(5));
  // Empty at first, so the first frame after the seek brings its own memory and the address is
  // checked from the second one on.
  cv::Mat last;
  for (size_t i = 5; i < decoded.size(); ++i) {
    const uchar* memory = last.data;
    std::optional<SourceFrame> frame = source.Next(last);
    ASSERT_TRUE(frame.has_value()) << i;
    EXPECT_EQ(frame->item.index, i);
    EXPECT_NEAR(frame->item.seconds.value_or(-1), i / 25.0, 1e-9);
    EXPECT_TRUE(SameImage(frame->image, decoded[i])) << i;
    if (memory != nullptr) {
      EXPECT_EQ(frame->image.data, memory) << i;
    }
    // Shares the frame's pixels, which the next call overwrites; this is why each frame is
    // compared before the loop goes round.
    last = frame->image;
  }
  EXPECT_FALSE(source.Next(last).has_value());
}

TEST_F(FrameSourceTest, SingleFrameFileIsASourceOfOneItem) {
  const std::string path = Save("one.png", NumberedImage(4));
  // Run for both ways of opening, which must give the same kind of source for a single image.
  const auto check = [&](const FrameSource& source) {
    EXPECT_EQ(source.kind(), SourceKind::kFrameFile);
    EXPECT_EQ(source.ItemCount(), 1u);
    EXPECT_TRUE(SameImage(source.At(0).image, NumberedImage(4)));
    try {
      // Asking past the end throws, unlike Next, which returns nothing there.
      source.At(1);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": has 1 frame (0 to 0); frame 1 is past the end");
    }
  };
  check(FrameSource::OpenFrameFile(path));
  check(FrameSource::OpenSeries(path));
}

TEST_F(FrameSourceTest, VideoFramesComeInOrderWithTheirTimeAndOneCanBePicked) {
  std::vector<cv::Mat> decoded;
  const std::string path = WriteVideo("clip.avi", 12, &decoded);
  FrameSource source = FrameSource::OpenSeries(path);
  EXPECT_EQ(source.kind(), SourceKind::kVideo);
  // A video lists no files; its frames are known by count and index only.
  EXPECT_TRUE(source.files().empty());
  EXPECT_EQ(source.ItemCount(), 12u);
  // Below zero, so that the first frame's time of 0 counts as later.
  double previous = -1;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const std::optional<SourceFrame> frame = source.Next();
    ASSERT_TRUE(frame.has_value()) << i;
    EXPECT_EQ(frame->item.index, i);
    // All frames share one path, so the name adds the index to tell them apart.
    EXPECT_EQ(frame->item.name, path + "#" + std::to_string(i));
    EXPECT_EQ(frame->item.path, path);
    ASSERT_TRUE(frame->item.seconds.has_value());
    EXPECT_GT(*frame->item.seconds, previous);
    // The container's time of a 25 frames a second video.
    EXPECT_NEAR(*frame->item.seconds, i / 25.0, 1e-9);
    previous = *frame->item.seconds;
    EXPECT_TRUE(SameImage(frame->image, decoded[i])) << i;
  }
  EXPECT_FALSE(source.Next().has_value());

  // Each pick opens the video afresh; the indexes are out of order and take in the first frame and
  // the last.
  for (size_t index : {7u, 0u, 11u}) {
    const SourceFrame picked = FrameSource::OpenFrameFile(path).At(index);
    EXPECT_EQ(picked.item.index, index);
    EXPECT_NEAR(picked.item.seconds.value_or(-1), index / 25.0, 1e-9);
    EXPECT_TRUE(SameImage(picked.image, decoded[index])) << index;
  }
  try {
    // This source has already been read to its end, and At still answers from the count.
    source.At(12);
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": has 12 frames (0 to 11); frame 12 is past the end");
  }
}

// Cut short, a video still counts its frames in its header: the frames it
// holds come whole, the one the cut runs through fails as damaged rather
// than being handed on half decoded, then the one it stops at, with the
// problem, then nothing; a seek past the stop stops there too.
TEST_F(FrameSourceTest, AVideoThatStopsShortOfItsCountFailsTheFrameItStoppedAt) {
  std::vector<cv::Mat> decoded;
  const std::string whole = ReadFileBytes(WriteVideo("whole.avi", 12, &decoded));
  // The count stands in the header at the front, so half the file still claims 12 frames.
  const std::string path = Write("cut.avi", whole.substr(0, whole.size() / 2));
  FrameSource source = FrameSource::OpenSeries(path);
  EXPECT_EQ(source.ItemCount(), 12u);
  size_t index = 0;
  std::optional<SourceFrame> frame;
  // The assignment inside the condition keeps the frame that ended the loop, either the first with
  // a problem or none at all, for the checks that follow.
  while ((frame = source.Next()) && frame->problem.empty()) {
    EXPECT_EQ(frame->item.index, index);
    EXPECT_TRUE(SameImage(frame->image, decoded[index])) << index;
    ++index;
  }
  ASSERT_TRUE(frame.has_value());
  // Makes sure the cut left at least one whole frame, or the loop would have compared nothing.
  EXPECT_GT(index, 0u);
  EXPECT_EQ(frame->item.index, index);
  // A damaged frame does not end the source: it takes up its index, and the next call goes on to
  // the one after it.
  EXPECT_FALSE(frame->stopped);
  EXPECT_TRUE(frame->image.empty());
  EXPECT_EQ(frame->problem, path + "#" + std::to_string(index) +
                                ": the decoder reports the frame damaged (cut short or corrupt)");
  frame = source.Next();
  ++index;
  ASSERT_TRUE(frame.has_value());
  // The stop must come before the claimed count, or the video would simply have ended.
  EXPECT_LT(index, 12u);
  EXPECT_EQ(frame->item.index, index);
  EXPECT_TRUE(frame->stopped);
  EXPECT_TRUE(frame->image.empty());
  EXPECT_EQ(frame->problem, path + ": stopped at frame " + std::to_string(index) +
                                " of 12: the frames from there on cannot be decoded (cut short or damaged?)");
  EXPECT_FALSE(source.Next().has_value());
  FrameSource later = FrameSource::OpenSeries(path);
  // The seek itself succeeds, although that frame cannot be reached; the stop shows only when Next
  // is called.
  ASSERT_TRUE(later.SeekTo(index + 1));
  const std::optional<SourceFrame> past = later.Next();
  ASSERT_TRUE(past.has_value());
  EXPECT_TRUE(past->stopped);
  try {
    // At has a single frame to give, so it throws where Next would report a problem.
    FrameSource::OpenFrameFile(path).At(index);
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ": frame " + std::to_string(index) + " cannot be decoded (the container counts 12)");
  }
}

TEST_F(FrameSourceTest, SeveralThreadsReadOneSourceEachItemOnce) {
  std::vector<cv::Mat> decoded;
  const std::string video = WriteVideo("clip.avi", 20, &decoded);
  // The names have no padding, and natural order puts f2 before f10, so the index in the folder
  // equals the image's number. In byte order f10 would stand at index 2.
  for (int i = 0; i < 20; ++i) Save("frames/f" + std::to_string(i) + ".png", NumberedImage(i));
  for (const std::string& named : {video, Path("frames")}) {
    SCOPED_TRACE(named);
    FrameSource source = FrameSource::OpenSeries(named);
    const std::map<size_t, SourceFrame> frames = DrainOnThreads(source, 4);
    ASSERT_EQ(frames.size(), 20u);
    for (const auto& [index, frame] : frames) {
      EXPECT_TRUE(frame.problem.empty()) << frame.problem;
      // One branch is a stored image and the other a temporary, so the expression makes a
      // temporary whose life the reference extends to the end of the loop body.
      const cv::Mat& want = named == video ? decoded[index] : NumberedImage(static_cast<int>(index));
      EXPECT_TRUE(SameImage(frame.image, want)) << index;
    }
    // Twenty different indexes with 19 as the greatest can only be 0 to 19, so no item was left
    // out.
    EXPECT_EQ(frames.rbegin()->first, 19u);
  }
}

// Seeking lands on a keyframe before the frame and decodes on, so a frame
// has the same index, time and pixels however it is reached (and the codec
// is named as the lossy codec warning knows it): codecs with
// keyframes far apart and frames reordered, containers of each kind, and a
// bare H.264 stream, which has no times to seek by and is read on from its
// start instead.
TEST_F(FrameSourceTest, AFrameIsTheSameWhetherReachedByASeekOrByReadingOn) {
  // The numbers run from 100 to 129 to match -start_number below; frame i of each video is made
  // from image i.
  for (int i = 0; i < 30; ++i) Save("in/f" + std::to_string(100 + i) + ".png", NumberedImage(i, {160, 120}));
  const std::string input = "-framerate 25 -start_number 100 -i in/f%d.png ";
  const struct {
    std::string name;
    std::string encoding;
    // Whether the source can seek by time. SeekTo has to work either way, by reading on from the
    // start where it cannot.
    bool seeks;
    std::string codec;  // as the lossy codec warning names it
  } kCases[] = {
      {"mjpg.avi", "-c:v mjpeg", true, "MJPG"},
      {"h264.mp4", "-c:v libx264 -g 7 -bf 2 -pix_fmt yuv420p", true, "avc1"},
      {"h264.ts", "-c:v libx264 -g 7 -bf 2 -pix_fmt yuv420p", true, "H264"},
      {"ffv1.mkv", "-c:v ffv1 -g 5 -pix_fmt gray", true, "FFV1"},
      {"mpeg2.mpg", "-c:v mpeg2video -g 6", true, "MPG2"},
      {"bare.mp4", "-c:v libx264 -g 7 -f h264", false, "H264"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // The encoding comes before the output name, so -f h264 overrides what .mp4 would suggest and
    // bare.mp4 holds a plain stream.
    Ffmpeg(input + test.encoding + " " + test.name);
    const std::string path = Path(test.name);
    // The reference for each seek: the same file read from its start, so losses in the encoding do
    // not matter.
    const std::vector<SourceFrame> readOn = ReadOn(path);
    ASSERT_EQ(readOn.size(), 30u);
    EXPECT_EQ(FrameSource::OpenSeries(path).VideoSeeks(), test.seeks);
    EXPECT_EQ(FrameSource::OpenSeries(path).VideoCodec(), test.codec);
    // FFV1 is the one lossless codec in the table, so it alone must get an empty name.
    EXPECT_EQ(LossyCodecName(test.codec).empty(), test.codec == "FFV1");
    // Jumps out of order, with the first and last frames among them. Each starts from a newly
    // opened source, so none profits from what was decoded before.
    for (size_t index : {13u, 0u, 29u, 8u, 21u}) {
      const SourceFrame& want = readOn[index];
      ASSERT_TRUE(want.problem.empty()) << want.problem;
      FrameSource sought = FrameSource::OpenSeries(path);
      ASSERT_TRUE(sought.SeekTo(index));
      const std::optional<SourceFrame> frame = sought.Next();
      ASSERT_TRUE(frame.has_value()) << index;
      EXPECT_EQ(frame->item.index, index);
      // The optional times are compared whole, so a stream without times must lack them on both
      // ways.
      EXPECT_EQ(frame->item.seconds, want.item.seconds) << index;
      EXPECT_TRUE(SameImage(frame->image, want.image)) << index;
      // (At refuses frames past the container's count, which an MPEG
      // program stream estimates short.)
      if (index < sought.ItemCount()) {
        EXPECT_TRUE(SameImage(FrameSource::OpenFrameFile(path).At(index).image, want.image)) << index;
      }
      // Where a seek lands, reading goes on as from the start.
      if (index + 1 < readOn.size()) {
        const std::optional<SourceFrame> after = sought.Next();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->item.index, index + 1);
        EXPECT_TRUE(SameImage(after->image, readOn[index + 1].image)) << index;
      }
    }
  }
}

// A frame of another size than the first is failed with both sizes, never
// read at the first one's; the frames around it are read as they are.
TEST_F(FrameSourceTest, AVideoFrameOfAnotherSizeFailsAloneNamingBothSizes) {
  std::vector<cv::Mat> large;
  std::vector<cv::Mat> small;
  WriteVideo("large.avi", 3, &large);
  WriteVideo("small.avi", 2, &small, {80, 60});
  // The names are relative to the list, which lies in the same folder as the videos.
  Write("parts.txt", "file 'large.avi'\nfile 'small.avi'\nfile 'large.avi'\n");
  // -c copy joins the streams without encoding them again, so each part keeps its own size and
  // decodes to the pixels gathered above.
  Ffmpeg("-f concat -safe 0 -i parts.txt -c copy sizes.mkv");
  const std::string path = Path("sizes.mkv");
  const std::vector<SourceFrame> frames = ReadOn(path);
  // 3 large, 2 small and 3 large frames, so the small ones have indexes 3 and 4.
  ASSERT_EQ(frames.size(), 8u);
  for (size_t index = 0; index < frames.size(); ++index) {
    const SourceFrame& frame = frames[index];
    EXPECT_EQ(frame.item.index, index);
    // A wrong size is the fault of one frame and must not end the video.
    EXPECT_FALSE(frame.stopped);
    if (index == 3 || index == 4) {
      EXPECT_TRUE(frame.image.empty()) << index;
      EXPECT_EQ(frame.problem, path + "#" + std::to_string(index) +
                                   ": is 80 x 60 where the video's first frame is 160 x 120; every frame of a "
                                   "video must have the first one's size");
    } else {
      EXPECT_EQ(frame.problem, "") << index;
      // The third part repeats the first: indexes 5, 6 and 7 are large frames 0, 1 and 2.
      EXPECT_TRUE(SameImage(frame.image, large[index < 3 ? index : index - 5])) << index;
    }
  }
  // Reached by a seek, the frame is measured against the video's first too.
  FrameSource sought = FrameSource::OpenSeries(path);
  ASSERT_TRUE(sought.SeekTo(4));
  // This source never handed out frame 0, and yet the message must quote its size.
  EXPECT_EQ(sought.Next()->problem, frames[4].problem);
  // Played as if live, the video goes on past the failed frames.
  LiveSourceOptions options;
  // Asks for each frame in turn, which the comparison by index below relies on.
  options.everyFrame = true;
  const std::unique_ptr<LiveSource> played = MakeLiveSource(path, options);
  played->Open();
  // One object serves every read, so a failed frame has to clear the image that the frame before
  // left in it.
  CapturedFrame captured;
  for (const SourceFrame& frame : frames) {
    // A failed frame still counts as a frame read; its fault is in the problem text, not in the
    // result.
    ASSERT_EQ(played->Read(captured), ReadResult::kFrame) << frame.item.index;
    EXPECT_EQ(captured.item.index, frame.item.index);
    EXPECT_EQ(captured.problem, frame.problem);
    EXPECT_TRUE(frame.image.empty() ? captured.image.empty() : SameImage(captured.image, frame.image))
        << frame.item.index;
  }
  EXPECT_EQ(played->Read(captured), ReadResult::kEnded);
}

}  // namespace
