// vdbtool is one program with several commands; each command file registers its own, so the
// engine, image and demo commands live beside the code they exercise without a central switch.
#ifndef ETOVASK_TOOLS_VDBTOOL_COMMAND_H_
#define ETOVASK_TOOLS_VDBTOOL_COMMAND_H_

namespace vdbtool {

// argv[0] is the command's own name. Returns the process exit status.
using CommandFn = int (*)(int argc, char** argv);

struct CommandRegistrar {
  CommandRegistrar(const char* name, const char* usage, CommandFn fn);
};

}  // namespace vdbtool

#define VDBTOOL_COMMAND(ident, name, usage, fn) \
  static ::vdbtool::CommandRegistrar vdbtool_command_##ident(name, usage, fn)

#endif  // ETOVASK_TOOLS_VDBTOOL_COMMAND_H_
