// The event arguments the forms were written against: Windows virtual-key codes and a shift
// state for keys; a button mask, shift state and position for the mouse.
#ifndef ETOVASK_PLATFORM_FORMS_EVENTS_H_
#define ETOVASK_PLATFORM_FORMS_EVENTS_H_

#include <functional>

class QKeyEvent;
class QMouseEvent;

namespace forms {

// Shift-state bits.
enum : int { kShiftMask = 1, kCtrlMask = 2, kAltMask = 4 };
// Mouse button bits.
enum : int { kLeftButton = 1, kRightButton = 2, kMiddleButton = 4 };

// Virtual-key codes used by the program.
enum : int {
  VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
  VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36,
  VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46,
  VK_NUMPAD0 = 96, VK_MULTIPLY = 106, VK_ADD = 107, VK_SUBTRACT = 109, VK_DECIMAL = 110,
  VK_DIVIDE = 111, VK_F1 = 112, VK_OEM_1 = 186, VK_OEM_PLUS = 187, VK_OEM_COMMA = 188,
  VK_OEM_MINUS = 189, VK_OEM_PERIOD = 190, VK_OEM_2 = 191, VK_OEM_3 = 192, VK_OEM_4 = 219,
  VK_OEM_5 = 220, VK_OEM_6 = 221, VK_OEM_7 = 222,
};

// The virtual-key code of a key event (0 for a key without one). The code names the physical
// key of a US layout: Shift+= is 187 like =, Shift+1 is 49 like 1; keypad digits are 96..105.
int VirtualKey(const QKeyEvent& e);
// Shift-state bits of a key or mouse event's modifiers.
int ShiftState(const QKeyEvent& e);

struct MouseArgs {
  int button = 0;  // kLeftButton | kRightButton | kMiddleButton: pressed (down/up) or held (move)
  int shift = 0;
  int x = 0;  // pixels, in the control
  int y = 0;
  int screen_x = 0;  // pixels, on the screen: where the pointer was when the event happened
  int screen_y = 0;
};
MouseArgs MouseArgsOf(const QMouseEvent& e);

// A KeyDown handler may clear the key code to swallow the key.
using KeyDownHandler = std::function<void(int& key_code, int shift)>;
using MouseHandler = std::function<void(const MouseArgs&)>;
using Handler = std::function<void()>;

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_EVENTS_H_
