// The sound control through real ALSA. A private configuration (ALSA_CONFIG_PATH) makes the
// default device a `file` plugin over a `null` slave, so the samples that reach the device land in
// a file byte for byte, and no sound card is needed or heard.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/messages.h"
#include "platform/slots.h"
#include "sound/sound_sink.h"
#include "sound/velplay_ctrl.h"
#include "tests/platform/temp_dir.h"
#include "tests/sound/wave_fixture.h"

namespace {

using namespace wavefix;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything written on standard error while it lives, by this process or the libraries in it.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    std::fclose(f);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    const Bytes b = ReadAll(path_);
    return std::string(b.begin(), b.end());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

class AlsaSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = sound::SetSoundSink(sound::MakeAlsaSoundSink());
  }
  void TearDown() override {
    sound::SetSoundSink(std::move(previous_));
    std::free(block_);
    unsetenv("ALSA_CONFIG_PATH");
    // The library keeps the parsed configuration; the next test reads its own afresh.
    snd_config_update_free_global();
  }

  // Points ALSA at a configuration of `text` alone.
  void UseConfig(const std::string& text) {
    const std::string path = tmp_.path() + "/alsa.conf";
    std::ofstream(path) << text;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    snd_config_update_free_global();
  }
  // The default device writes what it is given into `raw`.
  void UseFileDevice() {
    UseConfig("pcm.!default {\n"
              "  type file\n"
              "  slave.pcm { type null }\n"
              "  file \"" + raw_ + "\"\n"
              "  format \"raw\"\n"
              "}\n");
  }
  static bool MachineHasCard() {
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
  }

  long HandOver(sound::CVelPlayCtrl& ctrl, const Bytes& image) {
    std::free(block_);
    block_ = std::malloc(image.size());
    std::memcpy(block_, image.data(), image.size());
    const auto handle = static_cast<platform::SlotHandle>(ctrl.MyGetBuffAddress());
    platform::PutBlock(handle, block_, image.size());
    return ctrl.MyGetBuffAddress();
  }

  TempDir tmp_;
  const std::string raw_ = tmp_.path() + "/played.raw";
  platform::RecordingMessageSink messages_;
  std::unique_ptr<sound::SoundSink> previous_;
  void* block_ = nullptr;
};

// Each coding reaches the device as the data chunk holds it, every byte and nothing more.
TEST_F(AlsaSinkTest, DefaultDeviceReceivesTheDataChunk) {
  Bytes fact;
  Put32(&fact, 64);
  const struct {
    const char* name;
    Bytes image;
    Bytes data;
  } cases[] = {
      {"16-bit PCM stereo", Riff({Chunk("fmt ", Fmt(1, 2, 22050, 16)), Chunk("data", Samples(4000, 3))}),
       Samples(4000, 3)},
      {"8-bit PCM with a LIST chunk",
       Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("LIST", Samples(7)), Chunk("data", Samples(999))}),
       Samples(999)},
      {"IEEE float", Riff({Chunk("fmt ", Fmt(3, 1, 16000, 32)), Chunk("fact", fact), Chunk("data", Samples(256, 5))}),
       Samples(256, 5)},
      {"A-law", Riff({Chunk("fmt ", Fmt(6, 1, 8000, 8)), Chunk("fact", fact), Chunk("data", Samples(64, 9))}),
       Samples(64, 9)},
      {"mu-law", Riff({Chunk("fmt ", Fmt(7, 1, 8000, 8)), Chunk("fact", fact), Chunk("data", Samples(64, 11))}),
       Samples(64, 11)},
  };
  UseFileDevice();
  for (const auto& c : cases) {
    sound::CVelPlayCtrl ctrl;
    unlink(raw_.c_str());
    EXPECT_TRUE(ctrl.MyPronounce(HandOver(ctrl, c.image), static_cast<long>(c.image.size()))) << c.name;
    EXPECT_EQ(ReadAll(raw_), c.data) << c.name;
  }
  EXPECT_TRUE(messages_.requests().empty());
}

// A machine that lists no card but whose default device opens (a sound server's) has sound.
TEST_F(AlsaSinkTest, DefaultDeviceThatOpensCountsAsASoundCard) {
  UseFileDevice();
  sound::CVelPlayCtrl ctrl;
  EXPECT_TRUE(ctrl.MyCheckSoundCard());
}

// With no device at all the control answers FALSE, and the library's own complaints about the
// failed opens stay off standard error.
TEST_F(AlsaSinkTest, NoDeviceAnswersFalseQuietly) {
  if (MachineHasCard()) GTEST_SKIP() << "this machine has a sound card";
  UseConfig("# no devices at all\n");
  sound::CVelPlayCtrl ctrl;
  const long slot = HandOver(ctrl, Pcm16(100));
  StderrCapture err(tmp_.path() + "/stderr.txt");
  EXPECT_FALSE(ctrl.MyCheckSoundCard());
  EXPECT_FALSE(ctrl.MyPronounce(slot, -1));
  EXPECT_EQ(err.Text(), "");
  EXPECT_TRUE(messages_.requests().empty());
  EXPECT_FALSE(sound::CVelPlayCtrl::Busy());
}

}  // namespace
