/*
 * Turns rows of sweep values into the bytes of one of three formats and hands them to a sink.
 * ResultsFormatOf picks the format from a path, ResultsFileSink or DescriptorSink makes the sink,
 * and ResultsWriter needs its constructor, then the Adds, then one Finish, because the constructor
 * opens the text and Finish closes it. The sinks know nothing of formats; they differ only in
 * where a unit goes and in what Close does.
 */
#include "outputs/results_file.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outputs/json_text.h"
#include "outputs/output_file.h"
#include "frames/utf8.h"

namespace dravelon::outputs {

namespace {

class AppendedSink : public ByteSink {
 public:
  explicit AppendedSink(const std::string& path) : file_(path) {}
  void Write(std::string_view unit) override { file_.Append(unit); }

 private:
  AppendedFile file_;
};

class WholeFileSink : public ByteSink {
 public:
  explicit WholeFileSink(const std::string& path) : file_(path) {}
  void Write(std::string_view unit) override { file_.Write(unit); }
  // Commit is called nowhere else here, so a writer dropped before Finish does not commit its
  // document.
  void Close() override { file_.Commit(); }

 private:
  TemporaryFile file_;
};

class FdSink : public ByteSink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void Write(std::string_view unit) override {
    // write may take only part of a unit: of 10 bytes it may accept 4, and the next turn sends the
    // 6 from offset 4. A call broken by a signal (EINTR) leaves done as it is, so the same bytes
    // are tried again.
    for (size_t done = 0; done < unit.size();) {
      const ssize_t n = write(fd_, unit.data() + done, unit.size() - done);
      if (n < 0 && errno != EINTR) throw OutputError(name_ + ": cannot write: " + std::strerror(errno));
      if (n > 0) done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

std::optional<ResultsFormat> ResultsFormatOf(const std::string& path) {
  // Whichever of '.' and '/' comes last decides: in "dir.json/r" it is the slash, so the dot
  // belongs to a folder and there is no extension.
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".csv") return ResultsFormat::kCsv;
  if (extension == ".jsonl") return ResultsFormat::kJsonLines;
  if (extension == ".json") return ResultsFormat::kJsonDocument;
  return std::nullopt;
}

std::unique_ptr<ByteSink> ResultsFileSink(const std::string& path, ResultsFormat format) {
  if (format == ResultsFormat::kJsonDocument) return std::make_unique<WholeFileSink>(path);
  return std::make_unique<AppendedSink>(path);
}

std::unique_ptr<ByteSink> DescriptorSink(int fd, const std::string& name) { return std::make_unique<FdSink>(fd, name); }

nlohmann::ordered_json JsonRowObject(const std::vector<frames::SweepValue>& row) {
  const std::vector<frames::SweepColumn>& columns = frames::SweepColumns();
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  std::vector<std::pair<std::string, std::string>> hex;
  for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
    nlohmann::ordered_json& member = object[columns[i].name];
    std::visit(
        [&](const auto& value) {
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::monostate>) {
            member = nullptr;
          } else if constexpr (std::is_same_v<Value, double>) {
            member = JsonNumber<nlohmann::ordered_json>(value);
          } else {
            member = value;
            if constexpr (std::is_same_v<Value, std::string>) {
              if (!frames::IsUtf8(value)) hex.emplace_back(std::string(columns[i].name) + "_hex", frames::HexOf(value));
            }
          }
        },
        row[i]);
  }
  // Added after the loop because ordered_json keeps insertion order: the hex members follow the
  // columns and do not split them.
  for (const auto& [key, digits] : hex) object[key] = digits;
  return object;
}

std::string JsonRow(const std::vector<frames::SweepValue>& row) {
  // Without the replace handler dump throws on text that is not UTF-8. Line breaks inside strings
  // are escaped, so a row stays on one line.
  return JsonRowObject(row).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ResultsWriter::ResultsWriter(ResultsFormat format, std::unique_ptr<ByteSink> sink)
    : format_(format), sink_(std::move(sink)) {
  if (format_ == ResultsFormat::kCsv) sink_->Write(frames::CsvHeader());
  if (format_ == ResultsFormat::kJsonDocument) sink_->Write("{\n  \"rows\": [");
}

void ResultsWriter::Add(const std::vector<std::vector<frames::SweepValue>>& rows) {
  if (format_ == ResultsFormat::kCsv) {
    sink_->Write(frames::CsvRows(rows));
    return;
  }
  std::string lines;
  for (const std::vector<frames::SweepValue>& row : rows) {
    if (format_ == ResultsFormat::kJsonLines) {
      lines += JsonRow(row) + "\n";
    } else {
      // rows_ counts over all Adds, so only the document's first row goes without a comma, however
      // many batches the rows come in.
      lines += (rows_++ ? ",\n    " : "\n    ") + JsonRow(row);
    }
  }
  if (!lines.empty()) sink_->Write(lines);
}

void ResultsWriter::Finish(const std::vector<std::pair<std::string, std::string>>& members) {
  if (format_ == ResultsFormat::kJsonDocument) {
    // With no rows the bracket closes on the line that opened it, giving "rows": []. Keys and
    // texts go in unescaped, so each text must already be valid JSON.
    std::string closing = rows_ ? "\n  ]" : "]";
    for (const auto& [key, text] : members) closing += ",\n  \"" + key + "\": " + text;
    sink_->Write(closing + "\n}\n");
  }
  sink_->Close();
}

}  // namespace dravelon::outputs
