// Message boxes through one injectable sink: the GUI programs install a Qt box, tests a recorder
// (no test may block on a dialog), and tools without a display get the stderr sink.
#ifndef ETOVASK_PLATFORM_MESSAGES_H_
#define ETOVASK_PLATFORM_MESSAGES_H_

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Box types and answers keep the values callers and string tables were written with.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageRequest {
  std::u16string text;
  std::u16string caption;
  unsigned type = MB_OK;
};

using MessageSink = std::function<int(const MessageRequest&)>;

// Installs `sink` for the whole process and returns the one it replaces. An empty sink restores
// the default, which writes the text to stderr and answers the box's first button.
MessageSink SetMessageSink(MessageSink sink);
int ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned type);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_MESSAGES_H_
