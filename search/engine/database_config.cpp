/*
 * Reads the list of databases from config.ini and finds the data disc that holds a given one. For
 * a disc, FindDisc walks the roots from DiscRoots, taken from the environment or from the mount
 * table, and RootHoldsDisc reads the Disk.id in each and lets ParseDiskId judge it. Nothing found
 * is remembered between calls, so a changed disc is noticed at the next one. Failures come back as
 * false or an empty string. The only shared state is the replaceable source of the mount table.
 */
#include "search/engine/database_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_util.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "search/engine/engine_file.h"

namespace {

// Values are read with more room than any field keeps, so that an over-long value is seen and
// refused instead of silently cut to a different name.
constexpr size_t kIniReadRoom = 1024;
// Both the size of the stack buffer in RootHoldsDisc and the limit ParseDiskId applies, so the two
// stay in step.
constexpr size_t kMaxDiskIdBytes = 1024;

std::u16string ReadValue(std::u16string_view section, std::u16string_view key,
                         std::u16string_view def, const std::string& path) {
  return platform::GetPrivateProfileString(section, key, def, kIniReadRoom, path);
}

// A database file is a plain name in the folder of config.ini or in a disc's root: anything that
// could lead the open elsewhere is refused.
bool IsPlainFileName(std::u16string_view name) {
  if (name.find(u'/') != std::u16string_view::npos) return false;
  if (name.find(u'\\') != std::u16string_view::npos) return false;
  if (name.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t c : name) {
    if (c == 0 || c > 0x7E) return false;  // names are widened bytes: keep them to ASCII
  }
  // An empty name passes too, which is how a missing FILENAME becomes ".vdb".
  return true;
}

// Keeps the final slash, so a file name can be appended directly. A path without a slash gives "",
// which makes the results relative to the current directory.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

// Mount points in /proc/self/mountinfo escape blanks and a few others as \ooo.
std::string UnescapeMountPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    // Needs three octal digits after the backslash, otherwise the backslash is copied as it is.
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                      (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool IsOpticalMount(const std::string& fstype, const std::string& source) {
  if (fstype == "iso9660" || fstype == "udf") return true;
  // rfind with position 0 tests for a prefix, so /dev/sr0 and /dev/sr1 both match.
  return source.rfind("/dev/sr", 0) == 0 || source.rfind("/dev/cdrom", 0) == 0;
}

std::string WithSlash(std::string folder) {
  // An empty folder stays empty: a slash added to it would turn it into the file system's root.
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// sscanf's "%[^,]" over UTF-16 text: one or more units up to a comma or the end.
bool ScanField(std::u16string_view text, size_t* pos, std::u16string_view* field) {
  size_t start = *pos;
  size_t end = text.find(u',', start);
  if (end == std::u16string_view::npos) end = text.size();
  // An empty field fails, as the scan needs at least one unit, and `pos` stays put. On success
  // `pos` is left on the comma, which ScanComma then takes.
  if (end == start) return false;
  *field = text.substr(start, end - start);
  *pos = end;
  return true;
}

bool ScanComma(std::u16string_view text, size_t* pos) {
  if (*pos >= text.size() || text[*pos] != u',') return false;
  ++*pos;
  return true;
}

constexpr size_t kMaxMountInfoBytes = 16 << 20;

std::string ReadMountInfo() {
  std::string text;
  platform::ReadWholeFile("/proc/self/mountinfo", kMaxMountInfoBytes, &text);
  return text;
}

// Replaced only by tests, before the engine runs; engines on several threads only read it.
MountInfoSource& MountInfo() {
  static MountInfoSource source = ReadMountInfo;
  return source;
}

}  // namespace

EngineConfig ReadEngineConfig(const std::string& config_path) {
  EngineConfig config;
  std::string folder = FolderOf(config_path);
  config.template_folder = platform::Utf8ToUtf16(folder) + u"Template/";

  int count = platform::AtoI(ReadValue(u"SYSTEM", u"DATABASE", u"1", config_path));
  // Bounded before the reserve below, where a negative count would become a huge size_t.
  if (count < 0) count = 0;
  if (count > kMaxDatabases) count = kMaxDatabases;
  config.databases.reserve(static_cast<size_t>(count));
  for (int k = 1; k <= count; ++k) {
    // Sections count from 1 but the vector from 0: DATABASE1 becomes databases[0].
    std::u16string section = platform::Format(u"DATABASE%d", {k});
    DatabaseConfig db;
    std::u16string transform = ReadValue(section, u"Transform", u"", config_path);
    // Strictly less, to leave room for the terminator. A longer name is dropped whole and the
    // field stays empty.
    if (transform.size() < kTransformNameRoom) db.transform_name = transform;
    std::u16string file = ReadValue(section, u"FILENAME", u"", config_path);
    // The 4 is the length of ".vdb": a FILENAME of 251 units still fits, making 255 and a
    // terminator. A refused one still gets its entry, so later databases keep their index.
    if (IsPlainFileName(file) && file.size() + 4 < kFileNameRoom) db.file_name = file + u".vdb";
    std::u16string position = ReadValue(section, u"POSITION", u"", config_path);
    // Anything but "HD", a missing value included, means the database is on a disc.
    db.on_hard_disk = platform::EqualsNoCase(position, u"HD") ? 1 : 0;
    db.disc_number = platform::AtoI(ReadValue(section, u"CD", u"", config_path));
    config.databases.push_back(std::move(db));
  }
  return config;
}

std::vector<std::string> DiscRoots() {
  std::vector<std::string> roots;
  // A variable that is set but empty gives no roots at all; the mount table is consulted only when
  // it is unset.
  if (const char* env = std::getenv("ETOVASK_DISC_ROOTS")) {
    std::string list(env);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      // Empty items are skipped: "/a::/b" gives "/a/" and "/b/".
      if (end > start) roots.push_back(WithSlash(list.substr(start, end - start)));
      start = end + 1;
    }
    return roots;
  }
  return OpticalMountPoints(MountInfo()());
}

MountInfoSource SetMountInfoSource(MountInfoSource source) {
  MountInfoSource previous = std::move(MountInfo());
  // An empty function is never stored, because DiscRoots calls the source without testing it.
  MountInfo() = source ? std::move(source) : MountInfoSource(ReadMountInfo);
  return previous;
}

std::vector<std::string> OpticalMountPoints(std::string_view mountinfo) {
  std::vector<std::string> roots;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t stop = mountinfo.find('\n', start);
    if (stop == std::string_view::npos) stop = mountinfo.size();
    const std::string line(mountinfo.substr(start, stop - start));
    start = stop + 1;
    // id parent major:minor root mount-point options [optional...] - fstype source options
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::vector<std::string> head;
    size_t p = 0;
    // Only the first five fields are needed, the fifth being the mount point. Splitting at blanks
    // works because blanks inside a path are escaped. "36 35 11:0 / /media/my\040disc ro - iso9660
    // /dev/sr0 ro" yields "/media/my disc/".
    while (p < dash && head.size() < 5) {
      size_t q = line.find(' ', p);
      if (q == std::string::npos || q > dash) q = dash;
      head.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    std::string tail = line.substr(dash + 3);
    size_t sp = tail.find(' ');
    std::string fstype = tail.substr(0, sp);
    std::string source;
    if (sp != std::string::npos) {
      size_t sp2 = tail.find(' ', sp + 1);
      source = tail.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    }
    if (head.size() == 5 && IsOpticalMount(fstype, source)) {
      roots.push_back(WithSlash(UnescapeMountPath(head[4])));
    }
  }
  return roots;
}

std::string FindCdRoot() {
  std::vector<std::string> roots = DiscRoots();
  return roots.empty() ? std::string() : roots.front();
}

std::string FindFileNoCase(const std::string& folder, std::string_view name) {
  // An empty name would make `exact` the folder itself, and the stat would accept it.
  if (name.empty()) return std::string();
  std::string dir = folder.empty() ? std::string("./") : WithSlash(folder);
  std::string exact = dir + std::string(name);
  struct stat st;
  // The exact spelling wins over other entries that differ only in case, and spares reading the
  // folder.
  if (::stat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < entry.size() && same; ++i) {
      same = platform::AsciiToLower(static_cast<unsigned char>(entry[i])) ==
             platform::AsciiToLower(static_cast<unsigned char>(name[i]));
    }
    if (same) {
      // Returns the spelling found on disk, since that is what an open needs. Among several
      // matches the first one readdir gives is taken.
      found = dir + std::string(entry);
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool ParseDiskId(const uint8_t* data, size_t size, int wanted) {
  // The lower bound also keeps `size - 2` below from wrapping around.
  if (data == nullptr || size < 2 || size > kMaxDiskIdBytes || size % 2 != 0) return false;
  // The two leading bytes are a byte-order mark whose value is not looked at; the text ends at
  // its first NUL unit, as a C string would.
  std::u16string text;
  text.reserve((size - 2) / 2);
  for (size_t i = 2; i + 1 < size; i += 2) {
    // Low byte first: 0x41 0x00 gives U+0041.
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  std::u16string_view t(text);
  size_t pos = 0;
  std::u16string_view maker, product, date;
  if (!ScanField(t, &pos, &maker) || !ScanComma(t, &pos)) return false;
  if (!ScanField(t, &pos, &product) || !ScanComma(t, &pos)) return false;
  if (!ScanField(t, &pos, &date) || !ScanComma(t, &pos)) return false;
  // "%d": white space, a sign, at least one digit; a number that does not fit is no disc number.
  while (pos < t.size() && platform::IsAsciiSpace(t[pos])) ++pos;
  bool negative = false;
  if (pos < t.size() && (t[pos] == u'+' || t[pos] == u'-')) negative = t[pos++] == u'-';
  size_t digits = pos;
  int64_t disc = 0;
  while (pos < t.size() && t[pos] >= u'0' && t[pos] <= u'9') {
    disc = disc * 10 + (t[pos] - u'0');
    // Tested after each digit, so `disc` cannot grow far enough to overflow its 64 bits however
    // long the number is.
    if (disc > INT32_MAX) return false;
    ++pos;
  }
  if (pos == digits) return false;
  if (negative) disc = -disc;
  // The comma must follow the last digit directly; a blank between them refuses the file.
  if (!ScanComma(t, &pos)) return false;
  // "%s": skips white space, then takes everything up to the next white space.
  while (pos < t.size() && platform::IsAsciiSpace(t[pos])) ++pos;
  size_t word = pos;
  while (pos < t.size() && !platform::IsAsciiSpace(t[pos])) ++pos;
  if (pos == word) return false;
  std::u16string_view mark = t.substr(word, pos - word);
  // All five fields must match exactly, case included. Text after the white space that ends the
  // last field is ignored.
  return maker == u"VELNOR" && product == u"TOVASK1.0" && date == u"2000-10-1" &&
         disc == wanted && mark == u"TORVENA";
}

namespace {

// The Disk.id in `root` names disc `disc`; its stamp goes to `stamp`.
bool RootHoldsDisc(const std::string& root, int disc, DiscStamp* stamp) {
  std::string path = FindFileNoCase(root, "Disk.id");
  if (path.empty()) return false;
  struct stat st;
  // O_NOFOLLOW refuses a Disk.id that is itself a symbolic link.
  const int fd = platform::OpenRegularFile(path, O_NOFOLLOW, &st);
  if (fd < 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint8_t buffer[kMaxDiskIdBytes];
  // The size tests must stay ahead of ReadFileAt: they are what keeps the read within `buffer`.
  const bool ok = size >= 2 && size <= kMaxDiskIdBytes && size % 2 == 0 &&
                  ReadFileAt(fd, 0, buffer, static_cast<size_t>(size));
  ::close(fd);
  if (!ok || !ParseDiskId(buffer, static_cast<size_t>(size), disc)) return false;
  // Filled only once the contents have matched, so a false return leaves `stamp` untouched.
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->inode = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<int64_t>(st.st_size);
  // The seconds are widened to 64 bits before the multiplication: 1 s and 500 ns give 1000000500.
  stamp->modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

bool FindDisc(int disc, DiscLocation* found) {
  for (std::string& root : DiscRoots()) {
    DiscStamp stamp;
    // A drive without a matching Disk.id does not end the search.
    if (!RootHoldsDisc(root, disc, &stamp)) continue;
    // `root` may be moved from because the list is a temporary of this loop. CheckDiscId passes
    // null, wanting only the answer.
    if (found != nullptr) *found = DiscLocation{std::move(root), stamp};
    return true;
  }
  return false;
}

bool CheckDiscId(int disc) { return FindDisc(disc, nullptr); }

std::string FindDiscFile(int disc, std::string_view name) {
  DiscLocation location;
  // Looks for the disc afresh on each call, so the path belongs to the drive that holds it now.
  if (!FindDisc(disc, &location)) return std::string();
  return FindFileNoCase(location.root, name);
}
