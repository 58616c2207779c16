/*
 * Translates Qt key, modifier and button values into the numbers carried by the control's events.
 * The functions are stateless: the control's mouse and key handlers call them for each event and
 * put the results straight into the event they fire. A key without a mapping becomes 0, and the
 * handlers still fire the event with it.
 */
#include "display/control/input_codes.h"

namespace veldisp {

// Ranges are tried first, then single keys. Symbols are folded onto the key that types them on a
// US layout, so colon and semicolon both give 0xBA.
short VirtualKeyCode(int key, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  // Must precede the plain digit test, because Qt uses the same key value for both: keypad 7 gives
  // 0x67, the 7 above the letters 0x37.
  if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<short>(0x60 + key - Qt::Key_0);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<short>(0x41 + key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<short>(0x30 + key - Qt::Key_0);
  // Relies on both numberings being consecutive: F5 is 0x70 + 4 = 0x74.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<short>(0x70 + key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Clear: return 0x0C;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Help: return 0x2F;
    case Qt::Key_Meta: return 0x5B;
    case Qt::Key_Menu: return 0x5D;
    // The keypad has its own operator codes. Elsewhere the asterisk is shifted 8, hence 0x38, the
    // code of the digit key.
    case Qt::Key_Asterisk: return keypad ? 0x6A : 0x38;
    case Qt::Key_Plus: return keypad ? 0x6B : 0xBB;
    case Qt::Key_Minus: return keypad ? 0x6D : 0xBD;
    case Qt::Key_Period: return keypad ? 0x6E : 0xBE;
    case Qt::Key_Slash: return keypad ? 0x6F : 0xBF;
    case Qt::Key_NumLock: return 0x90;
    case Qt::Key_ScrollLock: return 0x91;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Comma: case Qt::Key_Less: return 0xBC;
    case Qt::Key_Underscore: return 0xBD;
    case Qt::Key_Greater: return 0xBE;
    case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash: case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 0xDE;
    // Shifted digits arrive as their symbols; the key is the digit's.
    case Qt::Key_Exclam: return 0x31;
    case Qt::Key_At: return 0x32;
    case Qt::Key_NumberSign: return 0x33;
    case Qt::Key_Dollar: return 0x34;
    case Qt::Key_Percent: return 0x35;
    case Qt::Key_AsciiCircum: return 0x36;
    case Qt::Key_Ampersand: return 0x37;
    case Qt::Key_ParenLeft: return 0x39;
    case Qt::Key_ParenRight: return 0x30;
  }
  return 0;
}

// Combines held modifiers by OR, so Shift with Ctrl gives 3. Other modifiers, such as Meta or the
// keypad flag, leave no bit.
short ShiftBits(Qt::KeyboardModifiers m) {
  short bits = 0;
  if (m.testFlag(Qt::ShiftModifier)) bits |= kShiftMask;
  if (m.testFlag(Qt::ControlModifier)) bits |= kCtrlMask;
  if (m.testFlag(Qt::AltModifier)) bits |= kAltMask;
  return bits;
}

// Takes one button or a set: press and release pass the button that changed, a move passes all
// those held, so left with right gives 3. Other buttons add nothing.
short ButtonBits(Qt::MouseButtons b) {
  short bits = 0;
  if (b.testFlag(Qt::LeftButton)) bits |= kButtonLeft;
  if (b.testFlag(Qt::RightButton)) bits |= kButtonRight;
  if (b.testFlag(Qt::MiddleButton)) bits |= kButtonMiddle;
  return bits;
}

}  // namespace veldisp
