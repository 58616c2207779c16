// The sound control against a recording sink: what reaches the player, when it is refused, and
// the one message it shows.
#include "sound/velplay_ctrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/messages.h"
#include "platform/slots.h"
#include "sound/sound_sink.h"
#include "tests/sound/wave_fixture.h"

namespace {

using namespace wavefix;

class RecordingSink : public sound::SoundSink {
 public:
  struct Played {
    sound::WaveImage wave;
    Bytes samples;
  };
  std::vector<Played>* played;
  bool result = true;
  bool device = true;
  std::function<void()> while_playing;

  explicit RecordingSink(std::vector<Played>* p) : played(p) {}
  bool Play(const sound::WaveImage& wave) override {
    played->push_back({wave, Bytes(wave.data, wave.data + wave.data_size)});
    if (while_playing) while_playing();
    return result;
  }
  bool HasOutputDevice() override { return device; }
};

class VelPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = std::make_unique<RecordingSink>(&played_);
    sink_ = sink.get();
    previous_ = sound::SetSoundSink(std::move(sink));
  }
  void TearDown() override {
    sound::SetSoundSink(std::move(previous_));
    std::free(block_);
  }
  // Puts a malloc'd copy of `image` into the control's slot with its size, as the search control
  // does; `record_size` false puts it with its size unknown.
  long HandOver(sound::CVelPlayCtrl& ctrl, const Bytes& image, bool record_size = true) {
    std::free(block_);
    block_ = std::malloc(image.size());
    std::memcpy(block_, image.data(), image.size());
    const auto handle = static_cast<platform::SlotHandle>(ctrl.MyGetBuffAddress());
    platform::PutBlock(handle, block_, record_size ? std::optional<size_t>(image.size()) : platform::kSizeUnknown);
    return ctrl.MyGetBuffAddress();
  }
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> t;
    for (const auto& r : messages_.requests()) t.push_back(r.text);
    return t;
  }

  platform::RecordingMessageSink messages_;
  std::vector<RecordingSink::Played> played_;
  RecordingSink* sink_ = nullptr;
  std::unique_ptr<sound::SoundSink> previous_;
  void* block_ = nullptr;
};

TEST_F(VelPlayTest, PlaysTheWholeDataChunk) {
  sound::CVelPlayCtrl ctrl;
  ASSERT_GT(ctrl.MyGetBuffAddress(), 0);
  Bytes image = Riff({Chunk("fmt ", Fmt(1, 1, 16000, 16)), Chunk("LIST", Samples(3)),
                      Chunk("data", Samples(400, 9))});
  image.resize(image.size() + 32, 0);  // the block may be longer than its image
  const long slot = HandOver(ctrl, image);
  EXPECT_TRUE(ctrl.MyPronounce(slot, static_cast<long>(image.size())));
  ASSERT_EQ(played_.size(), 1u);
  EXPECT_EQ(played_[0].wave.sample_rate, 16000u);
  EXPECT_EQ(played_[0].samples, Samples(400, 9));
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(sound::CVelPlayCtrl::Busy());
}

TEST_F(VelPlayTest, NoRecordingShowsTheMessage) {
  sound::CVelPlayCtrl ctrl;
  const long slot = ctrl.MyGetBuffAddress();
  struct Case {
    const char* name;
    long result;
    long length;
    bool fill_slot;
  };
  const Case cases[] = {
      {"length 0 although the slot holds a block", slot, 0, true},
      {"nResult 0", 0, 244, true},
      {"empty slot", slot, 244, false},
      {"unknown handle", 0x7FFFFFF0, 244, true},
      {"handle beyond 32 bits", slot + (1L << 32), 244, true},
  };
  for (const Case& c : cases) {
    messages_.Clear();
    if (c.fill_slot) {
      HandOver(ctrl, Pcm16(100));
    } else {
      platform::ClearSlot(static_cast<platform::SlotHandle>(slot));
    }
    EXPECT_FALSE(ctrl.MyPronounce(c.result, c.length)) << c.name;
    EXPECT_EQ(Texts(), std::vector<std::u16string>{u"This word has not voice"}) << c.name;
  }
  EXPECT_TRUE(played_.empty());
}

