#include "install/copy_list.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>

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
constexpr int kMissingNumber = 9999;
constexpr char16_t kKeyNotFound[] = u"KeyNotFound";
// Values are read into 260-byte buffers: 259 characters and the terminator.
constexpr size_t kPathBuffer = 260;

// setup.ini held in memory, read with the private-profile rules.
class Profile {
 public:
  explicit Profile(const std::string& path) {
    if (!platform::ReadWholeFile(path, kMaxSetupIniBytes, &bytes_)) bytes_.clear();
  }
  int Int(std::u16string_view section, std::u16string_view key, int def) const {
    static constexpr char16_t kAbsent[] = u"\x01";
    const std::u16string v = platform::ReadProfileString(bytes_, section, key, kAbsent, 32);
    if (v == kAbsent || v.empty()) return def;
    return platform::AtoI(v);
  }
  std::u16string String(std::u16string_view section, std::u16string_view key) const {
    return platform::ReadProfileString(bytes_, section, key, kKeyNotFound, kPathBuffer);
  }

 private:
  std::string bytes_;
};

std::u16string Numbered(std::u16string_view stem, int n) {
  return platform::Format(u"%s%d", {stem, n});
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Adds the entries 1..count of `section`; sources are relative to source_folder + prefix.
bool AddSection(const Profile& ini, std::u16string_view section, int count, CFileCopyList* list,
                const std::string& source_folder, const std::string& prefix,
                const std::string& install_folder, int64_t* total) {
  for (int n = 1; n <= count; ++n) {
    const std::u16string src16 = ini.String(section, Numbered(u"SourceFileName", n));
    const std::u16string dst16 = ini.String(section, Numbered(u"TargetFileName", n));
    if (src16 == kKeyNotFound || dst16 == kKeyNotFound) return false;
    std::string src = platform::Utf16ToUtf8(src16);
    std::string dst = platform::Utf16ToUtf8(dst16);
    if (!ConfineRelativePath(&src) || !ConfineRelativePath(&dst)) return false;
    const std::string source = source_folder + prefix + src;
    const std::string target = install_folder + dst;
    if (IsFolder(source)) {
      if (!Exists(target) && ::mkdir(target.c_str(), 0755) != 0) return false;
      continue;
    }
    if (!list->Add(target, source)) return false;
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only a regular file has a length worth counting; a device or a pipe would never end.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!ok) return false;
    *total += st.st_size;
    // The total is a signed 32-bit count with -1 reserved, as the copier's offsets are.
    if (*total >= std::numeric_limits<int32_t>::max()) return false;
  }
  return true;
}

bool ReadExactly(int fd, char* buf, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // an error, or a source shorter than it was
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closing a written file can report a failed write-back; that counts as a failed write.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool CFileCopier::CopyPart(int in, Fd* out, uint64_t remaining, uint32_t* done) {
  const uint32_t room = m_nChunkSize - *done;
  if (remaining > room) {
    if (!ReadExactly(in, m_pBuffer.data(), room) || !WriteAll(out->get(), m_pBuffer.data(), room) ||
        !out->Close()) {
      return false;
    }
    m_nFileOffset += room;
    m_bNewFile = false;
    *done = m_nChunkSize;
    return true;
  }
  const uint32_t n = static_cast<uint32_t>(remaining);
  if (!ReadExactly(in, m_pBuffer.data(), n) || !WriteAll(out->get(), m_pBuffer.data(), n) ||
      !out->Close()) {
    return false;
  }
  m_nFileOffset += n;
  *done += n;
  m_bNewFile = true;
  return true;
}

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

int32_t BuildCopyListByRole(CFileCopyList* list, const std::string& source_folder,
                            const std::string& install_folder, int role) {
  if (role != kRoleClient) return -1;
  const std::u16string section = u"CLIENT";
  const Profile ini(source_folder + "setup.ini");

  std::string folder = install_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!IsFolder(folder) && ::mkdir(folder.c_str(), 0755) != 0) return -1;

  const int count = ini.Int(section, u"FileNum", kMissingNumber);
  if (count == kMissingNumber) return -1;
  int64_t total = 0;
  if (!AddSection(ini, section, count, list, source_folder, "", install_folder, &total)) return -1;

  const int pack = ini.Int(section, u"LANGUAGEPACK", kMissingNumber);
  if (pack == kMissingNumber) return -1;
  if (pack != 1) return static_cast<int32_t>(total);

  const int lang_count = ini.Int(u"MULTI_LANGUAGE", u"FileNum", kMissingNumber);
  if (lang_count == kMissingNumber) return -1;
  if (!AddSection(ini, u"MULTI_LANGUAGE", lang_count, list, source_folder, "language/platform/",
                  install_folder, &total)) {
    return -1;
  }
  return static_cast<int32_t>(total);
}

bool CFileCopier::InitByRole(const std::string& source_folder, const std::string& install_folder,
                             int steps, int role) {
  if (steps <= 0) return false;
  m_nSteps = steps;
  m_pList = std::make_unique<CFileCopyList>();
  if (!m_pList->Init()) return false;
  const int32_t total = BuildCopyListByRole(m_pList.get(), source_folder, install_folder, role);
  if (total < 0) return false;
  // Below one byte per step the copy would never move; a small list goes a byte at a time.
  m_nChunkSize = static_cast<uint32_t>(total / steps);
  if (m_nChunkSize == 0) m_nChunkSize = 1;
  if (!m_pList->First()) return false;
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

int CFileCopier::Step() {
  if (m_pList == nullptr || m_pBuffer.empty()) return kStepFailed;
  uint32_t done = 0;
  while (done < m_nChunkSize) {
    std::string target, source;
    if (!m_pList->GetCurrent(&target, &source)) return kStepFailed;
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return kStepFailed;
    struct stat src_st {};
    if (::fstat(in.get(), &src_st) != 0 || !S_ISREG(src_st.st_mode)) return kStepFailed;
    const uint64_t src_len = static_cast<uint64_t>(src_st.st_size);

    uint64_t remaining = 0;
    // A planted symbolic link at the target must not redirect an administrator's write.
    if (m_bNewFile) {
      // Programs keep their execute bits; set-id bits never travel.
      const mode_t mode = src_st.st_mode & 0755;
      Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
      if (out.get() < 0) return kStepFailed;
      ::fchmod(out.get(), mode);
      m_nFileOffset = 0;
      remaining = src_len;
      if (!CopyPart(in.get(), &out, remaining, &done)) return kStepFailed;
    } else {
      Fd out(::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
      if (out.get() < 0) return kStepFailed;
      struct stat dst_st {};
      // Somebody changed the half-copied target between two steps.
      if (::fstat(out.get(), &dst_st) != 0 ||
          static_cast<uint64_t>(dst_st.st_size) != m_nFileOffset) {
        return kStepFailed;
      }
      if (src_len < m_nFileOffset) return kStepFailed;
      remaining = src_len - m_nFileOffset;
      if (::lseek(in.get(), static_cast<off_t>(m_nFileOffset), SEEK_SET) < 0) return kStepFailed;
      if (!CopyPart(in.get(), &out, remaining, &done)) return kStepFailed;
    }
    if (m_bNewFile && !m_pList->Next()) return kStepDone;
  }
  ++m_nStepsDone;
  return kStepMore;
}

int32_t CFileCopier::Progress(int32_t scale) const {
  if (m_nSteps <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(m_nStepsDone) * scale / m_nSteps);
}

}  // namespace install
