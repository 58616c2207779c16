// Builds a complete demo dictionary folder from public data: config.ini, Template/, the six
// databases (records, two of images, voices with the variant table, Japanese readings, glyphs),
// optionally with the image databases on two data-disc folders.
#ifndef ETOVASK_TOOLS_DEMO_DEMO_BUILDER_H_
#define ETOVASK_TOOLS_DEMO_DEMO_BUILDER_H_

#include <string>

namespace demo {

struct DemoOptions {
  std::string out_dir;
  bool small = false;      // a few hundred characters over a dozen pages
  bool discs = false;      // databases 1 and 2 in out_dir/disc1, out_dir/disc2 with Disk.id
  bool voices = true;      // speak the readings with espeak-ng
  std::string key;         // 16 characters; empty: keep the folder's key or make a new one
  std::string unihan_dir = "/usr/share/unicode";
  std::string stroke_table = "/usr/share/rime-data/stroke.dict.yaml";
  std::string radical_table = "/usr/share/unicode/CJKRadicals.txt";
  int threads = 0;         // 0: one per core
  bool progress = true;    // a progress bar on stderr
};

// The key file the builder writes beside config.ini (mode 0600) for scripts to register.
inline constexpr const char* kKeyFileName = "image.key";

// Returns 0 on success (also when an unchanged folder is skipped), else prints why to stderr
// and returns non-zero. Needs a QGuiApplication.
int BuildDemo(const DemoOptions& options);

}  // namespace demo

#endif  // ETOVASK_TOOLS_DEMO_DEMO_BUILDER_H_
