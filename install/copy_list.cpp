#include "install/copy_list.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "install/install_folder.h"
#include "install/install_medium.h"
#include "install/paths.h"
#include "platform/file_util.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace install {
namespace {

constexpr int32_t kInitialEntries = 2048;
constexpr int32_t kEntryGrowth = 512;
constexpr uint32_t kTextGrowth = 20480;
// setup.ini is a short list; anything larger is not one.
constexpr size_t kMaxSetupIniBytes = 1 << 20;
constexpr char kSetupIni[] = "setup.ini";
constexpr int kMissingNumber = 9999;
constexpr char16_t kKeyNotFound[] = u"KeyNotFound";
// Values are read into 260-byte buffers: 259 characters and the terminator.
constexpr size_t kPathBuffer = 260;

// setup.ini, decoded once and read key by key with the private-profile rules. A medium without
// a readable one reads as empty, which lacks FileNum.
class Profile {
 public:
  explicit Profile(const InstallMedium& medium) : reader_(Load(medium)) {}
  int Int(std::u16string_view section, std::u16string_view key, int def) const {
    static constexpr char16_t kAbsent[] = u"\x01";
    const std::u16string v = reader_.Read(section, key, kAbsent, 32);
    if (v == kAbsent || v.empty()) return def;
    return platform::AtoI(v);
  }
  std::u16string String(std::u16string_view section, std::u16string_view key) const {
    return reader_.Read(section, key, kKeyNotFound, kPathBuffer);
  }

 private:
  static std::string Load(const InstallMedium& medium) {
    std::string bytes, why;
    if (!medium.ReadFile(kSetupIni, kMaxSetupIniBytes, &bytes, &why)) bytes.clear();
    return bytes;
  }
  platform::ProfileReader reader_;
};

std::u16string Numbered(std::u16string_view stem, int n) {
  return platform::Format(u"%s%d", {stem, n});
}

// The first refusal of a check of the medium's sources ("PATH: reason"), while one runs.
thread_local std::string* t_refusal = nullptr;

// A refusal of the medium or the install folder is named, with its reason, on the terminal;
// a check of the medium's sources keeps the first for setup's box.
bool Refuse(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "setup: %s: %s\n", path.c_str(), why.c_str());
  if (t_refusal != nullptr && t_refusal->empty()) *t_refusal = path + ": " + why;
  return false;
}

// The install folder, opened and checked: no folder above it may be changed by anyone but root;
// made (one level) when missing, refused when it is a link or others could write into it.
Fd OpenInstallFolder(const std::string& install_folder) {
  std::string folder = install_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string why;
  auto refused = [&] {
    std::fprintf(stderr, "setup: install folder %s refused: %s\n", folder.c_str(), why.c_str());
    return Fd();
  };
  if (!AncestorsOnlyRootChanges(folder, &why)) return refused();
  errno = 0;
  if (::mkdir(folder.c_str(), kFolderMode) == 0) {
    Fd made = OpenFolderNoFollow(folder);
    if (!made.valid() || ::fchmod(made.get(), kFolderMode) != 0) {
      Refuse(folder, "cannot be made readable by every user");
      return Fd();
    }
    return made;
  }
  if (errno != EEXIST) {
    Refuse(folder, std::string("cannot be made: ") + std::strerror(errno));
    return Fd();
  }
  // The ancestors were checked above, before the folder could be made.
  Fd fd = OpenOwnerOnlyFolder(folder, &why);
  return fd.valid() ? std::move(fd) : refused();
}

