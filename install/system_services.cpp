/*
 * Carries out the installer's requests to the machine with POSIX and Linux calls. System() hands
 * out the replacement object when one is set and g_real otherwise, and callers reach these virtual
 * methods through it. Both ways of starting a program build their arguments with ArgumentPointers
 * and collect the child with WaitFor; one names the program by path, the other by an open
 * descriptor.
 */
#include "install/system_services.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace install {
namespace {

SystemServices g_real;
// Borrowed, not owned: the object must outlive its use here, or be taken out with
// SetSystemServices(nullptr) before it is destroyed.
SystemServices* g_current = nullptr;

// The NULL-terminated argument array of exec, pointing into `argv`.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The cast is sound because exec does not write through these pointers; the strings must stay
  // alive and unchanged while the array is in use.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// A wait interrupted by a signal is repeated. A normal exit gives its own status and a death by
// signal 128 plus its number, so SIGKILL (9) gives 137; -1 means the wait itself failed.
int WaitFor(pid_t pid, int* error) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (error != nullptr) *error = errno;
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

uid_t SystemServices::EffectiveUid() { return ::geteuid(); }

int SystemServices::RunAndWait(const std::vector<std::string>& argv, int* error) {
  if (error != nullptr) *error = 0;
  // A relative name is refused as not found, so the current folder never decides which program
  // runs.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    if (error != nullptr) *error = ENOENT;
    return -1;
  }
  std::vector<char*> args = ArgumentPointers(argv);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  const int rc = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    if (error != nullptr) *error = rc;
    return -1;
  }
  return WaitFor(pid, error);
}

int SystemServices::RunOpenedAndWait(int program, const std::vector<std::string>& argv,
                                     int* error) {
  if (error != nullptr) *error = 0;
  if (program < 0 || argv.empty()) {
    if (error != nullptr) *error = EBADF;
    return -1;
  }
  // Built before the fork, because allocating memory in the child would not be async-signal-safe.
  std::vector<char*> args = ArgumentPointers(argv);
  // The child tells why it could not start through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error != nullptr) *error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. A script's interpreter reads it through
    // /dev/fd, so the descriptor must survive the exec in the child alone.
    ::fcntl(program, F_SETFD, 0);
    ::execveat(program, "", args.data(), environ, AT_EMPTY_PATH);
    // Saved at once, since the write below may change errno.
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    // Zero bytes mean the exec closed the last write end; the parent had to close its own copy
    // first, or this read would never end. A whole int is the errno of a failed exec.
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int wait_error = 0;
  // The child is reaped even when its exec failed, so no zombie stays; its status 127 then gives
  // way to the reported error.
  const int status = WaitFor(pid, &wait_error);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    if (error != nullptr) *error = child_error;
    return -1;
  }
  if (status < 0 && error != nullptr) *error = wait_error;
  return status;
}

bool SystemServices::FreeBytes(const std::string& path, uint64_t* out) {
  // The install folder usually does not exist yet; its volume is that of the nearest ancestor.
  std::string probe = path.empty() ? std::string(".") : path;
  for (;;) {
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) == 0) {
      *out = static_cast<uint64_t>(vfs.f_bfree) * static_cast<uint64_t>(vfs.f_frsize);
      return true;
    }
    // Only a missing part sends the search upwards: for "/opt/T/" it tries "/opt/T/", "/opt", then
    // "/". Another error, such as a denied search, ends it.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos) {
      probe = ".";
    } else if (slash == 0) {
      if (probe == "/") return false;
      probe = "/";
    } else {
      probe.resize(slash);
    }
  }
}

std::string SystemServices::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as its meaning would change with ChangeFolder.
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

bool SystemServices::ChangeFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

int SystemServices::RemoveFolder(const std::string& folder) {
  return ::rmdir(folder.c_str()) == 0 ? 0 : errno;
}

std::string SystemServices::ComputerName() {
  char name[257] = {};
  // The last byte is kept out of the call and stays zero, so the name is terminated even if it was
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string SystemServices::ProgramFolder() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "./";
  // readlink adds no terminating zero, so the length comes from n; "/opt/x/setup" then gives
  // "/opt/x/".
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

SystemServices& System() { return g_current != nullptr ? *g_current : g_real; }
void SetSystemServices(SystemServices* services) { g_current = services; }

}  // namespace install
