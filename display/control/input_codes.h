// The numbers the display control's stock events carry: Windows virtual-key codes for KeyDown and
// KeyUp, and the button and shift bits of the mouse and key events as hosts expect them
// (button: 1 left, 2 right, 4 middle; shift: 1 Shift, 2 Ctrl, 4 Alt).
#ifndef ETOVASK_DISPLAY_CONTROL_INPUT_CODES_H_
#define ETOVASK_DISPLAY_CONTROL_INPUT_CODES_H_

#include <Qt>

namespace veldisp {

enum : short { kButtonLeft = 1, kButtonRight = 2, kButtonMiddle = 4 };
enum : short { kShiftMask = 1, kCtrlMask = 2, kAltMask = 4 };

// 0 for a key that has no virtual-key code.
short VirtualKeyCode(int qt_key, Qt::KeyboardModifiers modifiers);
short ShiftBits(Qt::KeyboardModifiers modifiers);
short ButtonBits(Qt::MouseButtons buttons);

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_INPUT_CODES_H_
