// The lock setup and UnInstall share: each holds it from its start to its end, so neither changes
// an install the other is working on, and the second to come stops before it changes anything.
// The other programs' named locks live in a folder every user may write (/run/lock), where any
// user can hold a name; a user holding this one would keep every administrator from installing.
// This one is a root-only file in a folder only root can write (/run, or ETOVASK_LOCK_DIR when
// that is set), so no user can open it, let alone hold it. The holder writes its program's name
// into it, so the second can say which program it waits for.
#ifndef ETOVASK_INSTALL_INSTALLER_LOCK_H_
#define ETOVASK_INSTALL_INSTALLER_LOCK_H_

#include <memory>
#include <string>

#include "install/install_folder.h"

namespace install {

class InstallerLock {
 public:
  enum Result { kHeld, kBusy, kRefused };

  // The lock file: in ETOVASK_LOCK_DIR when set, else in /run.
  static std::string Path();
  // Takes the lock for the life of *out (kHeld) for `program` ("setup" or "UnInstall"). kBusy:
  // another run holds it; its program's name goes to *holder when given ("" when the file does
  // not say). kRefused: the folder or the file could be changed by somebody other than root, or
  // the file cannot be made. *why says which, naming the path, unless kHeld.
  static Result Acquire(const std::string& program, std::unique_ptr<InstallerLock>* out,
                        std::string* why, std::string* holder = nullptr);

 private:
  explicit InstallerLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // the lock goes with the descriptor
};

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALLER_LOCK_H_
