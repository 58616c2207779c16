// Shared pieces of the installer tests: a fresh folder per test that also holds the registry
// store and the lock folder, a recorder for message boxes, and a machine whose user, free space,
// host name and started programs are the test's to choose.
#ifndef ETOVASK_TESTS_INSTALL_INSTALL_FIXTURE_H_
#define ETOVASK_TESTS_INSTALL_INSTALL_FIXTURE_H_

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install/system_services.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/string_table.h"

namespace install_test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "etovask-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Deterministic contents of a given size, different per seed.
inline std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xff);
  return s;
}

// A machine for tests. Programs other than the restart are really started, so that the test of
// regsvr32 goes through the process runner; the restart is only recorded.
class FakeSystem : public install::SystemServices {
 public:
  uid_t EffectiveUid() override { return uid; }
  int RunAndWait(const std::vector<std::string>& argv, int* error) override {
    runs.push_back(argv);
    if (!argv.empty() && argv[0] == "/usr/bin/systemctl") {
      if (error != nullptr) *error = 0;
      return reboot_status;
    }
    return SystemServices::RunAndWait(argv, error);
  }
  int RunOpenedAndWait(int program, const std::vector<std::string>& argv, int* error) override {
    runs.push_back(argv);
    if (kill_at_run > 0 && runs.size() == kill_at_run) Die();
    const int status = SystemServices::RunOpenedAndWait(program, argv, error);
    if (status == 0 && registers_classes) RegisterAsTheControlWould(argv);
    return status;
  }
  // Told before each of setup's finishing steps: `fail_step` fails, and the process dies at
  // `kill_step` (only ever set in a forked child).
  bool BeforeFinishingStep(const std::string& step) override {
    steps.push_back(step);
    if (step == kill_step) Die();
    return step != fail_step;
  }
  bool FreeBytes(const std::string& path, uint64_t* out) override {
    free_queries.push_back(path);
    if (!free_readable) return false;
    *out = free_bytes;
    return true;
  }
  bool ChangeFolder(const std::string& folder) override {
    changed_to = folder;
    return true;
  }
  // `mount_point` stands for the root of a file system of its own: rmdir says EBUSY.
  int RemoveFolder(const std::string& folder) override {
    if (!kill_at_remove.empty() && folder == kill_at_remove) Die();
    if (!mount_point.empty() && folder == mount_point) return EBUSY;
    return SystemServices::RemoveFolder(folder);
  }
  std::string TempFolder() override { return temp_folder; }
  std::string ComputerName() override { return computer_name; }
  int ScreenDepth() override { return depth; }
  int ScreenWidth() override { return width; }
  int ScreenHeight() override { return height; }

  bool Rebooted() const {
    for (const auto& r : runs) {
      if (!r.empty() && r[0] == "/usr/bin/systemctl") return true;
    }
    return false;
  }

  // What a run of the real regsvr32 leaves in the registry store for one of the three controls
  // (argv: regsvr32 [/u] /s LIBRARY): its class naming the library and its ProgID, or neither.
  static void RegisterAsTheControlWould(const std::vector<std::string>& argv) {
    if (argv.size() < 3) return;
    const std::string& library = argv.back();
    const bool unregister = argv[1] == "/u";
    const std::string leaf = library.substr(library.rfind('/') + 1);
    for (const auto& [file, progid, clsid] : kControlClasses) {
      if (leaf != file) continue;
      platform::RegKey root;
      if (unregister) {
        platform::RegKey classes;
        if (root.Open("HKCR", platform::RegKey::kWrite) == platform::RegStatus::kOk) {
          root.DeleteTree(progid);
        }
        if (classes.Open("HKCR\\CLSID", platform::RegKey::kWrite) == platform::RegStatus::kOk) {
          classes.DeleteTree(clsid);
        }
        return;
      }
      platform::RegKey k;
      if (k.Create(std::string("HKCR\\") + progid + "\\CLSID") == platform::RegStatus::kOk) {
        k.SetString("", clsid);
      }
      if (k.Create(std::string("HKCR\\CLSID\\") + clsid + "\\InprocServer32") ==
          platform::RegStatus::kOk) {
        k.SetString("", library);
      }
      if (k.Create(std::string("HKCR\\CLSID\\") + clsid + "\\ProgID") == platform::RegStatus::kOk) {
        k.SetString("", progid);
      }
    }
  }
  struct ControlClass {
    const char* file;
    const char* progid;
    const char* clsid;
  };
  static constexpr ControlClass kControlClasses[] = {
      {"libVelDisp.so", "VELDISP.VelDispCtrl.1", "{D1}"},
      {"libVelPlay.so", "VELPLAY.VelPlayCtrl.1", "{P1}"},
      {"libVelSearch.so", "VELSEARCH.VelSearchCtrl.1", "{S1}"}};

  // The end of a process killed with SIGKILL: nothing after it runs, nothing is cleaned up.
  [[noreturn]] static void Die() {
    std::fflush(nullptr);
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
  }

  uid_t uid = 0;
  // A regsvr32 run that succeeds registers (or unregisters) its control's class, as the real one
  // does; the recording stand-in only writes its log.
  bool registers_classes = false;
  std::string fail_step;
  std::string kill_step;
  size_t kill_at_run = 0;  // the 1-based regsvr32 run the process dies at
  std::string kill_at_remove;  // the folder whose removal the process dies at
  std::vector<std::string> steps;
  int reboot_status = 0;
  bool free_readable = true;
  uint64_t free_bytes = uint64_t{4} << 30;
  std::string temp_folder = "/tmp";
  std::string computer_name = "reading-room";
  std::string changed_to;
  std::string mount_point;
  int depth = 24, width = 1024, height = 768;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> free_queries;
};

// Points the registry store and the lock folder into `root` and installs `system` for the life
// of the object; English strings unless told otherwise.
class Sandbox {
 public:
  Sandbox(const std::string& root, install::SystemServices* system) {
    fs::create_directories(root + "/registry");
    fs::create_directories(root + "/locks");
    ::setenv("ETOVASK_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
    ::setenv("ETOVASK_LOCK_DIR", (root + "/locks").c_str(), 1);
    install::SetSystemServices(system);
    platform::SetUiLanguage(platform::kLangEnUs);
  }
  ~Sandbox() {
    install::SetSystemServices(nullptr);
    platform::SetUiLanguage(0);
    ::unsetenv("ETOVASK_REGISTRY_ROOT");
    ::unsetenv("ETOVASK_LOCK_DIR");
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
};

// A fresh folder, machine and message recorder for one test.
struct TestBed {
  TempFolder tmp;
  FakeSystem system;
  Sandbox sandbox{tmp.path(), &system};
  platform::RecordingMessageSink boxes;
};

// The text of a regsvr32 stand-in that appends its arguments to `log`, one run per line.
inline std::string RecordingRegsvr32(const std::string& log) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + log +
         "'\necho >> '" + log + "'\n";
}

// Puts that stand-in into `folder` as its regsvr32.
inline void InstallRecordingRegsvr32(const std::string& folder, const std::string& log) {
  const std::string script = folder + "/regsvr32";
  WriteFile(script, RecordingRegsvr32(log));
  ::chmod(script.c_str(), 0755);
}

}  // namespace install_test

#endif  // ETOVASK_TESTS_INSTALL_INSTALL_FIXTURE_H_
