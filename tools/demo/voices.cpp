/*
 * Makes a recording of one pinyin reading by running espeak-ng as a child process. The reading is
 * checked first, then the child writes a temporary file, which is loaded into memory and deleted
 * before the result is judged.
 */
#include "tools/demo/voices.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace demo {
namespace {

bool IsPinyinReading(const std::string& r) {
  if (r.size() < 2 || r.size() > 8) return false;
  // Stops before the last character, which must be the tone digit.
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    if (r[i] < 'a' || r[i] > 'z') return false;
  }
  return r.back() >= '1' && r.back() <= '5';
}

}  // namespace

bool SpeakReading(const std::string& reading, const std::string& scratch_dir,
                  std::vector<uint8_t>* wave, std::string* error) {
  if (!IsPinyinReading(reading)) {
    *error = "not a pinyin reading: " + reading;
    return false;
  }
  // Process id and counter together keep concurrent calls, in one process or several, from sharing
  // a file name.
  static std::atomic<int> counter{0};
  const std::string path = scratch_dir + "/voice-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter++) + ".wav";
  // espeak-ng says the neutral tone best without a digit.
  std::string text = reading.back() == '5' ? reading.substr(0, reading.size() - 1) : reading;
  const char* argv[] = {"espeak-ng", "-v", "cmn-latn-pinyin", "-s", "120", "-w",
                        path.c_str(), text.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, const_cast<char**>(argv), environ);
  // posix_spawnp returns the error number itself, so strerror gets `rc`, not errno.
  if (rc != 0) {
    *error = std::string("cannot run espeak-ng: ") + std::strerror(rc);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(path, std::ios::binary);
  wave->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || wave->size() < 44) {
    *error = "espeak-ng made no sound for " + reading;
    return false;
  }
  return true;
}

}  // namespace demo
