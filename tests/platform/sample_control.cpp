// A small control library that exercises every path of the automation layer: properties of each
// kind, text through the ANSI code page, a buffer slot owned by another module, events with a
// by-reference argument, and a handler that throws.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/automation.h"
#include "platform/slots.h"

namespace {

using platform::Args;
using platform::DispatchEntry;
using platform::Variant;

class SampleCtrl : public platform::DispatchControl<SampleCtrl> {
 public:
  int32_t dwCount = 0;
  std::string wcName;  // ANSI code page
  int16_t nSmall = 0;
  bool bFlag = false;

  static const std::vector<DispatchEntry<SampleCtrl>>& DispatchMap();

  // Stores a copy of `text` (ANSI, NUL-terminated) into the slot named by `handle`, freeing
  // what this control handed out before; FALSE for a handle the slot table does not know.
  bool FillSlot(int32_t handle, const std::string& text) {
    if (!platform::SlotExists(handle)) return false;
    std::free(last_block_);
    last_block_ = std::malloc(text.size() + 1);
    std::memcpy(last_block_, text.c_str(), text.size() + 1);
    return platform::PutBlock(handle, last_block_, text.size() + 1);
  }

  int16_t FireKeyDown(int16_t key) {
    FireEvent(platform::DISPID_KEYDOWN, {Variant::I2Ref(&key), Variant::I2(1)});
    return key;
  }

  ~SampleCtrl() override { std::free(last_block_); }

 private:
  void* last_block_ = nullptr;
};

const std::vector<DispatchEntry<SampleCtrl>>& SampleCtrl::DispatchMap() {
  using C = SampleCtrl;
  using namespace platform;
  static const std::vector<DispatchEntry<C>> map = {
      Property<C>(1, "dwCount", &C::dwCount),
      Property<C>(2, "wcName", &C::wcName),
      Property<C>(3, "nSmall", &C::nSmall),
      Property<C>(4, "bFlag", &C::bFlag),
      Property<C>(5, "nNameBytes", VT_I4,
                  [](C& c) { return Variant::I4(static_cast<int32_t>(c.wcName.size())); }, {}),
      Method<C>(10, "Add", VT_I4, {VT_I4, VT_I4},
                [](C&, const Args& a) { return Variant::I4(a.I4(0) + a.I4(1)); }),
      Method<C>(11, "Echo", VT_BSTR, {VT_BSTR},
                [](C&, const Args& a) { return Variant::FromAnsi(a.Ansi(0)); }),
      Method<C>(12, "FitsIn", VT_BOOL, {VT_BSTR, VT_I2}, [](C&, const Args& a) {
        return Variant::Bool(a.Ansi(0).size() <= static_cast<size_t>(a.I2(1)));
      }),
      Method<C>(13, "FillSlot", VT_BOOL, {VT_I4, VT_BSTR},
                [](C& c, const Args& a) { return Variant::Bool(c.FillSlot(a.I4(0), a.Ansi(1))); }),
      Method<C>(14, "FireKeyDown", VT_I2, {VT_I2},
                [](C& c, const Args& a) { return Variant::I2(c.FireKeyDown(a.I2(0))); }),
      Method<C>(15, "Fail", VT_EMPTY, {},
                [](C&, const Args&) -> Variant { throw std::runtime_error("boom"); }),
      Method<C>(16, "Touch", VT_EMPTY, {}, [](C& c, const Args&) {
        ++c.dwCount;
        return Variant();
      }),
  };
  return map;
}

platform::ControlObject* CreateSample() { return new SampleCtrl; }

const platform::ControlClass kClasses[] = {
    {"ETOVASK.SampleCtrl.1", "{5E7A1C30-2B4D-4F6E-8A90-1C2D3E4F5A6B}", "Sample Control",
     &CreateSample},
};

}  // namespace

ETOVASK_CONTROL_LIBRARY(kClasses)
