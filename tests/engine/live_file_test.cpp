// A live dictionary: database files that change under a running engine (rewritten in place,
// truncated, restored byte for byte, replaced by rename, changed during a request), and the
// process-wide cache of file memory that the engines of many roads share.
//
// The two versions of the database are built by the writer; what a right answer holds is also
// checked from how the versions were built (hit counts, texts), not only against the reader's
// answer over an untouched copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watch.h"
#include "platform/text.h"
#include "search/engine/database_list.h"
#include "search/engine/engine_log.h"
#include "search/engine/search_engine.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_file.h"
#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"
#include "store_fixture.h"

namespace {

using storetest::MessageRecorder;
using storetest::TempDir;

// Row r: number r (sorted), text "x" + letter × (20 + r % 30) (full text), a blob of
// 100 + r % 50 bytes of the letter, and key "k<r>" (sorted). Versions differ in letter and rows,
// and so in size.
std::vector<uint8_t> Version(char16_t letter, int rows) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"n", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"s", vdb::kStorageText, vdb::kIndexFullText);
  t.AddColumn(u"b", vdb::kStorageBlob);
  t.AddColumn(u"k", vdb::kStorageText, vdb::kIndexSorted);
  for (int i = 0; i < rows; ++i) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, i);
    t.SetText(r, 1, u"x" + std::u16string(size_t(20 + i % 30), letter));
    t.SetBlob(r, 2, std::vector<uint8_t>(size_t(100 + i % 50), uint8_t(letter)));
    t.SetText(r, 3, u"k" + platform::Decimal(i).text());
  }
  return b.Build();
}

constexpr int kRowsA = 4000;
constexpr int kRowsB = 3000;

const std::vector<uint8_t>& A() {
  static const std::vector<uint8_t> a = Version(u'a', kRowsA);
  return a;
}
const std::vector<uint8_t>& B() {
  static const std::vector<uint8_t> b = Version(u'b', kRowsB);
  return b;
}
// The same size as A, other bytes: a rewrite in place that leaves the size as it was.
const std::vector<uint8_t>& C() {
  static const std::vector<uint8_t> c = Version(u'c', kRowsA);
  return c;
}

// Writes `bytes` over the file in place, as `cp` over it does: the same inode, truncated, then
// written a piece at a time.
void WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min<size_t>(bytes.size() - at, 16384);
    const ssize_t w = ::write(fd, bytes.data() + at, n);
    ASSERT_GT(w, 0);
    at += size_t(w);
  }
  ::close(fd);
}

// Kernels that keep file times at the clock tick's grain could give two writes within one tick
// the same time; the cases below change the size as well, and leave the tick between steps.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// The document without its stylesheet's path, which names the folder it was made in.
std::u16string WithoutFolder(std::u16string doc) {
  const std::u16string mark = u"href = \"";
  const size_t at = doc.find(mark);
  if (at == std::u16string::npos) return doc;
  const size_t end = doc.find(u'"', at + mark.size());
  doc.erase(at + mark.size(), end - at - mark.size());
  return doc;
}

// The questions a request asks: a page of 200 rows of a full-text search over all rows (texts
// read from many blocks), one record, and one blob.
const std::u16string kRowsQuery = u"1,2,0,0,1,3,0,0,100,200,0,0,#x*";
const std::u16string kRecordQuery = u"1,3,0,0,1,15,0,0,3500,1,0,0,0";
const std::u16string kBlobQuery = u"1,10000,0,0,0,4,0,0,2222,1,0,0,";
const std::u16string kKeyQuery = u"1,2,0,0,3,9,0,0,0,5,0,0,k2999";

// What one request answered: each query's answer (a document, or a blob's bytes as units), or
// nothing at all when the request may not answer.
using Answers = std::optional<std::vector<std::u16string>>;

std::u16string Run(CSearchEngine* engine, const std::u16string& query, bool* ok) {
  std::unique_ptr<char16_t[]> answer;
  int32_t length = 0;
  CSearchEngine::Answer kind = CSearchEngine::Answer::kNone;
  if (!engine->ExecuteQuery(query, &answer, &length, &kind)) *ok = false;
  if (answer == nullptr) return u"<none>";
  if (kind == CSearchEngine::Answer::kDocument) {
    return WithoutFolder(std::u16string(answer.get(), size_t(length - 1)));
  }
  return u"blob:" + std::u16string(answer.get(), size_t(length));
}

