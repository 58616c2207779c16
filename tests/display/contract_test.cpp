// The two control libraries as a host sees them: registered into a fresh registry store,
// created by ProgID, called only by DISPID. Blocks reach the slots the way the search control
// puts them there (malloc'd, address stored in the slot the handle names).
#include <dlfcn.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/codec/image_encoder.h"
#include "platform/automation.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/slots.h"

namespace {

using platform::InvokeStatus;
using platform::Variant;

// Stored in the registry for the controls and also passed to the encoders, so both sides have to
// use the same value.
const char kKey[] = "Contract-Key-987";

// The libraries are loaded and registered once for the suite; each test gets its own fixture
// object, and with it a block_ that starts out null.
class ContractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/veldisp-contract-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Both variables are set before the libraries are loaded, so that registration goes to the
    // temporary store and not to the user's own.
    setenv("ETOVASK_REGISTRY_ROOT", root_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const char* lib : {"libVelDisp.so", "libVelPlay.so"}) {
      const std::string path = std::string(bin) + "/" + lib;
      // RTLD_NOW resolves the library's functions at load time, so a missing one fails here with a
      // dlerror text rather than in the middle of a test. The handle is not closed, since the
      // controls run code from the library.
      void* handle = dlopen(path.c_str(), RTLD_NOW);
      ASSERT_NE(handle, nullptr) << dlerror();
      auto reg = reinterpret_cast<int32_t (*)()>(dlsym(handle, "DllRegisterServer"));
      ASSERT_NE(reg, nullptr);
      ASSERT_EQ(reg(), platform::S_OK) << lib;
    }
    platform::RegKey key;
    ASSERT_EQ(key.Create("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict"), platform::RegStatus::kOk);
    ASSERT_EQ(key.SetString("ImageKey", kKey), platform::RegStatus::kOk);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(root_); }
  // Runs after the test body, when the control held in a local variable is already gone, so the
  // block is not freed under a living control. Freeing null is allowed for tests that hand over
  // nothing.
  void TearDown() override { std::free(block_); }

  static Variant Call(platform::ControlObject* c, platform::DISPID id, std::vector<Variant> args = {},
                      InvokeStatus expect = InvokeStatus::kOk) {
    Variant r;
    EXPECT_EQ(c->Invoke(id, platform::DISPATCH_METHOD, args, &r), expect) << "DISPID " << id;
    return r;
  }
  // What the search control does with a block: store its address in the named slot.
  int32_t HandOver(int32_t handle, const std::vector<uint8_t>& bytes) {
    // The fixture owns the block and the slot only lends its address. Until PutBlock below stores
    // the new address, the slot may still name the freed block, so no control may be called in
    // between.
    std::free(block_);
    block_ = std::malloc(bytes.size());
    std::memcpy(block_, bytes.data(), bytes.size());
    EXPECT_TRUE(platform::PutBlock(handle, block_, bytes.size()));
    return static_cast<int32_t>(bytes.size());
  }

  static std::string root_;
  void* block_ = nullptr;
};
std::string ContractTest::root_;

TEST_F(ContractTest, DisplayControlByDispid) {
  std::string error;
  auto disp = platform::CreateControl("VELDISP.VelDispCtrl.1", &error);
  ASSERT_NE(disp, nullptr) << error;
  ASSERT_NE(disp->Widget(), nullptr);
  platform::DISPID id = 0;
  ASSERT_TRUE(disp->GetIdOfName("mydisptovaskimage", &id));
  EXPECT_EQ(id, 5);

  EXPECT_TRUE(Call(disp.get(), 1, {Variant::I2(300), Variant::I2(200)}).boolean());
  const int32_t slot = Call(disp.get(), 6).i4();
  EXPECT_GT(slot, 0);

  std::vector<uint8_t> grey(400 * 300);
  // Grey indices 0 to 3 in runs of seven pixels: pixels 0 to 6 get 0, pixels 7 to 13 get 1, and
  // pixel 28 starts again at 0.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>((i / 7) % 4);
  const auto page = imageencode::EncodeImageBuff(grey, 400, 300, kKey);
  ASSERT_TRUE(page.has_value());
  int32_t n = HandOver(slot, *page);
  EXPECT_TRUE(Call(disp.get(), 5, {Variant::I4(slot), Variant::I4(n)}).boolean());
  Call(disp.get(), 3, {Variant::I2(-1)});
  EXPECT_TRUE(Call(disp.get(), 9, {Variant::I4(100), Variant::I4(120)}).boolean());
  // A zero width is refused by the returned FALSE, while the call itself still succeeds with kOk.
  // The colour calls below work the same way: 256 is just out of range and 255 is the highest
  // value accepted.
  EXPECT_FALSE(Call(disp.get(), 9, {Variant::I4(0), Variant::I4(120)}).boolean());
  EXPECT_FALSE(Call(disp.get(), 8, {Variant::I2(256), Variant::I2(0), Variant::I2(0)}).boolean());
  EXPECT_TRUE(Call(disp.get(), 8, {Variant::I2(255), Variant::I2(255), Variant::I2(255)}).boolean());
  EXPECT_TRUE(Call(disp.get(), 2).empty());

  const std::vector<uint8_t> mono(40 * 40, 1);
  const auto glyph = imageencode::EncodeHeadBuff(mono, 40, 40, kKey);
  ASSERT_TRUE(glyph.has_value());
  // This frees the page block and puts the glyph into the same slot, so the page can no longer be
  // read from there.
  n = HandOver(slot, *glyph);
  EXPECT_TRUE(Call(disp.get(), 7, {Variant::I4(slot), Variant::I4(n)}).boolean());
  EXPECT_FALSE(Call(disp.get(), 7, {Variant::I4(0), Variant::I4(n)}).boolean());
  EXPECT_TRUE(Call(disp.get(), 10).boolean());

  // A host's wrong call is a status, never a crash.
  Call(disp.get(), 11, {}, InvokeStatus::kUnknownMember);
  Call(disp.get(), 5, {Variant::I4(slot)}, InvokeStatus::kBadArgCount);
  Call(disp.get(), 3, {Variant::Bstr(u"magnify")}, InvokeStatus::kTypeMismatch);
}

