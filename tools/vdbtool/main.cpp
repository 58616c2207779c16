/*
 * Dispatches the command line: registrars fill a map from names to commands, and main looks up its
 * first argument there, printing every usage line and returning 2 when the name is absent or
 * unknown.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "command.h"

namespace vdbtool {
namespace {

struct Command {
  const char* usage;
  CommandFn fn;
};

// Function-local so that registrars in other files may run before main in any order.
std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

int Usage() {
  std::fprintf(stderr, "usage: vdbtool COMMAND ARGS...\ncommands:\n");
  for (const auto& [name, cmd] : Commands()) std::fprintf(stderr, "  %s\n", cmd.usage);
  return 2;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFn fn) {
  // Registering a name again replaces the earlier entry.
  Commands()[name] = Command{usage, fn};
}

}  // namespace vdbtool

int main(int argc, char** argv) {
  if (argc < 2) return vdbtool::Usage();
  auto it = vdbtool::Commands().find(argv[1]);
  if (it == vdbtool::Commands().end()) return vdbtool::Usage();
  // The command finds its own name in argv[0], so its arguments start at 1.
  return it->second.fn(argc - 1, argv + 1);
}
