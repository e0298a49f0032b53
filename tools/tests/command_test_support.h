// What the tests of the dravelon command share: the command run as a
// program on files made in a folder of each test's own, and the frames,
// circles and library calls they are checked against.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <clocale>
#include <cwchar>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravelon.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"
#include "frames/tests/temporary_folder.h"

extern char** environ;

namespace dravelon::command_testing {

namespace fs = std::filesystem;
using dravelon::EyeCircle;
using nlohmann::json;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const EyeCircle kLeftEye{420, 460, 36};
const EyeCircle kRightEye{860, 460, 36};

inline std::string EyeArg(const EyeCircle& c) {
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
}

inline cv::Mat Frame(double blur, std::vector<EyeCircle> eyes = {kLeftEye, kRightEye}) {
  dravelon::SyntheticFrameOptions options;
  options.eyes = std::move(eyes);
  options.blurSigma = blur;
  options.deadPixels = 4;
  return dravelon::MakeEyeFrame(options);
}

struct LibraryResult {
  int count;
  std::vector<unsigned char> window1;
  std::vector<unsigned char> window2;
};

inline LibraryResult CallDravelon(const cv::Mat& frame, const std::vector<EyeCircle>& eyes) {
  int32_t circles[6] = {};
  for (size_t i = 0; i < eyes.size(); ++i) {
    circles[3 * i] = eyes[i].x;
    circles[3 * i + 1] = eyes[i].y;
    circles[3 * i + 2] = eyes[i].r;
  }
  LibraryResult result{0, std::vector<unsigned char>(DRAVELON_WINDOW_BYTES),
                       std::vector<unsigned char>(DRAVELON_WINDOW_BYTES)};
  unsigned char* w1 = result.window1.data();
  unsigned char* w2 = result.window2.data();
  CV_Assert(frame.isContinuous());
  result.count = Dravelon(frame.data, circles, &w1, &w2);
  return result;
}

inline std::vector<unsigned char> GrayBytes(const fs::path& png) {
  const cv::Mat image = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(image.type(), CV_8UC1) << png;
  return std::vector<unsigned char>(image.datastart, image.dataend);
}

// How the command is started, where that differs from the usual.
struct Launch {
  fs::path workingDirectory;
  // A file to get the standard output instead of the captured one, or "-"
  // to start with the descriptor closed.
  std::string standardOutput;
  // Larger files fail with EFBIG, as on a full disk.
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

inline Launch InFolder(const fs::path& folder) {
  Launch launch;
  launch.workingDirectory = folder;
  return launch;
}

inline Launch WithStandardOutput(const std::string& file) {
  Launch launch;
  launch.standardOutput = file;
  return launch;
}

inline Launch WithFileSizeLimit(rlim_t bytes) {
  Launch launch;
  launch.fileSizeLimit = bytes;
  return launch;
}

class CommandTest : public dravelon::testing_support::TemporaryFolderTest {
 protected:
  // The command with stdin from /dev/null and its output captured.
  Outcome Command(const std::vector<std::string>& args, const Launch& launch = Launch()) {
    const pid_t pid = Start(args, launch);
    return pid > 0 ? Finish(pid) : Outcome();
  }

  // The command started, with stdin from /dev/null and its output going to
  // files that Finish reads; 0 if it could not be.
  pid_t Start(const std::vector<std::string>& args, const Launch& launch = Launch()) {
    const fs::path& workingDirectory = launch.workingDirectory;
    const std::string& standardOutput = launch.standardOutput;
    std::vector<std::string> argv = {DRAVELON_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const fs::path out = dir_ / ".stdout";
    const fs::path err = dir_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (standardOutput == "-") {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, standardOutput.empty() ? out.c_str() : standardOutput.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = 0;
    // The child inherits the limit, and SIGXFSZ ignored, so that writing
    // past it fails instead of killing.
    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    rlimit limited = usual;
    limited.rlim_cur = launch.fileSizeLimit;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    // SIGINT and SIGTERM as a terminal would give them, even if this test
    // runs with them ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    setrlimit(RLIMIT_FSIZE, &usual);
    std::signal(SIGXFSZ, previousHandler);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    return spawned == 0 ? pid : 0;
  }

  // Waits for the command Start started and collects what it printed.
  Outcome Finish(pid_t pid) {
    const fs::path out = dir_ / ".stdout";
    const fs::path err = dir_ / ".stderr";
    Outcome run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  json CheckJson(const fs::path& frame, const std::vector<EyeCircle>& eyes,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"check", frame.string(), "--json"};
    for (const EyeCircle& eye : eyes) {
      args.push_back("--eye");
      args.push_back(EyeArg(eye));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = Command(args);
    EXPECT_TRUE(run.err.empty()) << run.err;
    json document = json::parse(run.out);
    EXPECT_EQ(run.code, document.at("in_focus_count").get<int>() > 0 ? 0 : 1);
    return document;
  }

  fs::path SavePng(const cv::Mat& frame, const std::string& name) {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(cv::imwrite(path.string(), frame));
    return path;
  }

  // The command's verdicts and windows equal Dravelon's on the bytes of
  // the file the command read.
  void ExpectAgreesWithLibrary(const fs::path& frame, const std::vector<EyeCircle>& eyes) {
    const cv::Mat bytes = cv::imread(frame.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(bytes.type(), CV_8UC1);
    const LibraryResult library = CallDravelon(bytes, eyes);
    const fs::path windows = dir_ / ("windows-" + frame.stem().string());
    const json report = CheckJson(frame, eyes, {"--out", windows.string()});
    ASSERT_EQ(report.at("in_focus_count").get<int>(), library.count);
    ASSERT_EQ(report.at("eyes").size(), eyes.size());
    // Dravelon packs the in-focus windows into its buffers in eye order.
    std::vector<const std::vector<unsigned char>*> buffers = {&library.window1, &library.window2};
    size_t next = 0;
    for (const json& eye : report.at("eyes")) {
      if (!eye.at("in_focus").get<bool>()) {
        EXPECT_TRUE(eye.at("window").is_null());
        continue;
      }
      EXPECT_EQ(GrayBytes(eye.at("window").get<std::string>()), *buffers[next++]);
    }
  }
};

class SweepTest : public CommandTest {
 protected:
  // Frames 0..5 blurred more and more, their circles in circles.csv.
  void MakeSeries() {
    fs::create_directory(dir_ / "frames");
    std::string csv = "file,x1,y1,r1,x2,y2,r2\n";
    const double blurs[] = {3, 0, 6, 1, 4, 2};
    for (int i = 0; i < 6; ++i) {
      const std::string name = "f" + std::to_string(i) + ".png";
      SavePng(Frame(blurs[i]), "frames/" + name);
      csv += "frames/" + name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
    }
    WriteFile(dir_ / "circles.csv", csv);
  }

  Outcome Sweep(std::vector<std::string> args) {
    args.insert(args.begin(), "sweep");
    return Command(args);
  }
};

// The fields of one CSV line; quoted fields may hold commas and doubled
// quotes.
inline std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

// Columns of display cells: a wide character takes two, a combining mark
// none, as a terminal shows them.
inline size_t DisplayWidth(const std::string& text) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t previous = uselocale(utf8);
  std::wstring wide(text.size(), L'\0');
  wide.resize(mbstowcs(wide.data(), text.c_str(), wide.size()));
  const int width = wcswidth(wide.c_str(), wide.size());
  uselocale(previous);
  freelocale(utf8);
  return static_cast<size_t>(width);
}

}  // namespace dravelon::command_testing
