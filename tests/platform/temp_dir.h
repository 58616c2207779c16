// A fresh temporary folder per test, removed with everything in it afterwards.
#ifndef ETOVASK_TESTS_PLATFORM_TEMP_DIR_H_
#define ETOVASK_TESTS_PLATFORM_TEMP_DIR_H_

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/etovask-test-XXXXXX";
    // mkdtemp writes the folder's final name over the X's, so path_ is copied only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder twice.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif  // ETOVASK_TESTS_PLATFORM_TEMP_DIR_H_
