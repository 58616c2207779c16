// The engine against SQLite on the dictionary's own lookups. Both hold the same 50,000 records:
// ours in a .vdb file built by the writer (sorted indexes on the looked-up columns, a full-text
// index on stroke order), SQLite in a table with an index on each looked-up column.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/search_engine.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"

namespace {

constexpr int kRecords = 50000;
// Fields and engine columns count from 0 and the SQL columns from f1, so field 12 here is column
// f13 there.
constexpr int kColumns = 23;

// One row, held as text even for numbers; the loaders convert by StorageOf. Fields 18 and 20 to 22
// are never filled and stay empty strings, and 17 and 19 are filled in about a quarter and a
// sixteenth of the rows.
struct Record {
  std::u16string field[kColumns];
};

std::u16string Digits(std::mt19937& rng, int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s.push_back(char16_t(u'1' + rng() % 5));
  return s;
}

// Builds the rows both databases are loaded from. The seed is fixed so that runs can be compared;
// an rng call added or moved here changes the data that follows it.
std::vector<Record> MakeRecords() {
  std::mt19937 rng(50000);
  const char* initials[] = {"b", "p", "m", "f", "d", "t", "n", "l", "g", "k", "h", "j", "q",
                            "x", "zh", "ch", "sh", "r", "z", "c", "s", "y", "w"};
  const char* finals[] = {"a", "o", "e", "ai", "ei", "ao", "ou", "an", "en", "ang", "eng",
                          "ong", "i", "ia", "ie", "iao", "iu", "ian", "in", "iang", "ing", "u",
                          "ua", "uo", "uai", "ui", "uan", "un", "uang"};
  std::vector<Record> records(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    Record& r = records[size_t(i)];
    const unsigned code = 0x4E00u + unsigned(i);
    // The last rows run past U+FFFF: i = 45567 gives 0-ffff, i = 45568 gives 2-0000, and i = 49999
    // gives 2-114f.
    const bool plane2 = code > 0xFFFF;
    const unsigned c = plane2 ? code - 0x10000u : code;
    const int radical = int(rng() % 214);
    const int residual = int(rng() % 20);
    // Between 1 and 29, as residual is at most 19 and the last term at most 9. The total-stroke
    // benchmarks cycle over the same range.
    const int total = 1 + residual + int(rng() % 10);
    auto reading = [&] {
      return platform::Utf8ToUtf16(std::string(initials[rng() % 23]) + finals[rng() % 29]) +
             char16_t(u'1' + rng() % 5);
    };
    r.field[0] = platform::Format(u"%d", {i + 1});
    r.field[1] = platform::Format(plane2 ? u"2-%04x" : u"0-%04x", {c});
    r.field[2] = std::u16string(1, char16_t(0x4E00 + i % 20000));
    r.field[3] = u"gloss " + r.field[0];
    r.field[4] = platform::Format(u"%d0", {i / 12 + 1});
    r.field[5] = std::u16string(1, char16_t(0x2F00 + radical));
    r.field[6] = platform::Format(u"%d", {residual});
    r.field[7] = platform::Format(u"%d", {total});
    r.field[8] = r.field[5];
    r.field[9] = r.field[6];
    r.field[10] = r.field[7];
    r.field[12] = Digits(rng, total);
    r.field[11] = r.field[12];
    r.field[14] = r.field[12];
    r.field[13] = r.field[14];
    r.field[15] = reading();
    r.field[16] = u"ㄅㄚ";
    if (rng() % 4 == 0) r.field[17] = reading();
    if (rng() % 16 == 0) r.field[19] = reading();
  }
  return records;
}

// Decides three things at once: the column type in the .vdb file, the writer call that fills it,
// and INTEGER or TEXT in SQLite. A change here therefore reaches both databases.
int32_t StorageOf(int column) {
  switch (column) {
    case 0: case 6: case 7: case 9: case 10: return vdb::kStorageNumber;
    case 5: case 8: return vdb::kStorageChar;
    default: return vdb::kStorageText;
  }
}

// Zero means no index. The engine gets the kind named here, while SQLite gets an ordinary index
// for any non-zero answer, the full-text columns 12 and 14 included.
int32_t IndexOf(int column) {
  switch (column) {
    case 0: case 1: case 5: case 6: case 7: case 8: case 9: case 10:
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
      return vdb::kIndexSorted;
    case 12: case 14: return vdb::kIndexFullText;
    default: return 0;
  }
}

struct Fixture {
  std::string dir;
  std::string vdb_path;
  std::string sqlite_path;
  std::unique_ptr<CSearchEngine> engine;
  sqlite3* sql = nullptr;
};

// Builds both databases at the first call and hands out the same fixture afterwards. It is never
// deleted, so the engine and the SQLite handle stay usable until the process ends.
Fixture& Data() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    char tmpl[] = "/tmp/bench-engine-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    fx->dir = tmpl;
    // atexit takes a plain function, so the lambda cannot capture and reads this static instead.
    // Registering it after the string is built makes it run before the string is destroyed.
    static std::string remove_at_exit = fx->dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(remove_at_exit, ec);
    });
    fx->vdb_path = fx->dir + "/dict.vdb";
    fx->sqlite_path = fx->dir + "/dict.sqlite";
    const std::vector<Record> records = MakeRecords();

    vdbwriter::DatabaseBuilder b;
    auto& t = b.AddTable(u"record");
    for (int c = 0; c < kColumns; ++c) {
      t.AddColumn(platform::Format(u"f%d", {c + 1}), StorageOf(c), IndexOf(c));
    }
    for (const Record& r : records) {
      const int32_t row = t.AddRow();
      for (int c = 0; c < kColumns; ++c) {
        switch (StorageOf(c)) {
          case vdb::kStorageNumber: t.SetNumber(row, c, platform::AtoI(r.field[c])); break;
          case vdb::kStorageChar: t.SetChar(row, c, r.field[c][0]); break;
          default: t.SetText(row, c, r.field[c]);
        }
      }
    }
    if (!b.WriteFile(fx->vdb_path)) std::abort();
    // A config with one database, dict, in position HD. It lies beside the .vdb file and has to be
    // on disk before LoadConfig reads it; Ours() then asks for database 0.
    vdbwriter::WriteBytes(fx->dir + "/config.ini",
                          std::vector<uint8_t>({'[', 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E', '1',
                                                ']', '\n', 'F', 'I', 'L', 'E', 'N', 'A', 'M',
                                                'E', '=', 'd', 'i', 'c', 't', '\n', 'P', 'O',
                                                'S', 'I', 'T', 'I', 'O', 'N', '=', 'H', 'D',
                                                '\n'}));
    fx->engine = std::make_unique<CSearchEngine>();
    fx->engine->LoadConfig(fx->dir + "/config.ini");

    sqlite3* db = nullptr;
    sqlite3_open(fx->sqlite_path.c_str(), &db);
    std::string create = "CREATE TABLE record(";
    for (int c = 0; c < kColumns; ++c) {
      create += (c ? ", f" : "f") + std::to_string(c + 1) +
                (StorageOf(c) == vdb::kStorageNumber ? " INTEGER" : " TEXT");
    }
    create += ")";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    // One transaction covers the 50,000 inserts and the indexes. Without it SQLite would commit
    // after each insert, and building the fixture would take far longer.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::string insert = "INSERT INTO record VALUES(?";
    for (int c = 1; c < kColumns; ++c) insert += ",?";
    insert += ")";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
    for (const Record& r : records) {
      for (int c = 0; c < kColumns; ++c) {
        if (StorageOf(c) == vdb::kStorageNumber) {
          sqlite3_bind_int(st, c + 1, platform::AtoI(r.field[c]));
        } else {
          // The length is in bytes, hence twice the number of UTF-16 units. An empty field is
          // stored as an empty string and not as NULL, since data() is not null.
          sqlite3_bind_text16(st, c + 1, r.field[c].data(), int(r.field[c].size() * 2),
                              SQLITE_TRANSIENT);
        }
      }
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    for (int c = 0; c < kColumns; ++c) {
      if (IndexOf(c) == 0) continue;
      const std::string n = "f" + std::to_string(c + 1);
      sqlite3_exec(db, ("CREATE INDEX i" + n + " ON record(" + n + ")").c_str(), nullptr,
                   nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    sqlite3_open_v2(fx->sqlite_path.c_str(), &fx->sql, SQLITE_OPEN_READONLY, nullptr);
    // Stroke-order prefixes use the column's index through LIKE.
    sqlite3_exec(fx->sql, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    return fx;
  }();
  return *f;
}

// Asks the engine for the database at each call, so a benchmark that calls it inside the loop
// times that step as well.
const CVdbDatabase& Ours() { return *Data().engine->Databases().OpenDatabase(0); }

// ---- helpers ----

size_t OursSearch(int column, std::u16string condition) {
  // A new request and result set are made for each call, and their cost is part of the measured
  // time.
  QueryRequest q;
  q.column = column;
  q.condition = std::move(condition);
  CRecordNumberSet set;
  Ours().Search(q, &set);
  return size_t(set.GetCount());
}

// Compiles the SQL ahead of the timed loop. The caller owns the statement and must finalize it;
// SQL that does not compile ends the run.
sqlite3_stmt* Prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(Data().sql, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  return st;
}

// Steps through the matches, because SQLite finds rows only as it is stepped, and leaves the
// statement reset so that the next key can be bound.
size_t StepAll(sqlite3_stmt* st) {
  size_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    ++n;
  }
  sqlite3_reset(st);
  return n;
}

// ---- open ----

void Open_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  DatabaseConfig config;
  config.file_name = u"dict.vdb";
  config.on_hard_disk = 1;
  for (auto _ : state) {
    CVdbDatabase db;
    benchmark::DoNotOptimize(db.Open(Data().vdb_path, config));
  }
}
BENCHMARK(Open_ours)->Name("Open/ours");

