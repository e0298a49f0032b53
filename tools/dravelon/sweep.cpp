#include "dravelon/sweep.h"

#include <csv.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "dravelon/errors.h"
#include "dravelon/frame_file.h"
#include "dravelon/output_file.h"
#include "dravelon/plot.h"
#include "dravelon/progress.h"
#include "dravelon/report.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

std::string Extension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Paths compare by their absolute, normalised form.
std::string Key(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

fs::path Resolve(const fs::path& base, const std::string& file) {
  const fs::path path(file);
  return path.is_absolute() ? path : base / path;
}

std::vector<std::string> FramesInFolder(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && HasFrameExtension(entry.path().string())) {
      files.push_back(entry.path().string());
    }
  }
  if (error) throw InputError(folder.string() + ": cannot list the folder: " + error.message());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> FramesInList(const fs::path& list) {
  std::ifstream in(list);
  if (!in) throw InputError(list.string() + ": cannot be read");
  std::vector<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    files.push_back(Resolve(list.parent_path(), line.substr(first)).string());
  }
  return files;
}

FrameTask TaskFromRow(const CircleRow& row, const fs::path& csvFolder, const std::string& csv) {
  FrameTask task;
  task.name = row.file.empty() ? csv + " line " + std::to_string(row.line) : row.file;
  task.path = Resolve(csvFolder, row.file).string();
  task.eyes = row.eyes;
  if (!row.problem.empty()) task.problem = csv + " line " + std::to_string(row.line) + ": " + row.problem;
  return task;
}

// Shortest text that reads back as the same double.
std::string ExactNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string CsvQuoted(const std::string& field) {
  std::string quoted(field.size() * 2 + 2, '\0');
  quoted.resize(csv_write(quoted.data(), quoted.size(), field.data(), field.size()));
  return quoted;
}

int ExitCodeOf(const std::vector<SweepEntry>& entries) {
  if (std::any_of(entries.begin(), entries.end(), [](const SweepEntry& e) { return !e.ok; })) {
    return kExitBadInput;
  }
  const bool anyInFocus = std::any_of(entries.begin(), entries.end(), [](const SweepEntry& e) {
    return e.report.InFocusCount() > 0;
  });
  return anyInFocus ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

void PrintText(std::ostream& out, const std::vector<SweepEntry>& entries, int top) {
  size_t width = 4;
  for (const SweepEntry& e : entries) width = std::max(width, e.name.size());
  for (const SweepEntry& e : entries) {
    out << (e.index < 10 ? "   " : e.index < 100 ? "  " : e.index < 1000 ? " " : "") << e.index
        << "  " << e.name << std::string(width - e.name.size() + 2, ' ');
    if (!e.ok) {
      out << "FAILED\n";
      continue;
    }
    for (size_t i = 0; i < e.report.eyes.size(); ++i) {
      const EyeReport& eye = e.report.eyes[i];
      out << (i ? " | " : "") << "eye " << i + 1 << ": " << (eye.inFocus ? "in focus" : "not in focus")
          << " (" << RuleText(eye.rule) << "), edge " << FormatMeasure(eye.measures.edgeSharpness)
          << ", texture " << FormatMeasure(eye.measures.textureEnergy);
    }
    out << "\n";
  }
  const auto sharpest = SharpestFrames(entries, top);
  for (size_t eye = 0; eye < sharpest.size(); ++eye) {
    if (sharpest[eye].empty()) continue;
    out << "sharpest frames, eye " << eye + 1 << ":";
    for (const size_t index : sharpest[eye]) {
      const EyeReport& report = entries[index].report.eyes[eye];
      out << "  " << index << " " << entries[index].name << " (edge "
          << FormatMeasure(report.measures.edgeSharpness) << (report.inFocus ? ", in focus)" : ")");
    }
    out << "\n";
  }
  const size_t failed = std::count_if(entries.begin(), entries.end(), [](const SweepEntry& e) { return !e.ok; });
  out << entries.size() << " frames, " << failed << " failed\n";
  if (failed) {
    out << "failures:\n";
    for (const SweepEntry& e : entries) {
      if (!e.ok) out << "  " << e.error << "\n";
    }
  }
}

}  // namespace