// Adds the entries 1..count of `section`; sources are relative to the medium's folder + prefix.
// Without a list (nullptr) only the sources are examined, and nothing is made or added.
bool AddSection(const Profile& ini, std::u16string_view section, int count, CFileCopyList* list,
                const InstallMedium& medium, const std::string& prefix,
                const std::string& install_folder, int install_fd, int64_t* total) {
  const std::string& source_folder = medium.folder();
  for (int n = 1; n <= count; ++n) {
    const std::u16string src16 = ini.String(section, Numbered(u"SourceFileName", n));
    const std::u16string dst16 = ini.String(section, Numbered(u"TargetFileName", n));
    const std::string where = source_folder + kSetupIni + ", [" +
                              platform::Utf16ToUtf8(section) + "] entry " + std::to_string(n);
    if (src16 == kKeyNotFound || dst16 == kKeyNotFound) {
      return Refuse(where, "SourceFileName or TargetFileName is missing");
    }
    std::string src = platform::Utf16ToUtf8(src16);
    std::string dst = platform::Utf16ToUtf8(dst16);
    if (!ConfineRelativePath(&src) || !ConfineRelativePath(&dst)) {
      return Refuse(where, "a path leaves its folder or holds a control character");
    }
    const std::string source = source_folder + prefix + src;
    const bool names_folder_itself = PathComponents(dst).empty();
    std::string leaf, why;
    const InstallMedium::Kind kind = medium.Examine(prefix + src, &why);
    if (kind == InstallMedium::Kind::kRefused) return Refuse(source, why);
    if (kind == InstallMedium::Kind::kFolder) {
      if (names_folder_itself || list == nullptr) continue;
      const Fd parent = OpenParentNoFollow(install_fd, dst, &leaf);
      if (!parent.valid() || !MakeFolderAt(parent.get(), leaf)) {
        return Refuse(install_folder + dst,
                      "cannot be made (a folder on the way is missing or a link, or the name is "
                      "taken)");
      }
      continue;
    }
    struct stat src_st {};
    if (names_folder_itself) return Refuse(where, "a file's target names the install folder");
    if (!medium.OpenFile(prefix + src, &src_st, &why).valid()) return Refuse(source, why);
    if (list == nullptr) continue;
    // Copying a file onto itself (the install folder is the medium's own) would truncate it.
    const Fd parent = OpenParentNoFollow(install_fd, dst, &leaf);
    struct stat dst_st {};
    if (parent.valid() &&
        ::fstatat(parent.get(), leaf.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0 &&
        dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
      return Refuse(install_folder + dst, "is the install medium's own file; choose another folder");
    }
    if (!list->Add(install_folder + dst, source)) return Refuse(where, "cannot be listed");
    *total += src_st.st_size;
    // The total is a signed 32-bit count with -1 reserved, as the copier's offsets are.
    if (*total >= std::numeric_limits<int32_t>::max()) {
      return Refuse(source_folder + kSetupIni, "the listed files hold 2 GiB or more");
    }
  }
  return true;
}

bool ReadExactly(int fd, char* buf, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = 0;  // a source shorter than it was
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool CFileCopyList::Init() {
  try {
    m_pEntries.assign(kInitialEntries, Entry{0, 0});
    m_pTargets.assign(kTextGrowth, '\0');
    m_pSources.assign(kTextGrowth, '\0');
  } catch (const std::bad_alloc&) {
    m_pEntries.clear();
    m_pTargets.clear();
    m_pSources.clear();
    return false;
  }
  m_nCapacity = kInitialEntries;
  m_nCount = 0;
  m_nCursor = 0;
  m_nTargetsUsed = 0;
  m_nSourcesUsed = 0;
  return true;
}

bool CFileCopyList::Reserve(std::vector<char>* buf, uint32_t used, size_t need) {
  size_t size = buf->size();
  if (used + need < size) return true;
  while (used + need >= size) size += kTextGrowth;
  if (size > std::numeric_limits<uint32_t>::max()) return false;
  try {
    buf->resize(size, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CFileCopyList::Add(const std::string& target, const std::string& source) {
  if (m_nCapacity == 0) return false;  // Init was not called or failed
  if (target.find('\0') != std::string::npos || source.find('\0') != std::string::npos) {
    return false;
  }
  if (m_nCount >= m_nCapacity) {
    if (m_nCapacity > std::numeric_limits<int32_t>::max() - kEntryGrowth) return false;
    try {
      m_pEntries.resize(static_cast<size_t>(m_nCapacity) + kEntryGrowth, Entry{0, 0});
    } catch (const std::bad_alloc&) {
      return false;
    }
    m_nCapacity += kEntryGrowth;
  }
  if (!Reserve(&m_pTargets, m_nTargetsUsed, target.size() + 1) ||
      !Reserve(&m_pSources, m_nSourcesUsed, source.size() + 1)) {
    return false;
  }
  Entry& e = m_pEntries[static_cast<size_t>(m_nCount)];
  e.target = m_nTargetsUsed;
  e.source = m_nSourcesUsed;
  std::memcpy(&m_pTargets[m_nTargetsUsed], target.c_str(), target.size() + 1);
  std::memcpy(&m_pSources[m_nSourcesUsed], source.c_str(), source.size() + 1);
  m_nTargetsUsed += static_cast<uint32_t>(target.size() + 1);
  m_nSourcesUsed += static_cast<uint32_t>(source.size() + 1);
  ++m_nCount;
  return true;
}

bool CFileCopyList::First() {
  if (m_nCount <= 0) return false;
  m_nCursor = 0;
  return true;
}

bool CFileCopyList::Next() {
  if (m_nCursor + 1 >= m_nCount) return false;
  ++m_nCursor;
  return true;
}

bool CFileCopyList::GetCurrent(std::string* target, std::string* source) const {
  if (m_nCursor < 0 || m_nCursor >= m_nCount) return false;
  const Entry& e = m_pEntries[static_cast<size_t>(m_nCursor)];
  *target = &m_pTargets[e.target];
  *source = &m_pSources[e.source];
  return true;
}

namespace {

// The entries of setup.ini in order: with a list, added to it (folder entries made on the way);
// without one (nullptr), only examined. The byte total, or -1 with the reason on stderr.
int32_t FillList(const Profile& ini, const InstallMedium& medium, CFileCopyList* list,
                 const std::string& install_folder, int install_fd) {
  const std::u16string section = u"CLIENT";
  const std::string ini_path = medium.folder() + kSetupIni;
  const int count = ini.Int(section, u"FileNum", kMissingNumber);
  if (count == kMissingNumber) {
    Refuse(ini_path, "is missing or unreadable, or has no FileNum in [CLIENT]");
    return -1;
  }
  int64_t total = 0;
  if (!AddSection(ini, section, count, list, medium, "", install_folder, install_fd, &total)) {
    return -1;
  }
  const int pack = ini.Int(section, u"LANGUAGEPACK", kMissingNumber);
  if (pack == kMissingNumber) {
    Refuse(ini_path, "has no LANGUAGEPACK in [CLIENT]");
    return -1;
  }
  if (pack != 1) return static_cast<int32_t>(total);

  const int lang_count = ini.Int(u"MULTI_LANGUAGE", u"FileNum", kMissingNumber);
  if (lang_count == kMissingNumber) {
    Refuse(ini_path, "has no FileNum in [MULTI_LANGUAGE]");
    return -1;
  }
  if (!AddSection(ini, u"MULTI_LANGUAGE", lang_count, list, medium, "language/platform/",
                  install_folder, install_fd, &total)) {
    return -1;
  }
  return static_cast<int32_t>(total);
}

}  // namespace

bool CheckCopySources(const InstallMedium& medium, std::string* refusal) {
  std::string first;
  t_refusal = &first;
  const bool ok =
      medium.valid() && FillList(Profile(medium), medium, nullptr, std::string(), -1) >= 0;
  t_refusal = nullptr;
  if (refusal != nullptr) {
    *refusal = !ok && first.empty() ? medium.folder() + ": cannot be read" : first;
  }
  return ok;
}

int32_t BuildCopyListByRole(CFileCopyList* list, const InstallMedium& medium,
                            const std::string& install_folder, int role) {
  if (role != kRoleClient || !medium.valid()) return -1;
  const Profile ini(medium);
  // Every source is examined before the install folder is made: a medium that fails is refused
  // before anything is written.
  if (FillList(ini, medium, nullptr, install_folder, -1) < 0) return -1;
  const Fd root = OpenInstallFolder(install_folder);
  if (!root.valid()) return -1;
  return FillList(ini, medium, list, install_folder, root.get());
}

int32_t BuildCopyListByRole(CFileCopyList* list, const std::string& source_folder,
                            const std::string& install_folder, int role) {
  InstallMedium medium;
  std::string why;
  if (!InstallMedium::Open(source_folder, &medium, &why)) return Refuse("install medium", why);
  return BuildCopyListByRole(list, medium, install_folder, role);
}

bool CFileCopier::InitByRole(const std::string& source_folder, const std::string& install_folder,
                             int steps, int role) {
  InstallMedium medium;
  std::string why;
  if (!InstallMedium::Open(source_folder, &medium, &why)) return Refuse("install medium", why);
  return InitByRole(medium, install_folder, steps, role);
}

bool CFileCopier::InitByRole(const InstallMedium& medium, const std::string& install_folder,
                             int steps, int role) {
  if (steps <= 0) return false;
  m_nSteps = steps;
  m_strInstallFolder = WithTrailingSlash(install_folder);
  m_pList = std::make_unique<CFileCopyList>();
  if (!m_pList->Init()) return false;
  const int32_t total = BuildCopyListByRole(m_pList.get(), medium, m_strInstallFolder, role);
  if (total < 0) return false;
  // The copy holds the folder the list was built for: every step checks that its path still
  // leads there, and what a step leaves behind is removed through it, wherever it was moved.
  m_installFolder = OpenFolderNoFollow(m_strInstallFolder);
  // The medium as it was opened when setup started, never looked up by its path again.
  m_medium = medium.Duplicate();
  if (!m_installFolder.valid() || !m_medium.valid()) return false;
  // Below one byte per step the copy would never move; a small list goes a byte at a time.
  m_nChunkSize = static_cast<uint32_t>(total / steps);
  if (m_nChunkSize == 0) m_nChunkSize = 1;
  if (!m_pList->First()) return Refuse(medium.folder() + kSetupIni, "lists no file to copy");
  try {
    m_pBuffer.assign(m_nChunkSize + 1, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_nFileOffset = 0;
  m_nStepsDone = 0;
  m_bNewFile = true;
  return true;
}

bool CFileCopier::StillTheInstallFolder() const {
  const Fd now = OpenFolderNoFollow(m_strInstallFolder);
  struct stat held {}, st {};
  return now.valid() && ::fstat(now.get(), &st) == 0 &&
         ::fstat(m_installFolder.get(), &held) == 0 && st.st_dev == held.st_dev &&
         st.st_ino == held.st_ino;
}

Fd CFileCopier::OpenTargetFolder(const std::string& target, std::string* leaf) const {
  if (target.compare(0, m_strInstallFolder.size(), m_strInstallFolder) != 0) return Fd();
  return OpenParentNoFollow(m_installFolder.get(),
                            std::string_view(target).substr(m_strInstallFolder.size()), leaf);
}

void CFileCopier::RemovePartOfCurrent() const {
  std::string target, source, leaf;
  if (m_bNewFile || m_pList == nullptr || !m_pList->GetCurrent(&target, &source)) return;
  const Fd folder = OpenTargetFolder(target, &leaf);
  if (folder.valid()) ::unlinkat(folder.get(), InProgressName(leaf).c_str(), 0);
}

int CFileCopier::Step() {
  if (m_pList == nullptr || m_pBuffer.empty()) return kStepFailed;
  uint32_t done = 0;
  while (done < m_nChunkSize) {
    std::string target, source, leaf, why;
    if (!m_pList->GetCurrent(&target, &source)) return kStepFailed;
    if (!StillTheInstallFolder()) {
      // Somebody moved the folder away (or replaced it) between two steps: the half-written file
      // in it goes, through the descriptor that still names it.
      RemovePartOfCurrent();
      Refuse(m_strInstallFolder, "is no longer the folder the copy began in: it was moved or "
                                 "replaced during the copy");
      return kStepFailed;
    }
    struct stat src_st {};
    const Fd in = m_medium.OpenFile(source.substr(m_medium.folder().size()), &src_st, &why);
    if (!in.valid()) {
      RemovePartOfCurrent();
      Refuse(source, why);
      return kStepFailed;
    }
    const uint64_t src_len = static_cast<uint64_t>(src_st.st_size);
    const Fd folder = OpenTargetFolder(target, &leaf);
    if (!folder.valid()) {
      Refuse(target, "a folder on its way is missing or is a symbolic link");
      return kStepFailed;
    }
    // The file is written beside its target and renamed into place once complete, so a program
    // running from the install folder keeps its old file whole until then.
    const std::string part = InProgressName(leaf);
    auto fail = [&](const std::string& path, const std::string& reason) {
      Refuse(path, reason);
      ::unlinkat(folder.get(), part.c_str(), 0);
      return kStepFailed;
    };
    auto failed_write = [&] { return fail(target, std::string("cannot be written: ") + std::strerror(errno)); };

    Fd out;
    if (m_bNewFile) {
      if (::unlinkat(folder.get(), part.c_str(), 0) != 0 && errno != ENOENT) return failed_write();
      // O_EXCL: nothing planted at the name meanwhile, not even a link, is opened.
      out = Fd(::openat(folder.get(), part.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      // Programs run for every user and data is read by every user; set-id bits never travel.
      const mode_t mode = (src_st.st_mode & 0111) != 0 ? kProgramMode : kDataMode;
      if (!out.valid() || ::fchmod(out.get(), mode) != 0) return failed_write();
      m_nFileOffset = 0;
    } else {
      out = Fd(::openat(folder.get(), part.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
      struct stat dst_st {};
      // Somebody changed the half-copied file between two steps.
      if (!out.valid() || ::fstat(out.get(), &dst_st) != 0 || !S_ISREG(dst_st.st_mode) ||
          static_cast<uint64_t>(dst_st.st_size) != m_nFileOffset) {
        return fail(target, "its half-copied file was changed during the copy");
      }
      if (src_len < m_nFileOffset ||
          ::lseek(in.get(), static_cast<off_t>(m_nFileOffset), SEEK_SET) < 0) {
        return fail(source, "is shorter than when the copy began");
      }
    }
    const uint64_t remaining = src_len - m_nFileOffset;
    const uint32_t room = m_nChunkSize - done;
    const uint32_t n = remaining > room ? room : static_cast<uint32_t>(remaining);
    if (!ReadExactly(in.get(), m_pBuffer.data(), n)) {
      return fail(source, errno == 0 ? std::string("is shorter than when the copy began")
                                     : std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!WriteAll(out.get(), m_pBuffer.data(), n) || !out.Close()) return failed_write();
    m_nFileOffset += n;
    done += n;
    if (remaining > room) {
      m_bNewFile = false;
      break;
    }
    if (::renameat(folder.get(), part.c_str(), folder.get(), leaf.c_str()) != 0) {
      return fail(target, std::string("cannot be put in place: ") + std::strerror(errno));
    }
    m_bNewFile = true;
    if (!m_pList->Next()) return kStepDone;
  }
  ++m_nStepsDone;
  return kStepMore;
}

void CFileCopier::Cancel() {
  if (m_pList == nullptr) return;
  RemovePartOfCurrent();
  m_pList.reset();
  m_pBuffer.clear();
}

int32_t CFileCopier::Progress(int32_t scale) const {
  if (m_nSteps <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(m_nStepsDone) * scale / m_nSteps);
}

}  // namespace install
