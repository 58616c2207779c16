#include "platform/ini.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/file_util.h"
#include "platform/text.h"

namespace platform {

namespace {

// Larger files are not profiles; reading them whole would only invite memory exhaustion.
constexpr size_t kMaxProfileBytes = 16 * 1024 * 1024;

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le };

struct Profile {
  Encoding encoding = Encoding::kUtf8;
  bool crlf = false;            // line end to use for lines the writer adds
  bool final_newline = true;    // whether the last line had a line end
  std::vector<std::u16string> lines;
};

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

Profile Decode(std::string_view bytes) {
  Profile p;
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    p.encoding = Encoding::kUtf16Le;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    p.encoding = Encoding::kUtf8Bom;
    text = Utf8ToUtf16(std::string_view(bytes).substr(3));
  } else {
    text = Utf8ToUtf16(bytes);
  }
  bool first_end = true;
  size_t start = 0;
  p.final_newline = text.empty() || text.back() == u'\n';
  while (start < text.size()) {
    size_t nl = text.find(u'\n', start);
    size_t end = nl == std::u16string::npos ? text.size() : nl;
    size_t content_end = end;
    if (content_end > start && text[content_end - 1] == u'\r') {
      --content_end;
      if (first_end && nl != std::u16string::npos) p.crlf = true;
    }
    if (nl != std::u16string::npos) first_end = false;
    p.lines.emplace_back(text, start, content_end - start);
    if (nl == std::u16string::npos) break;
    start = nl + 1;
  }
  return p;
}

std::string Encode(const Profile& p) {
  std::u16string text;
  const std::u16string_view eol = p.crlf ? u"\r\n" : u"\n";
  for (size_t i = 0; i < p.lines.size(); ++i) {
    text += p.lines[i];
    if (i + 1 < p.lines.size() || p.final_newline) text += eol;
  }
  std::string out;
  switch (p.encoding) {
    case Encoding::kUtf16Le:
      out = "\xFF\xFE";
      for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      break;
    case Encoding::kUtf8Bom:
      out = "\xEF\xBB\xBF" + Utf16ToUtf8(text);
      break;
    case Encoding::kUtf8:
      out = Utf16ToUtf8(text);
      break;
  }
  return out;
}

// The section named by a "[name]" line, or nullopt for any other line. Text after the closing
// bracket is ignored; a line with no closing bracket names the rest of the line.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != u'[') return std::nullopt;
  line.remove_prefix(1);
  const size_t close = line.find(u']');
  if (close != std::u16string_view::npos) line = line.substr(0, close);
  return Trim(line);
}

// Splits "key = value"; false for blank lines, comments and lines without '='.
bool SplitEntry(std::u16string_view line, std::u16string_view* key, std::u16string_view* value) {
  const std::u16string_view t = Trim(line);
  if (t.empty() || t.front() == u';') return false;
  const size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

// Finds the line holding section/key: the first key of that name in the first section of that
// name that holds it. Sets *section_line to the first matching section header (or -1).
long FindEntry(const Profile& p, std::u16string_view section, std::u16string_view key,
               long* section_line, long* section_end) {
  *section_line = -1;
  *section_end = -1;
  bool in_section = false;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (auto name = SectionName(p.lines[i])) {
      if (in_section && *section_end < 0) *section_end = static_cast<long>(i);
      in_section = EqualsNoCase(*name, Trim(section));
      if (in_section && *section_line < 0) *section_line = static_cast<long>(i);
      continue;
    }
    if (!in_section) continue;
    std::u16string_view k, v;
    if (SplitEntry(p.lines[i], &k, &v) && EqualsNoCase(k, Trim(key))) return static_cast<long>(i);
  }
  if (*section_line >= 0 && *section_end < 0) *section_end = static_cast<long>(p.lines.size());
  return -1;
}

