// Tests that write files get a folder of their own, removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace dravelon::testing_support {

class TemporaryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravelon-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // `bytes` into the file `name`, its folders made as needed; its path.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  // `image` encoded by the name's extension; its path.
  std::string Save(const std::string& name, const cv::Mat& image) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    EXPECT_TRUE(cv::imwrite(Path(name), image)) << name;
    return Path(name);
  }

  std::filesystem::path dir_;
};

}  // namespace dravelon::testing_support
