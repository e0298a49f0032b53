// Output files: never an input of the same run, new ones with the umask's
// mode, and what a killed run left removed by the next one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frames/tests/temporary_folder.h"
#include "outputs/output_file.h"

namespace dravelon::outputs {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing_support::TemporaryFolderTest {
 protected:
  // Lists the files whose names start with the temporary prefix for name: for "r.json" that is
  // ".r.json.tmp-". rfind with position 0 can match only at the start.
  std::vector<std::string> Leftovers(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind("." + name + ".tmp-", 0) == 0) found.push_back(file);
    }
    return found;
  }
};

// The hard link is the case that comparing paths, even resolved ones, would miss: only the file's
// identity ties it to c.csv. The input missing.csv does not exist, and must neither match nor
// cause a failure.
TEST_F(OutputFileTest, AnInputIsFoundByItsFileWhateverNameOrLinkLeadsToIt) {
  const std::string csv = Write("c.csv", "f.png,1,2,3\n");
  fs::create_symlink("c.csv", dir_ / "link.csv");
  fs::create_hard_link(dir_ / "c.csv", dir_ / "hard.csv");
  fs::create_directory(dir_ / "sub");
  const std::string other = Write("other.csv", "x");
  const struct {
    std::string output;
    bool written;
  } cases[] = {
      {csv, true},
      {Path("link.csv"), true},
      {Path("hard.csv"), true},
      {Path("sub/../c.csv"), true},
      {Path("new.csv"), false},
      {other, false},
  };
  for (const auto& c : cases) {
    const auto found = InputWrittenBy(c.output, {Path("missing.csv"), csv});
    EXPECT_EQ(found.has_value(), c.written) << c.output;
    if (found) {
      // The answer is the input's name as the caller gave it, not the output's.
      EXPECT_EQ(*found, csv);
    }
  }
}

TEST_F(OutputFileTest, ANewFileGetsTheUmasksModeAndAReplacedOneKeepsItsOwn) {
  // The umask belongs to the whole process, so it is put back as soon as both files exist. 0666
  // without the bits of 022 is the 0644 expected below; the kept file has 0640, so that a mode
  // taken from the umask would show.
  const mode_t previous = umask(022);
  WriteFileAtomically(Path("new.json"), "{}\n");
  AppendedFile appended(Path("new.csv"));
  umask(previous);
  EXPECT_EQ(fs::status(Path("new.json")).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(Path("new.csv")).permissions(), static_cast<fs::perms>(0644));
  Write("kept.json", "old");
  fs::permissions(Path("kept.json"), static_cast<fs::perms>(0640));
  WriteFileAtomically(Path("kept.json"), "new");
  EXPECT_EQ(fs::status(Path("kept.json")).permissions(), static_cast<fs::perms>(0640));
}

TEST_F(OutputFileTest, WhatAKilledRunLeftIsRemovedByTheNextAndARunningOnesIsKept) {
  const std::string results = Path("r.json");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGKILL cannot be caught, so the child runs no destructor and its temporary file stays
    // behind.
    auto* file = new TemporaryFile(results);
    file->Write("{\"rows\": [");
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Leftovers("r.json").size(), 1u);

  // A run still writing holds its file: the next one leaves it be.
  TemporaryFile running(results);
  running.Write("{}");
  WriteFileAtomically(results, "{}\n");
  // One is left: the dead child's file is gone, the writer's own was renamed into place, and
  // running still holds its file.
  EXPECT_EQ(Leftovers("r.json").size(), 1u) << "the running one's";
  running.Commit();
  EXPECT_TRUE(Leftovers("r.json").empty());
  // Only the same output's: another file's temporary name is not touched.
  Write(".other.json.tmp-abcdef", "");
  WriteFileAtomically(results, "{}\n");
  EXPECT_TRUE(fs::exists(Path(".other.json.tmp-abcdef")));
}

TEST_F(OutputFileTest, MessagesNameTheFileAsGivenNeverATemporaryName) {
  // The link leads to a device, and a rename over it would replace the link with a plain file; the
  // last check makes sure that it is still a link.
  fs::create_symlink("/dev/full", dir_ / "full.json");
  try {
    WriteFileAtomically(Path("full.json"), "{}");
    ADD_FAILURE() << "a device was written";
  } catch (const OutputError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind(Path("full.json") + ": cannot write: it is a character device", 0), 0u) << message;
    EXPECT_EQ(message.find(".tmp-"), std::string::npos) << message;
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "full.json"));
}

}  // namespace
}  // namespace dravelon::outputs