void Open_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  const std::string path = Data().sqlite_path;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;  // a first statement reads the schema: ready to answer
    sqlite3_prepare_v2(db, "SELECT rowid FROM record WHERE f2 = ?", -1, &st, nullptr);
    // sqlite3_close refuses while a statement is unfinalized, which would leave one connection
    // open per iteration.
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}
BENCHMARK(Open_sqlite)->Name("Open/sqlite");

// ---- exact code lookup ----

void Code_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  int i = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 40,000, so the first 40,000 iterations ask for 40,000 different
    // codes in scattered order: i = 1 gives 0-6cef. The highest is 0-ea3f, below the switch to
    // plane 2, so each of them names one existing record.
    const std::u16string key = platform::Format(u"0-%04x", {0x4E00 + (i++ * 7919) % 40000});
    benchmark::DoNotOptimize(OursSearch(1, key));
  }
}
BENCHMARK(Code_ours)->Name("CodeLookup/ours");

void Code_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  sqlite3_stmt* st = Prepare("SELECT rowid FROM record WHERE f2 = ?");
  int i = 0;
  for (auto _ : state) {
    const std::u16string key = platform::Format(u"0-%04x", {0x4E00 + (i++ * 7919) % 40000});
    sqlite3_bind_text16(st, 1, key.data(), int(key.size() * 2), SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(StepAll(st));
  }
  sqlite3_finalize(st);
}
BENCHMARK(Code_sqlite)->Name("CodeLookup/sqlite");