// One request as a road makes it: the queries inside one CDatabaseList::Request. `between` runs
// after the first query, while the request is open.
Answers Ask(CSearchEngine* engine, const std::vector<std::u16string>& queries,
            const std::function<void()>& between = nullptr) {
  CDatabaseList::Request request(&engine->Databases());
  std::vector<std::u16string> out;
  bool ok = true;
  for (size_t i = 0; i < queries.size(); ++i) {
    out.push_back(Run(engine, queries[i], &ok));
    if (i == 0 && between) between();
  }
  if (!request.End() || !ok) return std::nullopt;
  return out;
}

const std::vector<std::u16string> kQueries = {kRowsQuery, kRecordQuery, kBlobQuery, kKeyQuery};

// A dictionary folder whose one database, live.vdb, the tests change.
class Live {
 public:
  Live() {
    dir_.Write("config.ini", "[DATABASE1]\nFILENAME=live\nPOSITION=HD\n");
    Put(A());
  }
  std::string Path() const { return dir_.File("live.vdb"); }
  void Put(const std::vector<uint8_t>& bytes) const { dir_.Write("live.vdb", bytes); }
  std::unique_ptr<CSearchEngine> Engine() const {
    auto engine = std::make_unique<CSearchEngine>();
    engine->LoadConfig(dir_.File("config.ini"));
    return engine;
  }

 private:
  TempDir dir_;
};

// The right answers of each version, from an engine over a folder of its own holding only that
// version, checked against how the version was built.
struct Expected {
  std::vector<std::u16string> a, b, c;
};

const Expected& Right() {
  static const Expected* expected = [] {
    auto* e = new Expected;
    for (auto [version, out] :
         {std::pair{&A(), &e->a}, std::pair{&B(), &e->b}, std::pair{&C(), &e->c}}) {
      Live live;
      live.Put(*version);
      auto engine = live.Engine();
      Answers answers = Ask(engine.get(), kQueries);
      if (answers) *out = *answers;
    }
    return e;
  }();
  return *expected;
}

TEST(LiveFile, TheRightAnswersAreWhatTheVersionsHold) {
  const Expected& e = Right();
  ASSERT_EQ(e.a.size(), kQueries.size());
  ASSERT_EQ(e.b.size(), kQueries.size());
  ASSERT_EQ(C().size(), A().size());
  ASSERT_EQ(e.c.size(), kQueries.size());
  EXPECT_NE(e.c, e.a);
  for (auto [answers, letter, rows] : {std::tuple{&e.a, u'a', kRowsA}, std::tuple{&e.b, u'b', kRowsB}}) {
    const std::u16string& page = (*answers)[0];
    EXPECT_NE(page.find(u"<length>" + platform::Decimal(rows).text() + u"</length>"),
              std::u16string::npos);
    // Row 100 is the page's first: its text is "x" and 20 + 100 % 30 letters.
    EXPECT_NE(page.find(u"<field no=\"2\">x" + std::u16string(30, letter) + u"</field>"),
              std::u16string::npos);
    EXPECT_EQ((*answers)[2].size(), size_t(5 + (100 + 2222 % 50 + 3) / 2));  // "blob:" first
    EXPECT_EQ((*answers)[2][5] & 0xFF, letter);
  }
  // Record 3500 exists in A only; key k2999 in both.
  EXPECT_NE(e.a[1].find(u"<field no=\"4\">k3500</field>"), std::u16string::npos);
  EXPECT_EQ(e.b[1].find(u"<field no=\"4\">"), std::u16string::npos);
  EXPECT_NE(e.a[3].find(u"<length>1</length>"), std::u16string::npos);
  EXPECT_NE(e.b[3].find(u"<length>1</length>"), std::u16string::npos);
}

// ---- Changes between requests ----

