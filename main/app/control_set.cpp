/*
 * Creates the search, display and sound controls, wraps them in adapters and hands the window a
 * table of plain pointers to them. An event of a display instance goes to that instance's sink,
 * which adds the index and calls the window given to Attach; while no window is attached the event
 * is dropped. The table only borrows, so the set has to outlive the window that uses it.
 */
#include "main/app/control_set.h"

#include <QWidget>

namespace mainapp {

class ControlSet::Sink : public platform::EventSink {
 public:
  Sink(ControlSet* set, int index) : set_(set), index_(index) {}
  void OnEvent(platform::DISPID id, std::span<const platform::Variant> args) override {
    MainWindow* w = set_->window_;
    if (w == nullptr) return;
    switch (id) {
      case platform::DISPID_CLICK: w->OnDisplayClick(index_); break;
      case platform::DISPID_DBLCLICK: w->OnDisplayDblClick(index_); break;
      case platform::DISPID_MOUSEMOVE: w->OnDisplayMouseMove(index_); break;
      case platform::DISPID_KEYDOWN:
        // The key code comes by reference; an event without that reference or without the shift
        // state is ignored.
        if (args.size() >= 2 && args[0].i2_ref() != nullptr) w->OnDisplayKeyDown(*args[0].i2_ref(), args[1].i2());
        break;
      default: break;
    }
  }

 private:
  ControlSet* set_;
  int index_;
};

// An early return destroys the half-built set, so the destructor has to cope with display objects
// that are still null.
std::unique_ptr<ControlSet> ControlSet::Create(std::string* error) {
  std::unique_ptr<ControlSet> set(new ControlSet);
  std::string e;
  set->search_obj_ = platform::CreateControl(mainlogic::kSearchProgId, &e);
  if (set->search_obj_ == nullptr) {
    if (error != nullptr) *error = e;
    return nullptr;
  }
  for (auto& d : set->display_objs_) {
    d = platform::CreateControl(mainlogic::kDisplayProgId, &e);
    if (d == nullptr) {
      if (error != nullptr) *error = e;
      return nullptr;
    }
  }
  // A failure here is not an error for the caller: sound_obj_ stays null and NoSound takes its
  // place below.
  set->sound_obj_ = platform::CreateControl(mainlogic::kSoundProgId, &e);

  set->search_ = std::make_unique<mainlogic::AutomationSearch>(*set->search_obj_);
  set->hosted_.search = set->search_.get();
  for (size_t i = 0; i < 8; ++i) {
    set->displays_[i] = std::make_unique<mainlogic::AutomationDisplay>(*set->display_objs_[i]);
    set->hosted_.displays[i] = set->displays_[i].get();
    set->hosted_.display_widgets[i] = static_cast<QWidget*>(set->display_objs_[i]->Widget());
    set->sinks_[i] = std::make_unique<Sink>(set.get(), static_cast<int>(i));
    set->display_objs_[i]->Advise(set->sinks_[i].get());
  }
  if (set->sound_obj_ != nullptr)
    set->sound_ = std::make_unique<mainlogic::AutomationSound>(*set->sound_obj_);
  else
    set->sound_ = std::make_unique<mainlogic::NoSound>();
  set->hosted_.sound = set->sound_.get();
  mainlogic::AutomationSearch* search = set->search_.get();
  set->hosted_.initial = [search](const std::u16string& folder) { return search->Initial(folder); };
  return set;
}

// Members are destroyed in reverse order of declaration, the sinks before the display objects, so
// the controls must let go of their sinks first.
ControlSet::~ControlSet() {
  for (auto& d : display_objs_)
    if (d != nullptr) d->Advise(nullptr);
}

void ControlSet::Attach(MainWindow* window) { window_ = window; }

}  // namespace mainapp
