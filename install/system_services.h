// What the installer tools ask of the machine: who runs them, starting other programs, free
// space, the temporary folder, the machine's name and its screen. One process-wide object that
// tests replace, so that no test restarts the machine, needs root or touches the real system.
#ifndef ETOVASK_INSTALL_SYSTEM_SERVICES_H_
#define ETOVASK_INSTALL_SYSTEM_SERVICES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace install {

class SystemServices {
 public:
  virtual ~SystemServices() = default;

  virtual uid_t EffectiveUid();
  // Starts argv[0] (an absolute path, no search, no shell) with the argument vector and waits
  // for it. The exit status, or -1 when it could not be started (errno-like code in *error).
  virtual int RunAndWait(const std::vector<std::string>& argv, int* error);
  // Runs the program open at `program` (a descriptor, so the file that was checked is the file
  // that runs, whatever happens to its path meanwhile) with the argument vector, and waits for
  // it. argv[0] only names it. The exit status, or -1 when it could not be started.
  virtual int RunOpenedAndWait(int program, const std::vector<std::string>& argv, int* error);
  // Free bytes of the file system holding `path` (or its nearest existing ancestor).
  virtual bool FreeBytes(const std::string& path, uint64_t* out);
  virtual std::string TempFolder();
  virtual bool ChangeFolder(const std::string& folder);
  // Removes the empty folder `folder` (rmdir): 0, or the errno of the failure (EBUSY for a mount
  // point, ENOTEMPTY for a folder that holds something).
  virtual int RemoveFolder(const std::string& folder);
  virtual std::string ComputerName();
  // Colour depth in bits per pixel and screen size in pixels; the GUI fills these from QScreen.
  virtual int ScreenDepth() { return 24; }
  virtual int ScreenWidth() { return 1024; }
  virtual int ScreenHeight() { return 768; }
  // The folder of the running program, ending in "/".
  virtual std::string ProgramFolder();
  // Told before each of setup's finishing steps, by its name; false makes that step fail
  // without running. The machine lets every step run. A test's machine makes one fail, or
  // stops the run there as a kill would, to show that setup run again, or UnInstall, finishes.
  virtual bool BeforeFinishingStep(const std::string& step) {
    (void)step;
    return true;
  }
};

// The object in force; the real machine unless SetSystemServices replaced it.
SystemServices& System();
// Replaces the object (nullptr restores the real machine); the caller keeps ownership.
void SetSystemServices(SystemServices* services);

}  // namespace install

#endif  // ETOVASK_INSTALL_SYSTEM_SERVICES_H_
