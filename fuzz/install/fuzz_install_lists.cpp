// The two lists the installer tools read from disk: setup.ini on the install medium (the copy
// list) and filelist.txt in the install folder (what the uninstaller deletes). The input is the
// setup.ini text, then a NUL, then the filelist.txt text. Everything happens below a private
// temporary folder that is rebuilt for every input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "install/copy_list.h"
#include "install/product_helpers.h"
#include "platform/messages.h"

namespace fs = std::filesystem;

namespace {

const std::string& Sandbox() {
  static const std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    platform::SetMessageSink([](const platform::MessageRequest&) { return platform::IDOK; });
    return pattern;
  }();
  return root;
}

void Write(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view setup_ini = input.substr(0, split);
  const std::string_view file_list = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const std::string root = Sandbox();
  const std::string medium = root + "/medium/";
  const std::string target = root + "/box/target/";
  std::error_code ec;
  fs::remove_all(root + "/box", ec);
  fs::create_directories(root + "/box", ec);
  Write(medium + "a", "abc");
  Write(medium + "language/platform/b", "de");
  fs::create_directories(medium + "sub", ec);
  Write(medium + "setup.ini", setup_ini);

  install::CFileCopier copier;
  if (copier.InitByRole(medium, target, 200, install::kRoleClient)) {
    for (int i = 0; i < 400 && copier.Step() == install::CFileCopier::kStepMore; ++i) {
    }
  }

  fs::create_directories(target, ec);
  Write(target + "x", "1");
  Write(target + "d/y", "2");
  Write(target + "filelist.txt", file_list);
  install::DeleteInstalledFiles(target, "filelist.txt");
  return 0;
}