// ---- total strokes ----

void Strokes_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(OursSearch(7, platform::Format(u"%d", {1 + i++ % 29})));
}
BENCHMARK(Strokes_ours)->Name("TotalStrokes/ours");

void Strokes_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  // The order costs no sort: an index on f8 keeps rows with equal values in rowid order.
  sqlite3_stmt* st = Prepare("SELECT rowid FROM record WHERE f8 = ? ORDER BY rowid");
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, 1 + i++ % 29);
    benchmark::DoNotOptimize(StepAll(st));
  }
  sqlite3_finalize(st);
}
BENCHMARK(Strokes_sqlite)->Name("TotalStrokes/sqlite");

// ---- pinyin over the four reading columns ----

const char16_t* kReadings[] = {u"ma1", u"zhang4", u"xi3", u"lu2", u"qiang1", u"shi4"};

void Pinyin_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  int i = 0;
  for (auto _ : state) {
    QueryRequest q;
    q.condition = kReadings[i++ % 6];
    CRecordNumberSet result;
    q.column = 15;
    Ours().Search(q, &result);
    // The set for column 15 grows by the matches of the other three. No record has a reading in
    // column 21, but it is searched all the same.
    for (int column : {17, 19, 21}) {
      CRecordNumberSet more;
      q.column = column;
      Ours().Search(q, &more);
      result.Union(more);
    }
    benchmark::DoNotOptimize(result.GetCount());
  }
}
BENCHMARK(Pinyin_ours)->Name("Pinyin4/ours");

void Pinyin_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  // UNION, unlike UNION ALL, drops a rowid that several columns yield. ?1 is a single parameter,
  // so one bind serves all four parts.
  sqlite3_stmt* st = Prepare(
      "SELECT rowid FROM record WHERE f16 = ?1 UNION SELECT rowid FROM record WHERE f18 = ?1 "
      "UNION SELECT rowid FROM record WHERE f20 = ?1 UNION SELECT rowid FROM record WHERE f22 = ?1");
  int i = 0;
  for (auto _ : state) {
    const std::u16string key = kReadings[i++ % 6];
    sqlite3_bind_text16(st, 1, key.data(), int(key.size() * 2), SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(StepAll(st));
  }
  sqlite3_finalize(st);
}
BENCHMARK(Pinyin_sqlite)->Name("Pinyin4/sqlite");