TEST_F(ContractTest, DisplayEventsCarryHostArguments) {
  auto disp = platform::CreateControl("VELDISP.VelDispCtrl.1");
  ASSERT_NE(disp, nullptr);
  struct Sink : platform::EventSink {
    std::vector<std::pair<platform::DISPID, std::vector<Variant>>> seen;
    void OnEvent(platform::DISPID id, std::span<const Variant> args) override {
      seen.emplace_back(id, std::vector<Variant>(args.begin(), args.end()));
      // The key code arrives by reference, so the host can change it from inside the handler; zero
      // is written here to use that path.
      if (id == platform::DISPID_KEYDOWN) *args[0].i2_ref() = 0;
    }
  } sink;
  disp->Advise(&sink);
  auto* widget = static_cast<QWidget*>(disp->Widget());
  ASSERT_NE(widget, nullptr);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(12, 34), QPointF(12, 34), Qt::RightButton,
                    Qt::RightButton, Qt::ControlModifier);
  // sendEvent delivers the event before it returns, so the sink has its entry by the next line and
  // the event can live on the stack.
  QApplication::sendEvent(widget, &press);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
  QApplication::sendEvent(widget, &key);
  // The sink is declared after disp and so is destroyed before it; it must be detached first, or
  // the control would keep a dangling pointer.
  disp->Advise(nullptr);

  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_EQ(sink.seen[0].first, platform::DISPID_MOUSEDOWN);
  // The right button is 2, the Ctrl key is 2, and the position follows as x 12, y 34. In the key
  // event below, Shift is 1.
  const std::vector<Variant> mouse = {Variant::I2(2), Variant::I2(2), Variant::I4(12), Variant::I4(34)};
  EXPECT_TRUE(sink.seen[0].second == mouse);
  EXPECT_EQ(sink.seen[1].first, platform::DISPID_KEYDOWN);
  ASSERT_EQ(sink.seen[1].second.size(), 2u);
  EXPECT_EQ(sink.seen[1].second[0].type(), platform::VT_I2 | platform::VT_BYREF);
  EXPECT_EQ(sink.seen[1].second[1].i2(), 1);
}

TEST_F(ContractTest, SoundControlByDispid) {
  std::string error;
  auto play = platform::CreateControl("VELPLAY.VelPlayCtrl.1", &error);
  ASSERT_NE(play, nullptr) << error;
  // Must exist before the calls that raise messages, so that these are recorded here for the
  // checks.
  platform::RecordingMessageSink messages;
  const int32_t slot = Call(play.get(), 1).i4();
  EXPECT_GT(slot, 0);
  // No recording: the message and FALSE, even with a block in the slot.
  HandOver(slot, std::vector<uint8_t>(16, 0));
  // The length of 0 alone means that there is no recording; the 16 bytes in the slot do not count.
  EXPECT_FALSE(Call(play.get(), 2, {Variant::I4(slot), Variant::I4(0)}).boolean());
  ASSERT_EQ(messages.requests().size(), 1u);
  EXPECT_TRUE(messages.requests()[0].text == u"This word has not voice");
  // A block that is no WAVE image: FALSE without a sound and without a message.
  EXPECT_FALSE(Call(play.get(), 2, {Variant::I4(slot), Variant::I4(16)}).boolean());
  // The count is still one, which shows that the bad block was refused without a second message.
  EXPECT_EQ(messages.requests().size(), 1u);
  Call(play.get(), platform::DISPID_ABOUTBOX);
  ASSERT_EQ(messages.requests().size(), 2u);
  EXPECT_TRUE(messages.requests()[1].caption == u"About VelPlay Control");
  Call(play.get(), 3);  // answers from the machine; any BOOL is right here
}

}  // namespace