struct Step {
  std::function<void(const Live&)> change;
  char expect;  // 'a' or 'b': the request answers that version; 0: it fails
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void Truncate(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

TEST(LiveFile, ChangesBetweenRequestsAreServedAtTheNextRequest) {
  MessageRecorder quiet;
  const Case cases[] = {
      {"rewritten in place to other content",
       {{[](const Live& l) { WriteInPlace(l.Path(), B()); }, 'b'}}},
      {"truncated in the middle",
       {{[](const Live& l) { Truncate(l.Path(), off_t(A().size() / 2)); }, 0}}},
      {"truncated to nothing", {{[](const Live& l) { Truncate(l.Path(), 0); }, 0}}},
      {"rewritten, then restored byte for byte",
       {{[](const Live& l) { WriteInPlace(l.Path(), B()); }, 'b'},
        {[](const Live& l) { WriteInPlace(l.Path(), A()); }, 'a'}}},
      {"truncated, then restored byte for byte",
       {{[](const Live& l) { Truncate(l.Path(), off_t(A().size() / 3)); }, 0},
        {[](const Live& l) { WriteInPlace(l.Path(), A()); }, 'a'}}},
      {"half rewritten, then finished",
       {{[](const Live& l) {
          std::vector<uint8_t> half(B().begin(), B().begin() + long(B().size() / 2));
          WriteInPlace(l.Path(), half);
        }, 0},
        {[](const Live& l) { WriteInPlace(l.Path(), B()); }, 'b'}}},
      {"replaced by rename", {{[](const Live& l) { l.Put(B()); }, 'b'}}},
      {"replaced by rename, and back",
       {{[](const Live& l) { l.Put(B()); }, 'b'}, {[](const Live& l) { l.Put(A()); }, 'a'}}},
      {"removed, then put back",
       {{[](const Live& l) { ASSERT_EQ(std::remove(l.Path().c_str()), 0); }, 0},
        {[](const Live& l) { l.Put(A()); }, 'a'}}},
      {"damaged by rename, then put right",
       {{[](const Live& l) {
          std::vector<uint8_t> bad = B();
          bad[0] = 'X';  // no longer "ZQS1.0"
          l.Put(bad);
        }, 0},
        {[](const Live& l) { l.Put(B()); }, 'b'}}},
  };
  const Expected& right = Right();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Live live;
    auto engine = live.Engine();
    ASSERT_EQ(Ask(engine.get(), kQueries), right.a);  // everything read and cached once
    for (const Step& step : c.steps) {
      NextTick();
      step.change(live);
      NextTick();
      const Answers got = Ask(engine.get(), kQueries);
      if (step.expect == 0) {
        EXPECT_EQ(got, std::nullopt) << "a request never answers from a broken file";
      } else {
        EXPECT_EQ(got, step.expect == 'a' ? right.a : right.b);
      }
      // A road that opens only now sees the same.
      if (step.expect != 0) EXPECT_EQ(Ask(live.Engine().get(), kQueries), got);
    }
  }
  EXPECT_TRUE(quiet.texts().empty()) << "the message is for a file missing at start-up";
}

TEST(LiveFile, AFileFinishedWhileItsOpenFailedIsServedAtTheNextRequest) {
  // The open reads a damaged (half written) file, and the whole file takes its place while the
  // open is failing: what failed is the version read, so the next request opens the new one.
  MessageRecorder quiet;
  const Expected& right = Right();
  Live live;
  auto engine = live.Engine();
  ASSERT_EQ(Ask(engine.get(), kQueries), right.a);
  std::vector<uint8_t> damaged = B();
  damaged.resize(damaged.size() / 2);
  NextTick();
  live.Put(damaged);
  CVdbDatabase::SetOpenedHookForTesting([&](const std::string& path) {
    if (path == live.Path()) live.Put(B());
  });
  EXPECT_EQ(Ask(engine.get(), kQueries), std::nullopt);
  CVdbDatabase::SetOpenedHookForTesting(nullptr);
  EXPECT_EQ(Ask(engine.get(), kQueries), right.b);
}

// ---- Changes during a request ----

TEST(LiveFile, AFileChangedDuringARequestFailsItAndTheNextOneIsServedAfresh) {
  MessageRecorder quiet;
  struct During {
    const char* name;
    std::function<void(const Live&)> change;
    char expect;      // what the request during which the file changed answers (0: fails)
    char expect_next; // what the next one answers
  };
  const During cases[] = {
      {"rewritten in place", [](const Live& l) { WriteInPlace(l.Path(), B()); }, 0, 'b'},
      {"truncated", [](const Live& l) { Truncate(l.Path(), off_t(A().size() / 2)); }, 0, 0},
      {"rewritten in place with the same bytes",
       [](const Live& l) { WriteInPlace(l.Path(), A()); }, 0, 'a'},
      // The file the request reads stays whole: it answers from it, and the next request reads
      // the new one.
      {"replaced by rename", [](const Live& l) { l.Put(B()); }, 'a', 'b'},
  };
  const Expected& right = Right();
  for (const During& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool warm : {false, true}) {
      SCOPED_TRACE(warm ? "cached before" : "first request");
      Live live;
      auto engine = live.Engine();
      if (warm) ASSERT_EQ(Ask(engine.get(), kQueries), right.a);
      NextTick();
      const Answers during = Ask(engine.get(), kQueries, [&] {
        NextTick();
        c.change(live);
        NextTick();
      });
      if (c.expect == 0) {
        EXPECT_EQ(during, std::nullopt);
      } else {
        EXPECT_EQ(during, right.a);
      }
      const Answers next = Ask(engine.get(), kQueries);
      if (c.expect_next == 0) {
        EXPECT_EQ(next, std::nullopt);
      } else {
        EXPECT_EQ(next, c.expect_next == 'a' ? right.a : right.b);
      }
    }
  }
}