// A default loses its trailing blanks only, as callers of the original function saw.
std::u16string_view TrimTrailingBlanks(std::u16string_view s) {
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

std::u16string_view StripQuotes(std::u16string_view v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::u16string Cut(std::u16string_view v, size_t size) {
  if (size == 0) return std::u16string();
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  // Never leave half of a surrogate pair at the end.
  if (n > 0 && n < v.size() && v[n - 1] >= 0xD800 && v[n - 1] <= 0xDBFF) --n;
  return std::u16string(v.substr(0, n));
}

bool HasForbidden(std::u16string_view s) {
  for (char16_t c : s) {
    if (c == u'\r' || c == u'\n' || c == 0) return true;
  }
  return false;
}

std::u16string Folded(std::u16string_view s) {
  std::u16string out(Trim(s));
  for (char16_t& c : out) c = AsciiToLower(c);
  return out;
}

}  // namespace

ProfileReader::ProfileReader(std::string_view file_bytes) {
  const Profile p = Decode(file_bytes);
  line_count_ = p.lines.size();
  std::map<std::u16string, std::u16string>* section = nullptr;
  for (const std::u16string& line : p.lines) {
    if (auto name = SectionName(line)) {
      section = &entries_[Folded(*name)];
      continue;
    }
    std::u16string_view k, v;
    if (section != nullptr && SplitEntry(line, &k, &v)) section->try_emplace(Folded(k), v);
  }
}

std::u16string ProfileReader::Read(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view def, size_t size) const {
  const auto s = entries_.find(Folded(section));
  if (s != entries_.end()) {
    const auto k = s->second.find(Folded(key));
    if (k != s->second.end()) return Cut(StripQuotes(k->second), size);
  }
  return Cut(TrimTrailingBlanks(def), size);
}

std::u16string ReadProfileString(std::string_view file_bytes, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view def, size_t size) {
  return ProfileReader(file_bytes).Read(section, key, def, size);
}

bool UpdateProfileString(std::string_view file_bytes, std::u16string_view section,
                         std::u16string_view key, std::u16string_view value, std::string* out) {
  if (HasForbidden(section) || HasForbidden(key) || HasForbidden(value)) return false;
  section = Trim(section);
  key = Trim(key);
  // A ']' in a section name, or an '=' in a key, would write a line that reads back differently.
  if (section.empty() || key.empty() || section.find(u']') != std::u16string_view::npos ||
      key.find(u'=') != std::u16string_view::npos || key.front() == u'[' || key.front() == u';') {
    return false;
  }
  Profile p = Decode(file_bytes);
  std::u16string entry(key);
  entry += u'=';
  entry += value;
  long section_line, section_end;
  const long at = FindEntry(p, section, key, &section_line, &section_end);
  if (at >= 0) {
    p.lines[at] = entry;
  } else if (section_line >= 0) {
    // After the section's last entry, before any blank lines that separate it from the next.
    long insert = section_end;
    while (insert - 1 > section_line && Trim(p.lines[insert - 1]).empty()) --insert;
    p.lines.insert(p.lines.begin() + insert, entry);
  } else {
    std::u16string header = u"[";
    header += section;
    header += u']';
    p.lines.push_back(header);
    p.lines.push_back(entry);
  }
  if (file_bytes.empty()) p.final_newline = true;
  *out = Encode(p);
  return true;
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view def, size_t size,
                                       const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, kMaxProfileBytes, &bytes)) return Cut(TrimTrailingBlanks(def), size);
  return ReadProfileString(bytes, section, key, def, size);
}

int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int def,
                         const std::string& path) {
  // An empty value counts as missing, as the callers' profiles were written against.
  const std::u16string v = GetPrivateProfileString(section, key, u"", 64, path);
  if (v.empty()) return def;
  return AtoI(v);
}

bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::string& path) {
  std::string bytes;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !ReadWholeFile(path, kMaxProfileBytes, &bytes)) {
    return false;  // there but unreadable, a folder or too large: never replace it
  }
  std::string updated;
  if (!UpdateProfileString(bytes, section, key, value, &updated)) return false;
  return WriteFileAtomically(path, updated);
}

}  // namespace platform
