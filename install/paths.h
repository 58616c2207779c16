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

}  // namespace install

#endif  // ETOVASK_INSTALL_PATHS_H_
