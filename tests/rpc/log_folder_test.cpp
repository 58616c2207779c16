// The server's log under a flood: one line at once, then a count a second, none lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/rpc/log_folder.h"

namespace search_rpc {
namespace {

using namespace std::chrono_literals;
using Time = LogFolder::Clock::time_point;

class Folding : public ::testing::Test {
 protected:
  Folding() : folder_([this](const std::string& line) { lines_.push_back(line); }) {}

  // An event `at` this long after the start.
  void Refused(const std::string& address, LogFolder::Clock::duration at) {
    folder_.Report("refused " + address + ": cannot start its session",
                   "refused " + address + ":40000: cannot start its session (no thread)",
                   start_ + at);
  }

  const Time start_ = LogFolder::Clock::now();
  std::vector<std::string> lines_;
  LogFolder folder_;
};

TEST_F(Folding, AFloodIsOneLineAtOnceThenACountASecond) {
  for (int i = 0; i < 413; ++i) Refused("127.0.0.1", i * 2ms);  // 0 .. 824 ms
  ASSERT_EQ(lines_, std::vector<std::string>{
                        "refused 127.0.0.1:40000: cannot start its session (no thread)"});
  EXPECT_EQ(folder_.NextDue(), start_ + 1s);
  folder_.Flush(start_ + 999ms);
  EXPECT_EQ(lines_.size(), 1u) << "the second is not over";
  folder_.Flush(start_ + 1s);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "refused 127.0.0.1: cannot start its session, 412 times in the last second");

  // The flood goes on: the next second is folded too, and its count said when it ends.
  Refused("127.0.0.1", 1500ms);
  EXPECT_EQ(lines_.size(), 2u);
  folder_.Flush(start_ + 2s);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2], "refused 127.0.0.1: cannot start its session, 1 time in the last second");

  // A quiet second: the kind is forgotten, and its next event is said at once, in full.
  folder_.Flush(start_ + 3s);
  EXPECT_EQ(lines_.size(), 3u);
  EXPECT_EQ(folder_.NextDue(), Time::max());
  Refused("127.0.0.1", 3500ms);
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[3], lines_[0]);
}

TEST_F(Folding, KindsAndAddressesAreFoldedApart) {
  Refused("127.0.0.1", 0ms);
  Refused("127.0.0.2", 1ms);
  folder_.Report("closed 127.0.0.1 to make room", "closed 127.0.0.1:40001 (between calls for 3 s)",
                 start_ + 2ms);
  Refused("127.0.0.1", 3ms);
  Refused("127.0.0.2", 4ms);
  Refused("127.0.0.2", 5ms);
  EXPECT_EQ(lines_.size(), 3u) << "the first of each is said at once";
  folder_.Flush(start_ + 1100ms);
  ASSERT_EQ(lines_.size(), 5u);
  EXPECT_EQ(lines_[3], "refused 127.0.0.1: cannot start its session, 1 time in the last second");
  EXPECT_EQ(lines_[4], "refused 127.0.0.2: cannot start its session, 2 times in the last second");
}

// A count is never lost: when no Flush came in time, the next event says it first; Flush(all)
// says what is pending whatever the time (the server does so when it stops).
TEST_F(Folding, NoCountIsLost) {
  Refused("127.0.0.1", 0ms);
  Refused("127.0.0.1", 10ms);
  Refused("127.0.0.1", 20ms);
  Refused("127.0.0.1", 5s);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[1], "refused 127.0.0.1: cannot start its session, 2 times in the last second");
  EXPECT_EQ(lines_[2], lines_[0]);
  Refused("127.0.0.1", 5001ms);
  folder_.Flush(start_ + 5002ms, /*all=*/true);
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[3], "refused 127.0.0.1: cannot start its session, 1 time in the last second");
}

TEST(LogFolderWithoutSink, SaysAndKeepsNothing) {
  LogFolder folder{LogFolder::Sink{}};
  folder.Report("kind", "line", LogFolder::Clock::now());
  EXPECT_EQ(folder.NextDue(), LogFolder::Clock::time_point::max());
}

}  // namespace
}  // namespace search_rpc