// Writes `bytes` (the file's own size) over the file in place with one call and sets its times
// back as they were, so that to fstat the file is still the version it was: a rewrite within
// one tick of the file clock. Returns the writer's descriptor when it is to stay open, else -1.
int RewriteWithinOneTick(const std::string& path, const std::vector<uint8_t>& bytes,
                         size_t from = 0, size_t to = SIZE_MAX, bool keep_open = false) {
  struct stat before, after;
  EXPECT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(size_t(before.st_size), bytes.size());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  to = std::min(to, bytes.size());
  EXPECT_EQ(::pwrite(fd, bytes.data() + from, to - from, off_t(from)), ssize_t(to - from));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  if (keep_open) return fd;
  ::close(fd);
  return -1;
}

TEST(LiveFile, ARewriteInPlaceWithinOneTickFailsTheRequestThatReadAcrossIt) {
  // Between two reads of one request the file gets other bytes of the same size, and its
  // modification time is set back: only the write watch can tell. The request that read both
  // versions answers nothing; the next one answers the new version whole.
  MessageRecorder quiet;
  const Expected& right = Right();
  for (bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "cached before" : "first request");
    Live live;
    auto engine = live.Engine();
    ASSERT_TRUE(engine->Databases().OpenDatabase(0)->File()->Watched());
    if (warm) ASSERT_EQ(Ask(engine.get(), kQueries), right.a);
    EXPECT_EQ(Ask(engine.get(), kQueries, [&] { RewriteWithinOneTick(live.Path(), C()); }),
              std::nullopt);
    NextTick();  // past the rate at which paths are looked at
    EXPECT_EQ(Ask(engine.get(), kQueries), right.c);
    EXPECT_EQ(Ask(live.Engine().get(), kQueries), right.c);
  }
}

// What the engine tells an operator, as the dictionary server's sink receives it.
class LogRecorder {
 public:
  LogRecorder() {
    SetEngineLogSink([this](const std::string& kind, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({kind, line});
    });
  }
  ~LogRecorder() { SetEngineLogSink(nullptr); }
  // The lines whose kind begins with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [kind, line] : lines_) {
      if (kind.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// No watch can be set up, as when the user has no inotify queue left; how long an unwatched
// file's change time must lie behind the clock is the test's.
class Unwatched {
 public:
  Unwatched() { platform::FileWriteWatch::SetUnavailableForTesting(true); }
  ~Unwatched() {
    platform::FileWriteWatch::SetUnavailableForTesting(false);
    VdbFile::SetUnwatchedSettleForTesting(-1);
  }
  // Files changed within the last hour are not served yet; or every file is settled.
  static void Unsettled() { VdbFile::SetUnwatchedSettleForTesting(int64_t{3600} * 1000000000); }
  static void Settled() { VdbFile::SetUnwatchedSettleForTesting(0); }
};

TEST(LiveFile, WithoutAWatchAFileIsServedOnlyOnceSettledAndARewriteDuringARequestFailsIt) {
  // Only the file times tell a change. A file whose change time is recent is not served (a
  // write within one tick of the file clock would leave its times as they are); a rewrite in
  // place during a request fails it even when the writer sets the modification time back, as
  // a write within one tick leaves it: the change time moved. The process says once that it
  // has no watch, and each failed request says which file and why.
  MessageRecorder quiet;
  LogRecorder log;
  const Expected& right = Right();
  Unwatched off;
  Unwatched::Unsettled();
  Live live;
  auto engine = live.Engine();
  EXPECT_EQ(Ask(engine.get(), kQueries), std::nullopt) << "written just now";
  EXPECT_TRUE(quiet.texts().empty()) << "no message for a file that is only not whole yet";
  Unwatched::Settled();
  ASSERT_EQ(Ask(engine.get(), kQueries), right.a);
  CVdbDatabase* db = engine->Databases().OpenDatabase(0);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->File()->Watched());

  struct During {
    const char* name;
    std::function<void()> change;
    const std::vector<std::u16string>* after;
  };
  const During cases[] = {
      {"rewritten within one tick (times set back)",
       [&] { RewriteWithinOneTick(live.Path(), C()); }, &right.c},
      {"copied over", [&] { WriteInPlace(live.Path(), B()); }, &right.b},
      {"copied back over", [&] { WriteInPlace(live.Path(), A()); }, &right.a},
  };
  for (const During& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(engine.get(), kQueries, c.change), std::nullopt) << "never a mixed answer";
    Unwatched::Unsettled();
    EXPECT_EQ(Ask(engine.get(), kQueries), std::nullopt) << "changed just now";
    EXPECT_EQ(Ask(live.Engine().get(), kQueries), std::nullopt);
    Unwatched::Settled();
    EXPECT_EQ(Ask(engine.get(), kQueries), *c.after);
  }

