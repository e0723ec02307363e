// A scratch folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder. If it fails, path_ stays empty,
  // file() then gives "/" + name, and the destructor removes nothing.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovi-bridge-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes the text as the named file and returns that file's path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
