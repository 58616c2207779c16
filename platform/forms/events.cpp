/*
 * Translates Qt key and mouse events into the numeric codes and masks that the handlers take. A
 * key handler gets two values read separately from one event, the code from VirtualKey and the
 * mask from ShiftState, while a mouse handler gets a single MouseArgs. Nothing is kept between
 * calls. A key with no mapping gives 0, and the forms and widgets then call no key handler and
 * leave the event to Qt.
 */
#include "platform/forms/events.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace forms {

// The bits add up, so Ctrl+Shift gives 2 | 1 = 3. Other modifiers, such as the keypad flag, are
// dropped.
int ShiftState(const QKeyEvent& e) {
  const Qt::KeyboardModifiers m = e.modifiers();
  int s = 0;
  if (m & Qt::ShiftModifier) s |= kShiftMask;
  if (m & Qt::ControlModifier) s |= kCtrlMask;
  if (m & Qt::AltModifier) s |= kAltMask;
  return s;
}

int VirtualKey(const QKeyEvent& e) {
  const int k = e.key();
  const bool keypad = e.modifiers() & Qt::KeypadModifier;
  // Qt uses the same key values for the keypad and the main block, and only the modifier tells
  // them apart. This block must therefore come before the plain ranges: keypad 5 gives 96 + 5 =
  // 101, while 5 on the digit row gives '5' = 53.
  if (keypad) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return VK_NUMPAD0 + (k - Qt::Key_0);
    switch (k) {
      case Qt::Key_Plus: return VK_ADD;
      case Qt::Key_Minus: return VK_SUBTRACT;
      case Qt::Key_Asterisk: return VK_MULTIPLY;
      case Qt::Key_Slash: return VK_DIVIDE;
      case Qt::Key_Period: case Qt::Key_Comma: return VK_DECIMAL;
      case Qt::Key_Enter: return VK_RETURN;
      default: break;  // keypad navigation keys fall through to their plain codes
    }
  }
  // Qt names a letter key by its capital whether or not Shift is down, so a and A both give 65 and
  // only the shift state differs.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  // Relies on the function keys being consecutive in both numberings: F5 gives 112 + 4 = 116.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    // The shifted symbols of the digit row are the digit keys.
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    // The keypad asterisk has already returned VK_MULTIPLY, so this one comes from the main block,
    // where it is Shift+8.
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_Equal: case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Minus: case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Comma: case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Period: case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash: case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash: case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return VK_OEM_7;
    case Qt::Key_Backspace: return VK_BACK;
    // Qt reports Shift+Tab as a key of its own. Both give 9 here, and a handler tells them apart
    // by kShiftMask.
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

MouseArgs MouseArgsOf(const QMouseEvent& e) {
  MouseArgs a;
  // A press or release names the button that changed; a move names the buttons held.
  const Qt::MouseButtons b = e.type() == QEvent::MouseMove ? e.buttons() : Qt::MouseButtons(e.button());
  // A move with left and right held gives 1 | 2 = 3, and a move with no button held gives 0. A
  // double click takes the e.button() branch, like a press.
  if (b & Qt::LeftButton) a.button |= kLeftButton;
  if (b & Qt::RightButton) a.button |= kRightButton;
  if (b & Qt::MiddleButton) a.button |= kMiddleButton;
  const Qt::KeyboardModifiers m = e.modifiers();
  if (m & Qt::ShiftModifier) a.shift |= kShiftMask;
  if (m & Qt::ControlModifier) a.shift |= kCtrlMask;
  if (m & Qt::AltModifier) a.shift |= kAltMask;
  // Qt gives fractional positions, and toPoint rounds them to the nearest pixel. During a drag Qt
  // keeps sending moves to the widget that was pressed, so x and y can be negative or beyond its
  // size.
  const QPoint p = e.position().toPoint();
  a.x = p.x();
  a.y = p.y();
  const QPoint g = e.globalPosition().toPoint();
  a.screen_x = g.x();
  a.screen_y = g.y();
  return a;
}

}  // namespace forms