  // A second engine over another folder: the process has said it once already.
  Live other;
  EXPECT_EQ(Ask(other.Engine().get(), kQueries), right.a);
  const std::vector<std::string> notice = log.Lines("no change watch");
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].rfind("no change watch for " + live.Path() + " (no inotify instance left", 0),
            0u) << notice[0];
  EXPECT_NE(notice[0].find("seen only by their size and times"), std::string::npos);
  const std::vector<std::string> why = log.Lines("not serving " + live.Path());
  const std::string unsettled = "not serving " + live.Path() +
                                ": it changed within the last 2 s, and no change watch follows it";
  // One line per failed request: 7 found it unsettled, 3 read it while it changed (a copy
  // over it may also have cut a read short).
  EXPECT_EQ(std::count(why.begin(), why.end(), unsettled), 7);
  EXPECT_EQ(std::count_if(why.begin(), why.end(), [&](const std::string& line) {
              return line == "not serving " + live.Path() + ": it changed while a call read it" ||
                     line == "not serving " + live.Path() + ": a read of it came up short or failed";
            }), 3);
  EXPECT_EQ(why.size(), 10u);
  EXPECT_TRUE(log.Lines("not serving " + other.Path()).empty());
}

// What roads asking on threads of their own got while a file changed under them: each asks
// while `more(i)` says so for its i-th request, and stops at a mixed answer (neither `one`
// nor `other`, whole).
struct Tally {
  int answered = 0, failed = 0, mixed = 0;
};
Tally AskOnThreads(const std::vector<std::unique_ptr<CSearchEngine>>& roads,
                   const std::vector<std::u16string>& one, const std::vector<std::u16string>& other,
                   const std::function<bool(int)>& more) {
  std::atomic<int> answered{0}, failed{0}, mixed{0};
  std::vector<std::thread> readers;
  for (const auto& road : roads) {
    readers.emplace_back([&, engine = road.get()] {
      for (int i = 0; more(i); ++i) {
        const Answers got = Ask(engine, kQueries);
        if (!got) {
          ++failed;
        } else if (*got == one || *got == other) {
          ++answered;
        } else {
          ++mixed;
          return;
        }
      }
    });
  }
  for (auto& t : readers) t.join();
  return {answered.load(), failed.load(), mixed.load()};
}

