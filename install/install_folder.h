// The install folder as the installer tools reach into it. An administrator names the folder;
// everything below it is reached one component at a time from an open descriptor of that folder
// (openat with O_NOFOLLOW), so a symbolic link planted anywhere inside it cannot lead a write or
// a deletion outside. The folder itself is opened without following a link at its last component.
#ifndef ETOVASK_INSTALL_INSTALL_FOLDER_H_
#define ETOVASK_INSTALL_INSTALL_FOLDER_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace install {

// Modes set explicitly, whatever the caller's umask: every user runs the installed system.
inline constexpr mode_t kFolderMode = 0755;
inline constexpr mode_t kProgramMode = 0755;
inline constexpr mode_t kDataMode = 0644;

// An open descriptor, closed with the object.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closing a written file can report a failed write-back; that counts as a failed write.
  bool Close();

 private:
  int fd_;
};

// Opens `folder` (absolute or relative, trailing "/" allowed) as a directory; its last
// component must not be a symbolic link.
Fd OpenFolderNoFollow(const std::string& folder);

// True when `dir` is a folder that only its owner can write, and the owner is root or the user
// this process runs as. A folder others could write lets them plant links or swap files in it.
bool OnlyOwnerWrites(int dir);
// Why the open `fd` fails that rule (a folder, or with `folder` false a regular file), or nullptr:
// "belongs to another user", "can be written by other users", or what it is instead.
const char* OwnerOnlyFault(int fd, bool folder);

// Checks every folder above `folder` (absolute, or relative to the current folder), from "/"
// down to its parent: each must be a real folder (no link), owned by root or the user this
// process runs as, and writable by nobody else unless its sticky bit keeps others from renaming
// what is in it. Anyone who could change one of them could swap the install folder for one of
// their own between a check and its use. False with the reason, naming the folder, in *why.
bool AncestorsOnlyRootChanges(const std::string& folder, std::string* why);

// How a walk to a folder ended: opened; a folder on the way (or the folder) is not there; or one
// of them is refused (a link, somebody else's, writable by others, or it cannot be made).
enum class FolderWalk { kOpened, kMissing, kRefused };

// Opens `folder` (absolute) walking from "/" without following links: every folder on the way,
// the folder itself included, is held to the rule above (root's or this user's, writable by
// nobody else unless sticky). With `make`, missing folders are made on the way (kFolderMode).
// The reason, naming the folder, in *why unless kOpened.
FolderWalk OpenTrustedFolder(const std::string& folder, bool make, Fd* out, std::string* why);

// Opens the folder `leaf` in `parent` (made first with `make`): not a link, and only its owner,
// root or this user, may write it. `shown` names it in *why.
FolderWalk OpenOwnerOnlyFolderAt(int parent, const std::string& leaf, bool make,
                                 const std::string& shown, Fd* out, std::string* why);

// The folder opened for the installer tools to work in and run from: its ancestors pass the
// check above, it is not a link, and only its owner (root) can write it. Invalid with the reason
// in *why otherwise (a missing folder included).
Fd OpenCheckedFolder(const std::string& folder, std::string* why);
// The second half of that check alone, for a caller that has checked the ancestors already: the
// folder itself is not a link and only its owner (root) can write it.
Fd OpenOwnerOnlyFolder(const std::string& folder, std::string* why);

// Opens the program `name` in the checked folder `dir` for running it by descriptor: a regular
// file, not a link, owned by root or this user, writable by nobody else. Invalid with the reason
// in *why otherwise.
Fd OpenTrustedProgram(int dir, const std::string& name, std::string* why);

// Splits a confined relative path (see paths.h) into its components, dropping empty and "."
// ones.
std::vector<std::string_view> PathComponents(std::string_view rel);

// Opens the folder that holds `rel` below `root`, walking every folder component without
// following links; *leaf receives the last component. Invalid when `rel` names no component or
// a folder on the way is missing or is a link.
Fd OpenParentNoFollow(int root, std::string_view rel, std::string* leaf);

// Creates the folder `leaf` in `parent` with kFolderMode unless a folder of that name is there.
// False when it cannot be made or the name is taken by anything else (a link included), with
// what happened in *why: the name is looked at again after a failed mkdir, so a name taken and
// freed meanwhile is told as replaced, not as a missing file.
bool MakeFolderAt(int parent, const std::string& leaf, std::string* why = nullptr);

// Writes all of `n` bytes; false on an error (errno says which).
bool WriteAll(int fd, const char* buf, size_t n);

// Writes `data` as the file `leaf` of the open folder `dir`: under InProgressName beside it
// (created O_EXCL, so nothing planted at that name is followed or reused), with `mode` whatever
// the umask, and renamed into place once complete. False with errno set; nothing is left at the
// in-progress name then.
bool WriteFileAt(int dir, const std::string& leaf, std::string_view data, mode_t mode);

// The name a file is written under, beside its target, until it is complete and renamed into
// place: a running program never sees a half-written library.
std::string InProgressName(const std::string& leaf);

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALL_FOLDER_H_
