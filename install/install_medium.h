// The install medium as setup reads it. Root copies programs from it that it later runs, so the
// medium is held to the rule the install folder is held to, once, when setup starts: every
// folder above it is root's and writable by nobody else (or sticky), and the medium's folder is
// root's and writable by nobody else, unless it lies on a read-only file system, which nobody can
// change. It is then opened, and everything setup reads from it (setup.ini, userinfo.ini,
// image.key and every file it copies) is reached through that one descriptor, one component at a
// time without following links, never by its path again: a medium renamed away and replaced
// after the check is not read. Every folder walked below it and every file read from it obeys
// the same rule (root's, written by nobody else, or read-only), so nobody can rewrite a file in
// place while it is copied.
#ifndef ETOVASK_INSTALL_INSTALL_MEDIUM_H_
#define ETOVASK_INSTALL_INSTALL_MEDIUM_H_

#include <sys/stat.h>

#include <string>

#include "install/install_folder.h"

namespace install {

class InstallMedium {
 public:
  InstallMedium() = default;
  InstallMedium(InstallMedium&&) = default;
  InstallMedium& operator=(InstallMedium&&) = default;

  // Checks and opens the medium's folder (absolute, trailing "/" allowed). False with the reason,
  // naming the folder that failed, in *why; *out is left closed then.
  static bool Open(const std::string& folder, InstallMedium* out, std::string* why);

  bool valid() const { return fd_.valid(); }
  // The folder as it was named when opened, ending in "/": for messages and for the copy list's
  // source paths, never to open anything.
  const std::string& folder() const { return folder_; }
  // A second descriptor of the same open folder (the copier keeps its own).
  InstallMedium Duplicate() const;

  enum class Kind { kFolder, kFile, kRefused };
  // What `rel` (confined, relative to the medium) is: a folder, a regular file, or refused
  // (missing, a link, another kind of file, or changeable by somebody else), with the reason.
  Kind Examine(const std::string& rel, std::string* why) const;
  // Opens the regular file `rel` for reading, held to the rule above; its stat in *st. Invalid
  // with the reason otherwise.
  Fd OpenFile(const std::string& rel, struct stat* st, std::string* why) const;
  // The whole file `rel`, at most `max` bytes. False with the reason otherwise.
  bool ReadFile(const std::string& rel, size_t max, std::string* out, std::string* why) const;

 private:
  // The folder holding `rel`, walked and checked; *leaf names `rel`'s last component.
  Fd OpenParent(const std::string& rel, std::string* leaf, std::string* why) const;

  Fd fd_;
  std::string folder_;
};

// Why the open `fd` (a folder, or with `folder` false a regular file) on the medium could be
// changed by somebody other than root, or nullptr: on a read-only file system nothing can.
const char* MediumFault(int fd, bool folder);

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALL_MEDIUM_H_