TEST(LiveFile, WithoutAWatchARewriteInPlaceUnderReadersNeverGivesAMixedAnswer) {
  // As an operator rewrites a live file with a tool that writes in place: 64 KiB at a time, a
  // millisecond apart, two versions of one size by turns, the file closed after each pass;
  // roads on threads of their own ask all the while, every text read from the file. No
  // answer mixes the versions; once the writes stop and the file has settled, every road
  // answers the last version written.
  MessageRecorder quiet;
  const Expected& right = Right();
  Unwatched off;  // the settle time as it is
  Live live;
  constexpr int kRoads = 4;
  std::vector<std::unique_ptr<CSearchEngine>> roads;
  for (int r = 0; r < kRoads; ++r) roads.push_back(live.Engine());
  VdbFile::SetBlockCacheBudgetForTesting(1);
  std::atomic<int> passes{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done.load() && i < 400; ++i) {
      const std::vector<uint8_t>& bytes = i % 2 == 0 ? C() : A();
      const int fd = ::open(live.Path().c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (size_t at = 0; at < bytes.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, bytes.size() - at);
        ASSERT_EQ(::pwrite(fd, bytes.data() + at, n, off_t(at)), ssize_t(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
      passes.fetch_add(1);
    }
  });
  const Tally tally = AskOnThreads(roads, right.a, right.c, [&](int i) {
    return passes.load() < 30 || i < 75;
  });
  done = true;
  writer.join();
  EXPECT_EQ(tally.mixed, 0);
  std::this_thread::sleep_for(std::chrono::nanoseconds(VdbFile::kUnwatchedSettleNs) +
                              std::chrono::milliseconds(200));
  const std::vector<std::u16string>& last = passes.load() % 2 == 1 ? right.c : right.a;
  for (int r = 0; r < kRoads; ++r) EXPECT_EQ(Ask(roads[size_t(r)].get(), kQueries), last) << r;
  VdbFile::SetBlockCacheBudgetForTesting(0);
  std::printf("unwatched, rewritten in place: %d answered, %d failed, %d passes\n",
              tally.answered, tally.failed, passes.load());
}

TEST(LiveFile, AFileAWriterIsHalfwayThroughIsNotServedUntilItClosesIt) {
  // The writer leaves size and time as they were and keeps the file open between its writes:
  // every road fails, the old version's as well as one opening only now, until it closes.
  MessageRecorder quiet;
  const Expected& right = Right();
  Live live;
  auto engine = live.Engine();
  ASSERT_EQ(Ask(engine.get(), kQueries), right.a);
  const size_t half = C().size() / 2;
  const int writer = RewriteWithinOneTick(live.Path(), C(), 0, half, /*keep_open=*/true);
  NextTick();
  EXPECT_EQ(Ask(engine.get(), kQueries), std::nullopt);
  EXPECT_EQ(Ask(live.Engine().get(), kQueries), std::nullopt);
  // The rest, through the same descriptor, times set back again: the file is whole now, but
  // only its writer's close says so.
  struct stat st;
  ASSERT_EQ(::stat(live.Path().c_str(), &st), 0);
  ASSERT_EQ(::pwrite(writer, C().data() + half, C().size() - half, off_t(half)),
            ssize_t(C().size() - half));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(writer, times), 0);
  NextTick();
  EXPECT_EQ(Ask(engine.get(), kQueries), std::nullopt);
  ::close(writer);
  EXPECT_EQ(Ask(engine.get(), kQueries), right.c);
  EXPECT_EQ(Ask(live.Engine().get(), kQueries), right.c);
}

TEST(LiveFile, ARequestWithoutRequestChecksFailsOnAReadThatFails) {
  // ExecuteQuery on its own looks at no file identity, but a read that comes up short fails it:
  // no answer with rows left out.
  Live live;
  auto engine = live.Engine();
  std::unique_ptr<char16_t[]> answer;
  int32_t length = 0;
  ASSERT_TRUE(engine->ExecuteQuery(u"1,3,0,0,1,15,0,0,5,1,0,0,0", &answer, &length));
  Truncate(live.Path(), off_t(A().size() / 2));
  EXPECT_FALSE(engine->ExecuteQuery(kRecordQuery, &answer, &length));
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(length, 0);
}

// Writes `bytes` over the file in place with one call, leaving its size as it is.
void OverwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  ::close(fd);
}

