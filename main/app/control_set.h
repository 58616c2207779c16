// The controls of the main window, created by ProgID from the registry store and reached only by
// DISPID: one search control, eight display instances and the sound control (a stand-in without
// a sound device when it cannot be created). Owns the objects, their adapters and the event
// sinks that forward the display instances' events to the window.
#ifndef ETOVASK_MAIN_APP_CONTROL_SET_H_
#define ETOVASK_MAIN_APP_CONTROL_SET_H_

#include <array>
#include <memory>
#include <string>

#include "main/app/main_window.h"
#include "main/control_adapters.h"
#include "platform/automation.h"

namespace mainapp {

class ControlSet {
 public:
  // Null, with the reason in *error, when the search control or a display instance cannot be
  // created.
  static std::unique_ptr<ControlSet> Create(std::string* error);
  ~ControlSet();

  const HostedControls& hosted() const { return hosted_; }
  // Events of the display instances go to `window` (null: nowhere).
  void Attach(MainWindow* window);

 private:
  class Sink;
  ControlSet() = default;

  std::unique_ptr<platform::ControlObject> search_obj_;
  std::array<std::unique_ptr<platform::ControlObject>, 8> display_objs_;
  std::unique_ptr<platform::ControlObject> sound_obj_;
  std::unique_ptr<mainlogic::AutomationSearch> search_;
  std::array<std::unique_ptr<mainlogic::AutomationDisplay>, 8> displays_;
  std::unique_ptr<mainlogic::SoundControl> sound_;
  std::array<std::unique_ptr<Sink>, 8> sinks_;
  MainWindow* window_ = nullptr;
  HostedControls hosted_;
};

}  // namespace mainapp

#endif  // ETOVASK_MAIN_APP_CONTROL_SET_H_