// ---- radical + residual-stroke range ----

void Radical_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  int i = 0;
  for (auto _ : state) {
    QueryRequest q;
    q.column = 5;
    q.condition = std::u16string(1, char16_t(0x2F00 + i++ % 214));
    CRecordNumberSet radical, strokes;
    Ours().Search(q, &radical);
    q.column = 6;
    // The bounds are two UTF-16 units with the values 2 and 5, not the digits. They correspond to
    // BETWEEN 2 AND 5 in the SQL.
    q.condition = {char16_t(2), char16_t(5)};
    Ours().RangeSearch(q, &strokes);
    // Narrows the radical's records in place. A radical has about 234 of them, and 4 of the 20
    // residual counts qualify, so some 47 remain.
    radical.Intersect(strokes);
    benchmark::DoNotOptimize(radical.GetCount());
  }
}
BENCHMARK(Radical_ours)->Name("RadicalResidual/ours");

void Radical_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  sqlite3_stmt* st =
      Prepare("SELECT rowid FROM record WHERE f6 = ? AND f7 BETWEEN 2 AND 5 ORDER BY rowid");
  int i = 0;
  for (auto _ : state) {
    const std::u16string key(1, char16_t(0x2F00 + i++ % 214));
    sqlite3_bind_text16(st, 1, key.data(), 2, SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(StepAll(st));
  }
  sqlite3_finalize(st);
}
BENCHMARK(Radical_sqlite)->Name("RadicalResidual/sqlite");

// ---- stroke-order prefix ----

const char16_t* kPrefixes[] = {u"12", u"2341", u"5", u"4413", u"31", u"125"};

void Order_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  int i = 0;
  for (auto _ : state) {
    // Prefix 12 is sent as #12*# to the full-text column. Result sizes differ widely, from about
    // 10,000 records for 5 to about 80 for 4413.
    benchmark::DoNotOptimize(OursSearch(12, u"#" + std::u16string(kPrefixes[i++ % 6]) + u"*#"));
  }
}
BENCHMARK(Order_ours)->Name("StrokeOrderPrefix/ours");

void Order_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  // SQLite can turn LIKE on a parameter into an index range when the statement comes from
  // sqlite3_prepare_v2, which Prepare uses, but not from the older sqlite3_prepare.
  sqlite3_stmt* st = Prepare("SELECT rowid FROM record WHERE f13 LIKE ? ORDER BY rowid");
  int i = 0;
  for (auto _ : state) {
    const std::u16string key = std::u16string(kPrefixes[i++ % 6]) + u"%";
    sqlite3_bind_text16(st, 1, key.data(), int(key.size() * 2), SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(StepAll(st));
  }
  sqlite3_finalize(st);
}
BENCHMARK(Order_sqlite)->Name("StrokeOrderPrefix/sqlite");

// ---- full record fetch ----

void Fetch_ours(benchmark::State& state) {
  Data();  // built once, outside the timing
  int i = 0;
  for (auto _ : state) {
    // The ninth number picks the record, counted from 0, and the others stay fixed. The SQLite
    // side adds 1 because its rowids start at 1.
    const std::u16string query =
        platform::Format(u"1,3,0,0,1,8388607,0,0,%d,1,0,0,0", {(i++ * 7919) % kRecords});
    std::unique_ptr<char16_t[]> answer;
    int32_t length = 0;
    Data().engine->ExecuteQuery(query, &answer, &length);
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(Fetch_ours)->Name("FullRecord/ours");

void Fetch_sqlite(benchmark::State& state) {
  Data();  // built once, outside the timing
  sqlite3_stmt* st = Prepare("SELECT * FROM record WHERE rowid = ?");
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, (i++ * 7919) % kRecords + 1);
    std::u16string row;
    if (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < kColumns; ++c) {
        // The five number columns are converted to text here. The pointer does not outlive the
        // next step or reset, so the text is copied at once.
        const void* text = sqlite3_column_text16(st, c);
        if (text != nullptr) row.append(static_cast<const char16_t*>(text));
      }
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(row.size());
  }
  sqlite3_finalize(st);
}
BENCHMARK(Fetch_sqlite)->Name("FullRecord/sqlite");

}  // namespace
