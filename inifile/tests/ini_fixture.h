// A fresh folder per test holding the INI file under test, with helpers to
// write, read and query it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "ini_file.h"

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "inifile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "nvram.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_file(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string read_file() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The value ini_readvalue finds, or nullopt when it reports the key missing.
  std::optional<std::string> get(const char* section, const char* key, int size = 8192) const {
    std::string buf(static_cast<std::size_t>(size), 'X');
    const int length = ini_readvalue(section, key, buf.data(), size, path_.c_str());
    if (length < 0) {
      EXPECT_EQ(buf[0], '\0');
      return std::nullopt;
    }
    EXPECT_EQ(buf[static_cast<std::size_t>(length)], '\0');
    return buf.substr(0, static_cast<std::size_t>(length));
  }
  std::optional<std::string> section(const char* name, int size = 8192) const {
    std::string buf(static_cast<std::size_t>(size), 'X');
    const int length = ini_readsection(name, buf.data(), size, path_.c_str());
    if (length < 0) {
      EXPECT_EQ(buf[0], '\0');
      return std::nullopt;
    }
    EXPECT_EQ(buf[static_cast<std::size_t>(length)], '\0');
    return buf.substr(0, static_cast<std::size_t>(length));
  }
  // The names in the folder other than the INI file and its lock file:
  // left-over new files.
  std::string stray_files() const {
    std::ostringstream names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "nvram.ini" && entry.path().filename() != ".nvram.ini.lock") {
        names << entry.path().filename().string() << ' ';
      }
    }
    return names.str();
  }

  std::filesystem::path dir_;
  std::string path_;
};
