/*
 * Maps one key press to an ordered list of commands in two passes: first the keys that depend on
 * the view that is up, then the Ctrl and Shift shortcuts. Help mode replaces the first pass with a
 * message but leaves the second running, so Ctrl+C then gives the message followed by kCopy.
 */
#include "main/keys.h"

namespace mainlogic {

std::vector<Command> DispatchKey(int key, int shift, const ViewFlags& views, bool help_mode) {
  std::vector<Command> out;
  if (help_mode) {
    out.push_back(Command::kHelpModeMessage);
  } else {
    // At most one view is up; each is tested in turn all the same.
    for (bool up : {views.results, views.info, views.book, views.browse}) {
      if (!up) continue;
      if (key == 33) out.push_back(Command::kBack);
      if (key == 34) out.push_back(Command::kForward);
    }
    if (views.book && key == 107) out.push_back(Command::kZoomIn);
    if (views.book && key == 109) out.push_back(Command::kZoomOut);
  }
  const bool shift_held = shift & 1, ctrl = shift & 2, alt = shift & 4;
  // Ctrl with either Shift or Alt still counts; only all three held together turn the shortcuts
  // off.
  const bool ctrl_shortcut = ctrl && !(shift_held && alt);
  switch (key) {
    case 52: if (ctrl_shortcut) out.push_back(Command::kOrderQuery); break;
    case 51: if (ctrl_shortcut) out.push_back(Command::kPinyinQuery); break;
    case 50: if (ctrl_shortcut) out.push_back(Command::kRadicalQuery); break;
    case 49: if (ctrl_shortcut) out.push_back(Command::kInputQuery); break;
    case 67: if (ctrl_shortcut) out.push_back(Command::kCopy); break;
    case 88: if (ctrl_shortcut) out.push_back(Command::kExit); break;
    case 187: if (shift_held && !ctrl) out.push_back(Command::kZoomIn); break;
    case 189: if (shift_held && !ctrl) out.push_back(Command::kZoomOut); break;
    default: break;
  }
  return out;
}

}  // namespace mainlogic