TEST(LiveFile, WritersRewritingAndReplacingNeverGiveAMixedAnswer) {
  // One thread writes the file over and over, alternating two versions, while roads on threads
  // of their own ask. Every answer is one version's, whole; once the writer stops, every road
  // answers with the last version written.
  MessageRecorder quiet;
  const Expected& right = Right();
  enum Writer { kOverwrite, kCopyOver, kRename };
  constexpr int kRoads = 4;
  for (Writer how : {kOverwrite, kCopyOver, kRename}) {
    const char* name = how == kOverwrite  ? "overwritten in place, same size"
                       : how == kCopyOver ? "copied over (truncated, written piece by piece)"
                                          : "replaced by rename";
    SCOPED_TRACE(name);
    Live live;
    const std::vector<std::u16string>& other = how == kOverwrite ? right.c : right.b;
    std::atomic<int> written{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; !done.load(); ++i) {
        const bool second = i % 2 == 0;
        switch (how) {
          case kOverwrite:
            // Each version in one call, a clock tick after the last (see NextTick): mixed
            // reads happen within requests, and the change is always seen.
            OverwriteInPlace(live.Path(), second ? C() : A());
            NextTick();
            NextTick();
            break;
          case kCopyOver:
            WriteInPlace(live.Path(), second ? B() : A());
            break;
          case kRename:
            live.Put(second ? B() : A());
            break;
        }
        written.fetch_add(1);
      }
    });
    // Without cached blocks every text is read from the file as it is at that moment, so that
    // a request overlapping a write would mix the versions it read.
    VdbFile::SetBlockCacheBudgetForTesting(1);
    std::vector<std::unique_ptr<CSearchEngine>> roads;
    for (int r = 0; r < kRoads; ++r) roads.push_back(live.Engine());
    const Tally tally = AskOnThreads(roads, right.a, other, [&](int i) {
      return written.load() < 12 || i < 75;
    });
    done = true;
    writer.join();
    VdbFile::SetBlockCacheBudgetForTesting(0);
    EXPECT_EQ(tally.mixed, 0);
    // The last version written is served by every road once the writer stops.
    const std::vector<std::u16string>& last = written.load() % 2 == 1 ? other : right.a;
    for (int r = 0; r < kRoads; ++r) EXPECT_EQ(Ask(roads[size_t(r)].get(), kQueries), last) << r;
    std::printf("%s: %d answered, %d failed, %d versions written\n", name, tally.answered,
                tally.failed, written.load());
    if (how == kRename) EXPECT_EQ(tally.failed, 0) << "a file replaced by rename is read whole";
  }
}

// ---- One cache for all roads ----

TEST(SharedFiles, RoadsOverTheSameFilesShareOneCopyOfTheirMemory) {
  Live live;
  const Expected& right = Right();
  const uint64_t blocks_before = VdbFile::CachedBlockBytes();
  const uint64_t regions_before = VdbFile::RegionBytes();
  std::vector<std::unique_ptr<CSearchEngine>> roads;
  roads.push_back(live.Engine());
  ASSERT_EQ(Ask(roads[0].get(), kQueries), right.a);
  const uint64_t blocks_one = VdbFile::CachedBlockBytes() - blocks_before;
  const uint64_t regions_one = VdbFile::RegionBytes() - regions_before;
  EXPECT_GT(blocks_one, 0u);
  EXPECT_GT(regions_one, 0u);
  for (int i = 1; i < 16; ++i) {
    roads.push_back(live.Engine());
    ASSERT_EQ(Ask(roads.back().get(), kQueries), right.a);
  }
  EXPECT_EQ(VdbFile::CachedBlockBytes() - blocks_before, blocks_one);
  EXPECT_EQ(VdbFile::RegionBytes() - regions_before, regions_one);

  // A new version: each road opens it at its next request; the old one's memory goes with the
  // last road that held it.
  NextTick();
  live.Put(B());
  NextTick();
  for (size_t i = 0; i + 1 < roads.size(); ++i) ASSERT_EQ(Ask(roads[i].get(), kQueries), right.b);
  EXPECT_GT(VdbFile::RegionBytes() - regions_before, regions_one) << "both versions are held";
  ASSERT_EQ(Ask(roads.back().get(), kQueries), right.b);
  EXPECT_LT(VdbFile::RegionBytes() - regions_before, regions_one) << "B is smaller than A";
  roads.clear();
  EXPECT_EQ(VdbFile::CachedBlockBytes(), blocks_before);
  EXPECT_EQ(VdbFile::RegionBytes(), regions_before);
}

// Descriptors of the process open on `path`.
int OpenDescriptorsOf(const std::string& path) {
  int count = 0;
  std::error_code ec;
  const auto target = std::filesystem::canonical(path, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == target) ++count;
  }
  return count;
}