TEST_F(VelPlayTest, NegativeLengthPlaysByTheRiffHeader) {
  sound::CVelPlayCtrl ctrl;
  const long slot = HandOver(ctrl, Pcm16(50));
  EXPECT_TRUE(ctrl.MyPronounce(slot, -1));
  ASSERT_EQ(played_.size(), 1u);
  EXPECT_EQ(played_[0].samples.size(), 100u);
}

// The block's real size bounds every read, whatever its RIFF header claims and whatever length
// the host passes along. Each block is exactly as long as its bytes, so a read past the recorded
// size is a heap over-read the sanitizer reports.
TEST_F(VelPlayTest, HeaderClaimingMoreThanTheBlockHoldsIsNotReadPastIt) {
  sound::CVelPlayCtrl ctrl;
  // 144 bytes whose headers claim 100,000 data bytes.
  const Bytes liar = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples(100), 100000)},
                          100000 + 36);
  ASSERT_EQ(liar.size(), 144u);
  struct Case {
    const char* name;
    long length;
    bool record_size;
  };
  const Case cases[] = {
      {"negative length, size recorded", -1, true},
      {"length beyond the block, size recorded", 100044, true},
      {"negative length, no size recorded", -1, false},
  };
  for (const Case& c : cases) {
    messages_.Clear();
    const long slot = HandOver(ctrl, liar, c.record_size);
    EXPECT_FALSE(ctrl.MyPronounce(slot, c.length)) << c.name;
    EXPECT_TRUE(Texts().empty()) << c.name;
    EXPECT_FALSE(sound::CVelPlayCtrl::Busy()) << c.name;
  }
  EXPECT_TRUE(played_.empty());

  // A recorded size also cuts a length the host overstates for a sound image that is whole.
  const long slot = HandOver(ctrl, Pcm16(30));
  EXPECT_TRUE(ctrl.MyPronounce(slot, 100000));
  ASSERT_EQ(played_.size(), 1u);
  EXPECT_EQ(played_[0].samples, Samples(60));
}

TEST_F(VelPlayTest, BadImagesFailSilentlyWithoutPlaying) {
  sound::CVelPlayCtrl ctrl;
  const Bytes good = Pcm16(100);
  struct Case {
    const char* name;
    Bytes image;
    long length;
  };
  const Case cases[] = {
      {"length shorter than the image", good, 100},
      {"truncated block", Bytes(good.begin(), good.begin() + 60), 60},
      {"ADPCM", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 4)), Chunk("data", Samples(64))}), 96},
      {"not a WAVE image", Bytes(64, 'x'), 64},
  };
  for (const Case& c : cases) {
    messages_.Clear();
    const long slot = HandOver(ctrl, c.image);
    EXPECT_FALSE(ctrl.MyPronounce(slot, c.length)) << c.name;
    EXPECT_TRUE(Texts().empty()) << c.name;
    EXPECT_FALSE(sound::CVelPlayCtrl::Busy()) << c.name;
  }
  EXPECT_TRUE(played_.empty());
}

TEST_F(VelPlayTest, SecondCallWhilePlayingIsRefusedSilently) {
  sound::CVelPlayCtrl first;
  sound::CVelPlayCtrl second;
  const long slot = HandOver(first, Pcm16(20));
  bool inner = true;
  int depth = 0;
  sink_->while_playing = [&] {
    if (depth++ > 0) return;  // the refused call must not reach the sink at all
    EXPECT_TRUE(sound::CVelPlayCtrl::Busy());
    inner = second.MyPronounce(slot, 84);
  };
  EXPECT_TRUE(first.MyPronounce(slot, 84));
  EXPECT_FALSE(inner);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(played_.size(), 1u);
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(sound::CVelPlayCtrl::Busy());
}

TEST_F(VelPlayTest, PlayerFailureAndDeviceProbeComeFromTheSink) {
  sound::CVelPlayCtrl ctrl;
  sink_->result = false;
  const long slot = HandOver(ctrl, Pcm16(20));
  EXPECT_FALSE(ctrl.MyPronounce(slot, 84));
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(sound::CVelPlayCtrl::Busy());
  EXPECT_TRUE(ctrl.MyCheckSoundCard());
  sink_->device = false;
  EXPECT_FALSE(ctrl.MyCheckSoundCard());
}

}  // namespace
