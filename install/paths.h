// Relative paths that come from files on the install medium or in the install folder
// (setup.ini, filelist.txt). The tools run with administrator rights, so such a path must stay
// inside the folder it is relative to: no absolute path, no ".." step, no control character.
// The lists were written with "\" separators; either separator is accepted.
#ifndef ETOVASK_INSTALL_PATHS_H_
#define ETOVASK_INSTALL_PATHS_H_

#include <string>
#include <string_view>

namespace install {

// Rewrites `rel` with "/" separators; false when it would leave its folder or holds a byte below
// 0x20. An empty path names the folder itself.
inline bool ConfineRelativePath(std::string* rel) {
  for (char& c : *rel) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (c == '\\') c = '/';
  }
  if (!rel->empty() && rel->front() == '/') return false;
  size_t start = 0;
  while (start <= rel->size()) {
    size_t end = rel->find('/', start);
    if (end == std::string::npos) end = rel->size();
    if (std::string_view(*rel).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The folder with exactly one trailing "/" (an empty folder stays empty).
inline std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// `path` spelt plainly: repeated "/" and "." components dropped, so "/opt//T/./" and "/opt/T/."
// both read "/opt/T". A folder is stored and compared, and its last component removed, in this
// form; spelt otherwise, rmdir refuses "/opt/T/." and two spellings of one folder differ as text.
// ".." is kept: it cannot be dropped without knowing what the folder before it is, and the
// install folder's walk refuses it. A relative path stays relative; "/" stays "/".
inline std::string PlainPath(std::string_view path) {
  std::string out = !path.empty() && path.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

// The folder spelt plainly, with exactly one trailing "/" ("" stays "").
inline std::string PlainFolder(std::string_view folder) {
  return WithTrailingSlash(PlainPath(folder));
}

// True when `path` is `folder` or lies below it, both spelt plainly (PlainPath); folders reached
// without following links lie where their text says.
inline bool PathWithin(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace install

#endif  // ETOVASK_INSTALL_PATHS_H_
