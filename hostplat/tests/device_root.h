// A simulated device root for one test: a fresh folder (its name holds a blank
// and a quote, so a path that is not passed through untouched shows up) set as
// DEVICE_ROOT, removed again at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): one thread
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hostplat-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "device root's";
    std::filesystem::create_directories(root_);
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  }

  void TearDown() override {
    ::unsetenv("DEVICE_ROOT");  // NOLINT(concurrency-mt-unsafe)
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // The host path of a device path ("/etc/version.conf").
  [[nodiscard]] std::filesystem::path file(std::string_view device_path) const {
    return root_ / std::filesystem::path(device_path).relative_path();
  }

  void write(std::string_view device_path, std::string_view text) const {
    const auto target = file(device_path);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
  }

  [[nodiscard]] std::string read(std::string_view device_path) const {
    std::ifstream in(file(device_path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path base_;
  std::filesystem::path root_;
};