TEST(SharedFiles, AVersionRewrittenInPlaceIsLetGoByEveryRoad) {
  // The same file (one inode) gets other bytes within one tick: each road opens the new
  // version, and the old one's memory, descriptor and watch go with the last road that held it.
  const size_t files_before = VdbFile::LiveFiles();
  const int watches_before = platform::FileWriteWatch::KernelWatchCount();
  const uint64_t regions_before = VdbFile::RegionBytes();
  const uint64_t blocks_before = VdbFile::CachedBlockBytes();
  const Expected& right = Right();
  {
    Live live;
    std::vector<std::unique_ptr<CSearchEngine>> roads;
    for (int i = 0; i < 4; ++i) {
      roads.push_back(live.Engine());
      ASSERT_EQ(Ask(roads.back().get(), kQueries), right.a);
    }
    const uint64_t regions_one = VdbFile::RegionBytes() - regions_before;
    EXPECT_EQ(VdbFile::LiveFiles(), files_before + 1);
    EXPECT_EQ(OpenDescriptorsOf(live.Path()), 1);
    RewriteWithinOneTick(live.Path(), C());
    NextTick();
    for (size_t i = 0; i + 1 < roads.size(); ++i) ASSERT_EQ(Ask(roads[i].get(), kQueries), right.c);
    EXPECT_EQ(VdbFile::LiveFiles(), files_before + 2) << "the last road holds the old version";
    ASSERT_EQ(Ask(roads.back().get(), kQueries), right.c);
    EXPECT_EQ(VdbFile::LiveFiles(), files_before + 1);
    EXPECT_EQ(OpenDescriptorsOf(live.Path()), 1);
    EXPECT_EQ(VdbFile::RegionBytes() - regions_before, regions_one) << "C is A's size";
    EXPECT_EQ(platform::FileWriteWatch::KernelWatchCount(), watches_before + 1);
  }
  EXPECT_EQ(VdbFile::LiveFiles(), files_before);
  EXPECT_EQ(platform::FileWriteWatch::KernelWatchCount(), watches_before);
  EXPECT_EQ(VdbFile::RegionBytes(), regions_before);
  EXPECT_EQ(VdbFile::CachedBlockBytes(), blocks_before);
}

TEST(SharedFiles, NothingReadFromAFileThatChangedIsShared) {
  // A road that reads a file changed in place since it was opened reads for itself alone: the
  // bytes may be the new version's, and no other road may take them for the old one's.
  Live live;
  auto engine = live.Engine();  // opened: the structure is read, nothing else yet
  CVdbDatabase* db = engine->Databases().OpenDatabase(0);
  ASSERT_NE(db, nullptr);
  VdbFile* file = db->File();
  const uint64_t regions = VdbFile::RegionBytes();
  NextTick();
  OverwriteInPlace(live.Path(), C());
  NextTick();
  EXPECT_EQ(db->LoadRegion(1024, 4096), nullptr);
  EXPECT_EQ(VdbFile::RegionBytes(), regions);
  EXPECT_TRUE(file->changed());
  std::vector<uint8_t> scratch;
  const uint8_t* bytes = db->ViewAt(VdbFile::kBlockBytes + 10, 16, &scratch);
  EXPECT_EQ(bytes, scratch.data()) << "read into the caller's own buffer";
  EXPECT_EQ(file->blocks()[1].load(), nullptr);
  // A new open is another version, with memory of its own.
  auto fresh = live.Engine();
  EXPECT_NE(fresh->Databases().OpenDatabase(0)->File(), file);
}

TEST(SharedFiles, CachedBlocksKeepToOneBudgetWhateverTheNumberOfRoads) {
  Live live;
  const Expected& right = Right();
  const uint64_t before = VdbFile::CachedBlockBytes();
  VdbFile::SetBlockCacheBudgetForTesting(before + 3 * VdbFile::kBlockBytes);
  std::vector<std::unique_ptr<CSearchEngine>> roads;
  for (int i = 0; i < 8; ++i) {
    roads.push_back(live.Engine());
    // Beyond the budget, reads go to the file: the answers stay the same.
    EXPECT_EQ(Ask(roads.back().get(), kQueries), right.a);
    EXPECT_LE(VdbFile::CachedBlockBytes(), before + 3 * VdbFile::kBlockBytes);
  }
  VdbFile::SetBlockCacheBudgetForTesting(0);
}

TEST(SharedFiles, RoadsOnManyThreadsAnswerAsOne) {
  // Roads on threads of their own over the same files, each request checked; run under
  // ThreadSanitizer as well (a build with -fsanitize=thread).
  Live live;
  const Expected& right = Right();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto engine = live.Engine();
      for (int i = 0; i < 20; ++i) {
        // Each thread starts its questions at another one, so that first reads meet.
        std::vector<std::u16string> queries;
        for (size_t q = 0; q < kQueries.size(); ++q) {
          queries.push_back(kQueries[(q + size_t(t)) % kQueries.size()]);
        }
        const Answers got = Ask(engine.get(), queries);
        for (size_t q = 0; got && q < queries.size(); ++q) {
          if ((*got)[q] != right.a[(q + size_t(t)) % kQueries.size()]) ++wrong;
        }
        if (!got) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