std::vector<FrameTask> ListFrames(const SweepOptions& options) {
  const std::vector<CircleRow> rows = ReadCircleCsv(options.circles);
  const fs::path csvFolder = fs::path(options.circles).parent_path();
  std::vector<FrameTask> tasks;
  if (options.source.empty()) {
    for (const CircleRow& row : rows) tasks.push_back(TaskFromRow(row, csvFolder, options.circles));
    return tasks;
  }

  std::error_code error;
  const fs::path source(options.source);
  if (!fs::exists(source, error)) throw InputError(options.source + ": no such folder or list file");
  const std::vector<std::string> files =
      fs::is_directory(source, error) ? FramesInFolder(source) : FramesInList(source);

  // A CSV row names its frame by a path from the CSV's folder, or by its
  // file name alone.
  std::map<std::string, const CircleRow*> byPath;
  std::map<std::string, std::vector<const CircleRow*>> byName;
  for (const CircleRow& row : rows) {
    if (row.file.empty()) continue;
    byPath.emplace(Key(Resolve(csvFolder, row.file)), &row);
    if (fs::path(row.file).filename() == fs::path(row.file)) byName[row.file].push_back(&row);
  }
  for (const CircleRow& row : rows) {
    if (row.file.empty()) tasks.push_back(TaskFromRow(row, csvFolder, options.circles));
  }
  for (const std::string& file : files) {
    const auto path = byPath.find(Key(file));
    const auto name = byName.find(fs::path(file).filename().string());
    const CircleRow* row = path != byPath.end() ? path->second
                           : name != byName.end() && name->second.size() == 1 ? name->second[0]
                                                                               : nullptr;
    FrameTask task;
    task.name = file;
    task.path = file;
    if (row == nullptr) {
      task.problem = file + ": " + options.circles +
                     (name != byName.end() ? " names it more than once" : " has no circles for it");
    } else {
      task.eyes = row->eyes;
      if (!row->problem.empty()) {
        task.problem = options.circles + " line " + std::to_string(row->line) + ": " + row->problem;
      }
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

std::vector<SweepEntry> SweepFrames(const std::vector<FrameTask>& tasks, unsigned jobs) {
  std::vector<SweepEntry> entries(tasks.size());
  ProgressBar progress(tasks.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < tasks.size(); i = next++) {
      const FrameTask& task = tasks[i];
      SweepEntry& entry = entries[i];
      entry.index = i;
      entry.name = task.name;
      try {
        if (!task.problem.empty()) throw InputError(task.problem);
        entry.report = AssessInDetail(LoadFrame(task.path), task.eyes);
        for (EyeReport& eye : entry.report.eyes) eye.window.release();
        entry.ok = true;
      } catch (const InputError& e) {
        entry.error = e.what();
        // Messages about an eye do not say which frame it was in.
        if (entry.error.rfind("eye ", 0) == 0) entry.error = task.name + ": " + entry.error;
      } catch (const std::exception& e) {
        entry.error = task.name + ": " + e.what();
      }
      progress.Advance();
    }
  };
  const unsigned threads = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(tasks.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  progress.Finish();
  return entries;
}

std::vector<std::vector<size_t>> SharpestFrames(const std::vector<SweepEntry>& entries, int top) {
  std::vector<std::vector<size_t>> sharpest(2);
  for (size_t eye = 0; eye < sharpest.size(); ++eye) {
    std::vector<size_t>& ranked = sharpest[eye];
    for (const SweepEntry& e : entries) {
      if (e.ok && e.report.eyes.size() > eye &&
          !std::isnan(e.report.eyes[eye].measures.edgeSharpness)) {
        ranked.push_back(e.index);
      }
    }
    const auto measures = [&](size_t index) { return entries[index].report.eyes[eye].measures; };
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
      if (measures(a).edgeSharpness != measures(b).edgeSharpness) {
        return measures(a).edgeSharpness > measures(b).edgeSharpness;
      }
      return measures(a).textureEnergy > measures(b).textureEnergy;
    });
    if (ranked.size() > static_cast<size_t>(std::max(0, top))) ranked.resize(std::max(0, top));
  }
  return sharpest;
}

nlohmann::json SweepJson(const std::vector<SweepEntry>& entries, int top) {
  nlohmann::json frames = nlohmann::json::array();
  nlohmann::json failures = nlohmann::json::array();
  for (const SweepEntry& e : entries) {
    nlohmann::json frame = {{"index", e.index}, {"frame", e.name}, {"ok", e.ok}};
    if (e.ok) {
      frame["darkLevel"] = e.report.darkLevel;
      frame["inFocusCount"] = e.report.InFocusCount();
      nlohmann::json eyes = nlohmann::json::array();
      for (size_t i = 0; i < e.report.eyes.size(); ++i) {
        eyes.push_back(EyeJson(e.report.eyes[i], static_cast<int>(i) + 1));
      }
      frame["eyes"] = eyes;
    } else {
      frame["error"] = e.error;
      failures.push_back({{"index", e.index}, {"frame", e.name}, {"error", e.error}});
    }
    frames.push_back(std::move(frame));
  }
  nlohmann::json sharpest = nlohmann::json::object();
  const auto ranked = SharpestFrames(entries, top);
  for (size_t eye = 0; eye < ranked.size(); ++eye) {
    nlohmann::json list = nlohmann::json::array();
    for (const size_t index : ranked[eye]) {
      const EyeReport& report = entries[index].report.eyes[eye];
      list.push_back({{"index", index},
                      {"frame", entries[index].name},
                      {"edgeSharpness", JsonNumber(report.measures.edgeSharpness)},
                      {"textureEnergy", JsonNumber(report.measures.textureEnergy)},
                      {"inFocus", report.inFocus}});
    }
    sharpest["eye" + std::to_string(eye + 1)] = list;
  }
  return {{"frames", frames}, {"sharpest", sharpest}, {"failures", failures}};
}

std::string SweepCsv(const std::vector<SweepEntry>& entries) {
  std::string csv =
      "index,frame,eye,x,y,r,in_focus,rule,edge_sharpness,texture_energy,dark_level,flat_rays,error\n";
  for (const SweepEntry& e : entries) {
    const std::string lead = std::to_string(e.index) + "," + CsvQuoted(e.name) + ",";
    if (!e.ok) {
      csv += lead + ",,,,,,,,,," + CsvQuoted(e.error) + "\n";
      continue;
    }
    for (size_t i = 0; i < e.report.eyes.size(); ++i) {
      const EyeReport& eye = e.report.eyes[i];
      std::string flat;
      for (const int ray : eye.flatRays) flat += (flat.empty() ? "" : " ") + std::to_string(ray);
      csv += lead + std::to_string(i + 1) + "," + std::to_string(eye.circle.x) + "," +
             std::to_string(eye.circle.y) + "," + std::to_string(eye.circle.r) + "," +
             (eye.inFocus ? "1" : "0") + "," + RuleKey(eye.rule) + "," +
             ExactNumber(eye.measures.edgeSharpness) + "," + ExactNumber(eye.measures.textureEnergy) +
             "," + std::to_string(e.report.darkLevel) + "," + flat + ",\n";
    }
  }
  return csv;
}

int RunSweep(const SweepOptions& options, std::ostream& out) {
  const std::string resultsType = Extension(options.results);
  if (!options.results.empty() && resultsType != ".csv" && resultsType != ".json") {
    throw InputError("--results " + options.results + ": the name must end in .csv or .json");
  }
  if (!options.plot.empty() && Extension(options.plot) != ".png") {
    throw InputError("--plot " + options.plot + ": the plot is a PNG; the name must end in .png");
  }
  const std::vector<FrameTask> tasks = ListFrames(options);
  if (tasks.empty()) {
    throw InputError((options.source.empty() ? options.circles : options.source) + ": no frames to sweep");
  }
  const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<SweepEntry> entries = SweepFrames(tasks, jobs);

  if (!options.results.empty()) {
    WriteFileAtomically(options.results, resultsType == ".csv"
                                             ? SweepCsv(entries)
                                             : DumpJson(SweepJson(entries, options.top)));
  }
  if (!options.plot.empty()) WriteImageAtomically(options.plot, DrawSweepPlot(entries));

  if (options.json) {
    out << DumpJson(SweepJson(entries, options.top));
  } else {
    PrintText(out, entries, options.top);
    if (!options.results.empty()) out << "results: " << options.results << "\n";
    if (!options.plot.empty()) out << "plot: " << options.plot << "\n";
  }
  return ExitCodeOf(entries);
}

}  // namespace dravelon::tool
