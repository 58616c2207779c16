// build-demo: the demo dictionary folder from public data.
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tools/demo/demo_builder.h"
#include "tools/vdbtool/command.h"

namespace {

int RunBuildDemo(int argc, char** argv) {
  demo::DemoOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") o.small = true;
    else if (a == "--discs") o.discs = true;
    else if (a == "--no-voices") o.voices = false;
    else if (a == "--quiet") o.progress = false;
    else if (a == "--key" && i + 1 < argc) o.key = argv[++i];
    else if (a == "--threads" && i + 1 < argc) o.threads = std::atoi(argv[++i]);
    else if (!a.empty() && a[0] != '-' && o.out_dir.empty()) o.out_dir = a;
    else {
      std::fprintf(stderr, "build-demo: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // A bar redrawn in place only makes sense on a terminal.
  if (!isatty(2)) o.progress = false;
  if (o.out_dir.empty()) {
    std::fprintf(stderr, "usage: vdbtool build-demo OUTDIR [--small] [--key KEY] [--discs]\n");
    return 2;
  }
  // The builder only draws into images; it needs fonts, not a screen.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qargc = 1;
  char name[] = "vdbtool";
  char* qargv[] = {name, nullptr};
  QGuiApplication app(qargc, qargv);
  return demo::BuildDemo(o);
}

}  // namespace

VDBTOOL_COMMAND(build_demo, "build-demo",
                "build-demo OUTDIR [--small] [--key KEY] [--discs] [--no-voices] [--threads N]",
                RunBuildDemo);
