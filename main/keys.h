// The main window's keyboard dispatcher: every key pressed in the window reaches this one table,
// which names the commands it runs, in order. Key codes are Windows virtual-key codes; the shift
// state has bit 0 Shift, bit 1 Ctrl, bit 2 Alt.
#ifndef ETOVASK_MAIN_KEYS_H_
#define ETOVASK_MAIN_KEYS_H_

#include <vector>

namespace mainlogic {

enum class Command {
  kHelpModeMessage,  // message 125
  kBack,
  kForward,
  kZoomIn,
  kZoomOut,
  kOrderQuery,
  kPinyinQuery,
  kRadicalQuery,
  kInputQuery,
  kCopy,
  kExit,
};

struct ViewFlags {
  bool results = false;
  bool info = false;
  bool book = false;
  bool browse = false;
};

std::vector<Command> DispatchKey(int key, int shift, const ViewFlags& views, bool help_mode);

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_KEYS_H_
