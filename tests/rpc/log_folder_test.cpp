// The server's log under a flood: one line at once, then a count a second, none lost.
#include <gtest/gtest.h>

#include <new>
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

// The events of a flood come from many threads and often beat the Flush that the second's end
// is due for: the flood still costs one count line a second, never its full line again.
TEST_F(Folding, AFloodThatBeatsItsFlushIsStillOneCountLineASecond) {
  for (int ms = 0; ms < 3000; ms += 100) {
    Refused("127.0.0.1", ms * 1ms);
    folder_.Flush(start_ + ms * 1ms - 1ms);  // due a moment later than it came
  }
  folder_.Flush(start_ + 3s, /*all=*/true);
  const std::string count = "refused 127.0.0.1: cannot start its session, ";
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "refused 127.0.0.1:40000: cannot start its session (no thread)",
                        count + "9 times in the last second",
                        count + "10 times in the last second",
                        count + "10 times in the last second"}));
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

// How many events a line stands for: a full line one, a kind's summary or a group's count
// line the count it gives.
uint64_t EventsIn(const std::string& line) {
  const std::string tail = " in the last second";
  if (!line.ends_with(tail)) return 1;
  const size_t end = line.rfind(line.ends_with(" times" + tail) ? " times" : " time");
  const size_t begin = line.rfind(' ', end - 1) + 1;
  return std::stoull(line.substr(begin, end - begin));
}

// 200 hostile addresses, each refused 25 times a second for 5 s: the log says about ten lines
// a second in all, not a line a second per address, and every refusal is counted in exactly
// one line.
TEST_F(Folding, ManyAddressesKeepTheWholeLogToTenLinesASecondAndLoseNoCount) {
  std::vector<std::pair<int, std::string>> said;  // the millisecond each line was said in
  int now_ms = 0;
  LogFolder folder([&](const std::string& line) { said.push_back({now_ms, line}); });
  uint64_t events = 0;
  for (now_ms = 0; now_ms < 5000; ++now_ms) {
    for (int a = 0; a < 200; ++a) {
      if ((now_ms + a * 7) % 40 != 0) continue;
      const std::string address = "127.0.0." + std::to_string(a);
      folder.Report("refused " + address + ": cannot start its session",
                    "refused " + address + ":40000: cannot start its session (no thread)",
                    start_ + std::chrono::milliseconds(now_ms));
      ++events;
    }
    // As the accept loop does: when something falls due.
    if (folder.NextDue() <= start_ + std::chrono::milliseconds(now_ms)) {
      folder.Flush(start_ + std::chrono::milliseconds(now_ms));
    }
  }
  folder.Flush(start_ + std::chrono::milliseconds(now_ms), /*all=*/true);
  ASSERT_EQ(events, 25000u);

  uint64_t counted = 0;
  int per_second[6] = {};
  bool grouped = false;
  for (const auto& [ms, line] : said) {
    counted += EventsIn(line);
    per_second[ms / 1000] += 1;
    if (line.starts_with("and ")) {
      grouped = true;
      EXPECT_NE(line.find(" more addresses: refused "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(counted, events) << "every refusal is in one line";
  EXPECT_TRUE(grouped);
  // Ten lines a window, the groups' count lines included; windows begin when the last one
  // ended, so a second of the clock may see parts of two.
  for (int second = 0; second < 5; ++second) {
    EXPECT_LE(per_second[second], 2 * int(LogFolder::kLinesPerWindow)) << second;
  }
  // Five windows, and what the last one still held when the folder was flushed: the counts of
  // its kinds and of its group.
  EXPECT_LE(said.size(), 6 * LogFolder::kLinesPerWindow + 1);
}

// Kinds that name their group: the count line says what was summed, and a kind said in a
// window with room is said in full again.
TEST_F(Folding, PastTheWindowsLinesKindsAreSummedByTheirGroup) {
  for (int a = 0; a < 10; ++a) Refused("127.0.0." + std::to_string(a), 0ms);
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 15; ++i) {
      const std::string kind = "not serving /d/f" + std::to_string(f) + ".vdb";
      folder_.Report(kind, kind + ": a writer holds it open after writing to it",
                     start_ + 10ms + i * 1ms, "files: not served");
    }
  }
  EXPECT_EQ(lines_.size(), 10u);
  folder_.Flush(start_ + 1s);
  ASSERT_EQ(lines_.size(), 11u);
  EXPECT_EQ(lines_[10], "and 3 more files: not served 45 times in the last second");
  folder_.Report("not serving /d/f0.vdb", "not serving /d/f0.vdb: it changed while a call read it",
                 start_ + 1500ms, "files: not served");
  ASSERT_EQ(lines_.size(), 12u);
  EXPECT_EQ(lines_[11], "not serving /d/f0.vdb: it changed while a call read it");
}

TEST(LogFolderWithoutSink, SaysAndKeepsNothing) {
  LogFolder folder{LogFolder::Sink{}};
  folder.Report("kind", "line", LogFolder::Clock::now());
  EXPECT_EQ(folder.NextDue(), LogFolder::Clock::time_point::max());
}

// A sink that runs out of memory (or fails) loses its line, never the caller's thread: the log
// is said from threads that must not fail. What comes after is said as before.
TEST(FoldingOutOfMemory, ASinkThatThrowsLosesItsLineOnly) {
  const Time start = LogFolder::Clock::now();
  std::vector<std::string> lines;
  int failing = 0;
  LogFolder folder([&](const std::string& line) {
    if (failing > 0) {
      --failing;
      throw std::bad_alloc();
    }
    lines.push_back(line);
  });
  const std::string kind = "refused 127.0.0.1: out of memory";
  failing = 1;
  EXPECT_NO_THROW(folder.Report(kind, "first", start));
  EXPECT_TRUE(lines.empty());
  // A line lost folds nothing after it: the next is said in full, then a flood is counted.
  folder.Report(kind, "second", start + 10ms);
  for (int i = 0; i < 3; ++i) folder.Report(kind, "folded", start + 20ms);
  EXPECT_EQ(lines, std::vector<std::string>{"second"});
  failing = 1;
  EXPECT_NO_THROW(folder.Flush(start + 2s, /*all=*/true));  // the count's line is lost
  folder.Report("refused 127.0.0.2: out of memory", "third", start + 3s);
  EXPECT_EQ(lines, (std::vector<std::string>{"second", "third"}));
}

}  // namespace
}  // namespace search_rpc
