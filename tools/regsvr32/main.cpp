// regsvr32: registers (or with /u unregisters) a control library in the registry store by
// calling its DllRegisterServer / DllUnregisterServer.
//   regsvr32 [/u] [/s] LIBRARY
// Exit status: 0 success, 1 bad arguments, 3 the library cannot be loaded, 4 it lacks the entry
// point, 5 the entry point reported failure. Unless /s, a message says what happened.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool SwitchIs(const std::string& arg, char name) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
         std::tolower(static_cast<unsigned char>(arg[1])) == name;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (SwitchIs(a, 'u')) {
      unregister = true;
    } else if (SwitchIs(a, 's')) {
      silent = true;
    } else if (library.empty() && !a.empty()) {
      library = a;  // "/u" and "/s" are switches; any other word, "/path/lib.so" too, the library
    } else {
      library.clear();  // a second library: refuse rather than guess
      break;
    }
  }
  if (library.empty()) {
    std::fprintf(stderr, "usage: regsvr32 [/u] [/s] LIBRARY\n");
    return 1;
  }
  // Load by absolute path: the library registers the path it was loaded from, and a bare name
  // would otherwise be looked up through the loader's search path. The path is made absolute
  // but not resolved, so the control is registered where it was installed, links included.
  std::error_code ec;
  const std::string absolute =
      std::filesystem::absolute(library, ec).lexically_normal().string();
  struct stat st {};
  if (ec || ::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (!silent) std::fprintf(stderr, "regsvr32: cannot find %s\n", library.c_str());
    return 3;
  }
  const char* resolved = absolute.c_str();
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (!silent) std::fprintf(stderr, "regsvr32: cannot load %s: %s\n", resolved, dlerror());
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<int32_t (*)()>(dlsym(handle, entry));
  if (fn == nullptr) {
    if (!silent) std::fprintf(stderr, "regsvr32: %s has no entry point %s\n", resolved, entry);
    return 4;
  }
  const int32_t rc = fn();
  if (rc != 0) {
    if (!silent) {
      std::fprintf(stderr, "regsvr32: %s in %s failed. Return code was: 0x%08x\n", entry,
                   resolved, static_cast<unsigned>(rc));
    }
    return 5;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, resolved);
  return 0;
}
