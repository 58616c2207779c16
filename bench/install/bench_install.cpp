// The installer's two long lists: building the copy list from a setup.ini of 5,000 entries and
// deleting 5,000 installed files named by filelist.txt. Each CASE/ours runs the installer's code;
// CASE/reference makes the same system calls on the same files with nothing else, the floor the
// lists' reading can add to.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/copy_list.h"
#include "install/product_helpers.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 5000;

std::string Name(int i) { return "file" + std::to_string(i) + ".dat"; }

// A folder of its own for the whole run, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "bench-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::chmod(path_.c_str(), 0755);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const Scratch& Root() {
  static const Scratch root;
  return root;
}

// A medium of kEntries one-byte files with its setup.ini; made once.
std::string Medium() {
  static const std::string medium = [] {
    const std::string dir = Root().path() + "/medium/";
    fs::create_directories(dir);
    std::string ini = "[CLIENT]\r\nFileNum=" + std::to_string(kEntries) + "\r\n";
    for (int i = 1; i <= kEntries; ++i) {
      std::ofstream(dir + Name(i)) << 'x';
      ini += "SourceFileName" + std::to_string(i) + "=" + Name(i) + "\r\n";
      ini += "TargetFileName" + std::to_string(i) + "=" + Name(i) + "\r\n";
    }
    ini += "LANGUAGEPACK=0\r\n";
    std::ofstream(dir + "setup.ini") << ini;
    return dir;
  }();
  return medium;
}

void BuildCopyList_ours(benchmark::State& state) {
  const std::string medium = Medium();
  const std::string target = Root().path() + "/build-target/";
  for (auto _ : state) {
    install::CFileCopyList list;
    list.Init();
    const int32_t total = install::BuildCopyListByRole(&list, medium, target, install::kRoleClient);
    if (total != kEntries) state.SkipWithError("the list was not built");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BuildCopyList_ours)->Unit(benchmark::kMillisecond);

// What building the list must do for each entry: look at the source and at its target.
void BuildCopyList_reference(benchmark::State& state) {
  const std::string medium = Medium();
  const std::string target = Root().path() + "/build-target";
  ::mkdir(target.c_str(), 0755);
  for (auto _ : state) {
    const int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 1; i <= kEntries; ++i) {
      struct stat st {};
      const int fd = ::open((medium + Name(i)).c_str(), O_RDONLY | O_NONBLOCK);
      ::fstat(fd, &st);
      ::close(fd);
      benchmark::DoNotOptimize(::fstatat(dir, Name(i).c_str(), &st, AT_SYMLINK_NOFOLLOW));
    }
    ::close(dir);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BuildCopyList_reference)->Unit(benchmark::kMillisecond);

// An installed folder of kEntries files and the filelist.txt that names them.
void Install(const std::string& folder) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  std::string list = "[Installed Files]\r\nFileNum=" + std::to_string(kEntries + 1) + "\r\n";
  for (int i = 1; i <= kEntries; ++i) {
    std::ofstream(folder + Name(i)) << 'x';
    list += "FileName" + std::to_string(i) + "=" + Name(i) + "\r\n";
  }
  list += "FileName" + std::to_string(kEntries + 1) + "=filelist.txt\r\n";
  std::ofstream(folder + "filelist.txt") << list;
}

void DeleteInstalledFiles_ours(benchmark::State& state) {
  const std::string folder = Root().path() + "/installed/";
  for (auto _ : state) {
    state.PauseTiming();
    Install(folder);
    state.ResumeTiming();
    install::DeleteInstalledFiles(folder, "filelist.txt");
    if (fs::exists(folder)) state.SkipWithError("the folder was not removed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(DeleteInstalledFiles_ours)->Unit(benchmark::kMillisecond);

void DeleteInstalledFiles_reference(benchmark::State& state) {
  const std::string folder = Root().path() + "/installed/";
  for (auto _ : state) {
    state.PauseTiming();
    Install(folder);
    state.ResumeTiming();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 1; i <= kEntries; ++i) ::unlinkat(dir, Name(i).c_str(), 0);
    ::unlinkat(dir, "filelist.txt", 0);
    ::close(dir);
    ::rmdir(folder.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(DeleteInstalledFiles_reference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
