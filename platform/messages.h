// Message boxes through one injectable sink: the GUI programs install a Qt box, tests a recorder
// (no test may block on a dialog), and tools without a display get the stderr sink.
#ifndef ETOVASK_PLATFORM_MESSAGES_H_
#define ETOVASK_PLATFORM_MESSAGES_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  // The window the box belongs to (a QWidget* in the GUI programs), or null for whichever window
  // is active.
  const void* owner = nullptr;
};

using MessageSink = std::function<int(const MessageRequest&)>;

// Installs `sink` for the whole process and returns the one it replaces. An empty sink restores
// the default, which writes the text to stderr and answers the box's first button.
MessageSink SetMessageSink(MessageSink sink);
int ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned type,
                   const void* owner = nullptr);

// The answer a box of `type` gives when nobody is there to press a button: its first button.
int DefaultAnswer(unsigned type);

// For tests: while alive, every box is recorded instead of shown and answered from a script
// (then with the box's first button). Restores the previous sink when destroyed.
class RecordingMessageSink {
 public:
  RecordingMessageSink();
  ~RecordingMessageSink();
  RecordingMessageSink(const RecordingMessageSink&) = delete;
  RecordingMessageSink& operator=(const RecordingMessageSink&) = delete;

  // Answers given to the next boxes, in order.
  void QueueAnswer(int answer);
  std::vector<MessageRequest> requests() const;
  void Clear();

 private:
  int Record(const MessageRequest& request);

  mutable std::mutex mu_;
  std::vector<MessageRequest> requests_;
  std::vector<int> answers_;
  MessageSink previous_;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_MESSAGES_H_
