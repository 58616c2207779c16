/*
 * Sends each message box to the sink kept in the process-wide runtime state, or to stderr when
 * that sink is empty. Showing a box copies the sink under the state's mutex and calls the copy
 * unlocked. A recorder swaps itself in when built and puts the previous sink back when destroyed,
 * so nested recorders must end in reverse order.
 */
#include "platform/messages.h"

#include <cstdio>
#include <utility>

#include "platform/runtime_state.h"
#include "platform/text.h"

namespace platform {

namespace {

std::mutex& SinkMutex() { return runtime::Sink().mu; }
MessageSink& CurrentSink() { return runtime::Sink().sink; }

int StderrSink(const MessageRequest& r) {
  const std::string caption = Utf16ToUtf8(r.caption);
  const std::string text = Utf16ToUtf8(r.text);
  if (caption.empty()) {
    std::fprintf(stderr, "%s\n", text.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
  return DefaultAnswer(r.type);
}

}  // namespace

// The low four bits pick the buttons and icon bits are masked off: MB_YESNO | MB_ICONQUESTION is
// 0x24, leaving 0x4, so IDYES.
int DefaultAnswer(unsigned type) { return (type & 0xF) == MB_YESNO ? IDYES : IDOK; }

MessageSink SetMessageSink(MessageSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  return std::exchange(CurrentSink(), std::move(sink));
}

int ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned type, const void* owner) {
  MessageSink sink;
  {
    // Called outside the lock: a modal box runs an event loop that may show another box.
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  MessageRequest r{std::u16string(text), std::u16string(caption), type, owner};
  return sink ? sink(r) : StderrSink(r);
}

RecordingMessageSink::RecordingMessageSink() {
  // The sink captures this, so the recorder must outlive any box call that has already copied it.
  previous_ = SetMessageSink([this](const MessageRequest& r) { return Record(r); });
}

RecordingMessageSink::~RecordingMessageSink() { SetMessageSink(std::move(previous_)); }

void RecordingMessageSink::QueueAnswer(int answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(answer);
}

std::vector<MessageRequest> RecordingMessageSink::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void RecordingMessageSink::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  answers_.clear();
}

int RecordingMessageSink::Record(const MessageRequest& r) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(r);
  // With only IDNO queued, the first box gets IDNO and the next its default.
  if (answers_.empty()) return DefaultAnswer(r.type);
  const int a = answers_.front();
  answers_.erase(answers_.begin());
  return a;
}

}  // namespace platform
