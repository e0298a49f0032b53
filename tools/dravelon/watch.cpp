/*
 * Runs a live watch from its options to its exit code. RunWatch checks the options, opens the
 * session, the results file and the server in that order, then stays in session.Run while a second
 * thread waits for a stop signal. Afterwards it saves the best frames, prints the summary and, if
 * asked, keeps the page up until a signal. An OutputError while appending or saving is kept as
 * text, so that the summary is still printed before the exit code reports it.
 */
#include "dravelon/watch.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <iostream>
#include <regex>
#include <thread>

#include "dravelon/errors.h"
#include "outputs/output_file.h"
#include "dravelon/stop.h"
#include "dravelon/watch_server.h"
#include "dravelon/watch_state.h"
#include "frames/live_session.h"

namespace dravelon::tool {

namespace {

// Rounds to the decimals given, so 5.12341 becomes "5.1234". snprintf cuts a number too long for
// the buffer instead of writing past it.
std::string Fixed(double value, int decimals = 4) {
  if (std::isnan(value)) return "not a number";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "eye 1: in focus (strong edge), edge 5.1234, texture 25.0000, second opinion 1.2345, sharper"
std::string EyeLine(const LiveSession& session, const LiveResult& result, int slot) {
  std::string line = "eye " + std::to_string(slot + 1) + ": ";
  const std::vector<LiveEye> eyes = LiveEyes(result.entry);
  for (size_t i = 0; i < eyes.size() && i < result.slots.size(); ++i) {
    // Eyes are matched by their slot, not by their position in the frame. With slots {1}, the one
    // judged eye is printed as "eye 2", and "eye 1" falls through to "no eye".
    if (result.slots[i] != slot) continue;
    line += VerdictText(result.entry, i) + ", edge " + Fixed(eyes[i].edgeSharpness) + ", texture " +
            Fixed(eyes[i].textureEnergy) + ", second opinion " + Fixed(eyes[i].secondOpinion);
    const std::string trend = session.Trend(slot);
    if (!trend.empty()) line += ", " + trend;
    if (const std::optional<LiveBest> best = session.Best(slot, false)) {
      line += "; best " + Fixed(best->eye.secondOpinion) + " at frame " + std::to_string(best->index);
    }
    return line;
  }
  // Reached when no eye of the frame has this slot. A failed frame without eyes shows its error
  // for both slots.
  return line + (result.entry.ok ? "no eye" : "FAILED: " + result.entry.error);
}

std::string BestText(const std::optional<LiveBest>& best) {
  if (!best) return "none";
  return "frame " + std::to_string(best->index) + " (" + best->name + "), second opinion " +
         Fixed(best->eye.secondOpinion) + ", edge " + Fixed(best->eye.edgeSharpness) + ", texture " +
         Fixed(best->eye.textureEnergy) + (best->eye.inFocus ? ", in focus" : "");
}

}  // namespace

// The whole text must match, so "640x480" gives 640 by 480, while "0x480" or a trailing space
// throws. Each side is limited to five digits, 1 to 99999, which std::stoi can hold.
cv::Size ParseSize(const std::string& option, const std::string& text) {
  static const std::regex kSize("([1-9][0-9]{0,4})x([1-9][0-9]{0,4})");
  std::smatch match;
  if (!std::regex_match(text, match, kSize)) throw InputError(option + " " + text + ": give WIDTHxHEIGHT, as 1280x960");
  return cv::Size(std::stoi(match[1]), std::stoi(match[2]));
}

int RunWatch(const WatchOptions& options, std::ostream& out) {
  if (!options.results.empty() && LowerExtension(options.results) != ".jsonl") {
    throw InputError("--results " + options.results + ": watch writes JSON Lines; the name must end in .jsonl");
  }
  if (!options.results.empty()) {
    CheckOutputFile(options.results);
    // A video played as if live, or raw frames from a file.
    RefuseOutputThatIsInput("--results", options.results, {options.source});
  }
  if (!options.out.empty()) {
    CheckOutputDirectory(options.out);
    // Frames saved into a watched folder would be taken for new frames, and
    // could replace ones already there.
    std::error_code error;
    // The overloads with an error code return false instead of throwing, so a source that is no
    // folder, such as a camera or a URL, passes. equivalent compares the folders themselves, so
    // another spelling or a symbolic link to the same one is caught.
    if (std::filesystem::is_directory(options.source, error) &&
        std::filesystem::equivalent(options.source, options.out, error)) {
      throw InputError("--out " + options.out + ": it is the folder this run watches; saved frames would be taken " +
                       "for new ones (give another folder)");
    }
  }
  if (options.raw && options.source != "-") throw InputError("--raw is for frames on standard input (source -)");

  LiveSourceOptions sourceOptions;
  sourceOptions.cameraSize = options.cameraSize;
  sourceOptions.fps = options.fps;
  sourceOptions.raw = options.raw;
  sourceOptions.everyFrame = options.everyFrame;
  LiveSettings settings;
  settings.fit = options.fit;
  // Declared before the server and the stop thread, which both use it by reference, so it outlives
  // them.
  LiveSession session(MakeLiveSource(options.source, sourceOptions), settings);
  session.Open();

  std::optional<AppendedFile> results;
  if (!options.results.empty()) results.emplace(options.results);

  WatchServerOptions serverOptions;
  serverOptions.listen = options.listen;
  serverOptions.port = options.port;
  serverOptions.token = MakeWatchToken();
  serverOptions.out = options.out;
  WatchServer server(session, serverOptions);
  server.Start();
  // Compared as text: any other spelling gets the warning, even another loopback address such as
  // 127.0.0.2.
  if (options.listen != "127.0.0.1" && options.listen != "::1" && options.listen != "localhost") {
    std::cerr << "dravelon: listening on " << options.listen
              << ", not only this machine: anyone who can reach it and has the URL sees the camera\n";
  }
  std::cerr << "dravelon: watching " << session.Describe() << "; open the page at\n    " << server.Url() << "\n"
            << std::flush;

  // Turns a stop signal into session.Stop(), looking every 50 ms. `done` is the other way out, for
  // when the source ends by itself and no signal comes.
  std::atomic<bool> done{false};
  std::thread stopWatcher([&] {
    while (!done) {
      if (StopSignal() != 0) {
        session.Stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const bool terminal = options.text && isatty(STDOUT_FILENO);
  bool linesShown = false;
  // Takes exactly two lines. From the second call on, the cursor first goes up two rows to
  // overwrite the last pair; each row is cleared before it is written, so a shorter line leaves no
  // remains.
  const auto showInPlace = [&](const std::vector<std::string>& lines) {
    out << (linesShown ? "\x1b[2A" : "") << "\r\x1b[K" << lines[0] << "\n\r\x1b[K" << lines[1] << "\n" << std::flush;
    linesShown = true;
  };
  std::vector<std::string> passedOver;
  // Set one second back, so the first frame is shown at once and not held by the 100 ms limit.
  auto lastShown = LiveClock::now() - std::chrono::seconds(1);
  std::string resultsProblem;
  session.Run([&](const LiveResult& result) {
    // After the first failed append nothing more is written to the results, but judging goes on;
    // the problem decides the exit code at the end.
    if (results && resultsProblem.empty()) {
      try {
        results->Append(LiveResultLine(result));
      } catch (const OutputError& e) {
        resultsProblem = e.what();
      }
    }
    if (!options.text) return;
    if (terminal) {
      // Updated in place, ten times a second at most; the last lines
      // passed over are shown at the end.
      const auto now = LiveClock::now();
      if (now - lastShown < std::chrono::milliseconds(100)) {
        // Keeps the finished text, not the result, because EyeLine also reads the session's trend
        // and best, which may change with later frames.
        passedOver = {EyeLine(session, result, 0), EyeLine(session, result, 1)};
        return;
      }
      lastShown = now;
      passedOver.clear();
      showInPlace({EyeLine(session, result, 0), EyeLine(session, result, 1)});
    } else {
      out << "frame " << result.entry.item.index << "  " << EyeLine(session, result, 0) << "\n"
          << "frame " << result.entry.item.index << "  " << EyeLine(session, result, 1) << "\n";
    }
  });
  if (!passedOver.empty()) showInPlace(passedOver);
  // Must be set before the join: without a signal the thread would otherwise loop on and the join
  // would never return.
  done = true;
  stopWatcher.join();
  const LiveCounts counts = session.Counts();
  std::vector<std::string> saved;
  std::string saveProblem;
  if (!options.out.empty()) {
    try {
      saved = SaveBestFrames(session, options.out);
    } catch (const OutputError& e) {
      saveProblem = e.what();
    }
  }
  out << session.Describe() << ": " << counts.judged << " frames judged, " << counts.dropped << " dropped, "
      << counts.failed << " failed, " << counts.inFocus << " with an eye in focus\n";
  for (int eye = 0; eye < 2; ++eye) {
    out << "eye " << eye + 1 << " best: " << BestText(session.Best(eye, false)) << "\n";
    out << "eye " << eye + 1 << " best in focus: " << BestText(session.Best(eye, true)) << "\n";
  }
  for (const std::string& file : saved) out << "saved: " << file << "\n";
  if (results) out << "results: " << options.results << "\n";
  out << std::flush;
  // The page goes on showing the end.
  while (options.keepServing && StopSignal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();

  // The order sets which outcome wins: an output problem, then failed frames, then the focus
  // verdict. One failed frame in 500 thus gives kExitBadInput even if an eye was in focus. If both
  // saving and appending failed, just the saving problem is printed.
  if (!saveProblem.empty() || !resultsProblem.empty()) {
    std::cerr << "dravelon: " << (saveProblem.empty() ? resultsProblem : saveProblem) << "\n";
    return kExitOutputFailed;
  }
  if (counts.failed > 0) {
    std::cerr << "dravelon: " << counts.failed << " of " << counts.judged << " frames failed\n";
    return kExitBadInput;
  }
  return counts.inFocus > 0 ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace dravelon::tool
