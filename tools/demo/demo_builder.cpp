/*
 * Builds a complete demo dictionary folder: it loads character tables, renders and encodes glyph,
 * entry and page images, synthesizes voices, and writes six databases with a config.ini that lists
 * them. The slow work runs first, in parallel, into vectors with one slot per job; the databases
 * are then filled on the calling thread, which moves the blocks out of those slots. One image key
 * is used for every encoded image and is kept in a file, so that later builds can reuse it. A
 * stamp of options and inputs lets an unchanged folder be skipped; it is removed before the work
 * and written back last.
 */
#include "tools/demo/demo_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "display/codec/image_encoder.h"
#include "platform/text.h"
#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"
#include "tools/demo/demo_records.h"
#include "tools/demo/demo_render.h"
#include "tools/demo/readings.h"
#include "tools/demo/unihan.h"
#include "tools/demo/voices.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

// Where the images split between the two data discs.
constexpr int kFirstEntryOfDisc2 = 14995;
// This page is the first one on disc 2: 593 goes to disc 1 and 594 to disc 2. The entry limit
// above works the same way.
constexpr int kFirstPageOfDisc2 = 594;
constexpr int kLastBookPage = 1683;

// Runs `count` jobs on `threads` workers, drawing a progress bar for `label` meanwhile.
void RunParallel(const char* label, size_t count, int threads, bool progress,
                 const std::function<void(size_t)>& job) {
  // next hands out job numbers and done counts finished jobs. Each number goes to exactly one
  // worker, so a job may write its own slot of a presized vector without a lock. A job must not
  // throw, since an exception that leaves a thread function ends the program.
  std::atomic<size_t> next{0}, done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < count;) {
        job(i);
        ++done;
      }
    });
  }
  // The calling thread only draws; it polls until all jobs are done. With 30 of 120 done the bar
  // shows 30 * 40 / 120 = 10 marks. A count of 0 draws a full bar and avoids the division.
  while (progress) {
    size_t d = done.load();
    int width = 40, filled = count ? int(d * width / count) : width;
    std::fprintf(stderr, "\r  %-10s [%s%s] %zu/%zu", label, std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), d, count);
    if (d >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The join is needed with or without a progress bar: it keeps next, done and job alive while
  // workers use them and makes the workers' results visible to the caller.
  for (auto& w : workers) w.join();
  if (progress) std::fprintf(stderr, "\n");
}

std::u16string ToU16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// "一二二六": a page number digit by digit, as the indexes print it.
std::u16string PageDigits(int page) {
  // The digit's value is the index, so 105 becomes 一〇五, without words for tens or hundreds. The
  // page must not be negative, as a minus sign would index outside the table.
  static const char16_t kDigits[] = u"〇一二三四五六七八九";
  std::u16string s;
  for (char c : std::to_string(page)) s.push_back(kDigits[c - '0']);
  return s;
}

std::string MakeKey() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string key;
  // sizeof counts the closing NUL, so 1 is taken off to choose among the 62 characters. All of
  // them pass ValidKey, which lets a key written to the key file be accepted on the next run.
  for (int i = 0; i < 16; ++i) key.push_back(kAlphabet[rd() % (sizeof kAlphabet - 1)]);
  return key;
}

// The range leaves out the blank (0x20). Bytes above 0x7F fail on either kind of char: as negative
// values they are below 0x21, as unsigned ones above 0x7E.
bool ValidKey(const std::string& key) {
  if (key.size() != 16) return false;
  for (char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode given
  // here applies only when the file is created, so fchmod then sets it on a file that already
  // existed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  // A short write counts as failure; it is not continued.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  return close(fd) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush brings out write errors before the result is taken. A failed open also ends here as
  // false, because the stream is already in a failed state.
  return bool(out.flush());
}

// A file that cannot be opened reads as an empty string. Callers rely on that: an empty key is not
// valid and an empty stamp matches nothing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the folder was built from: options, inputs and the builder itself. A folder whose stamp
// matches needs no rebuild.
std::string Stamp(const DemoOptions& o, const std::string& key) {
  // The thread count and the progress switch are left out because they do not select what goes
  // into the folder. An option that does change the content must be added here, or an old folder
  // would pass as up to date.
  std::ostringstream s;
  s << "small=" << o.small << " discs=" << o.discs << " voices=" << o.voices << " key=" << key
    << "\n";
  // Size and modification time stand for the content, so touching an input is enough to force a
  // rebuild. With the error_code overloads a missing file does not throw; it gives error values
  // that still go into the text.
  auto add = [&s](const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    auto time = fs::last_write_time(p, ec).time_since_epoch().count();
    s << p.string() << " " << size << " " << time << "\n";
  };
  std::error_code ec;
  // The iteration order is unspecified; a different order changes the text and costs no more than
  // an extra rebuild.
  for (const auto& e : fs::directory_iterator(o.unihan_dir, ec)) {
    if (e.path().filename().string().rfind("Unihan_", 0) == 0) add(e.path());
  }
  add(o.stroke_table);
  add(o.radical_table);
  // The link leads to the running program, so a newly built tool also makes existing folders
  // stale.
  add(fs::read_symlink("/proc/self/exe", ec));
  return s.str();
}

// The vectors run parallel to the characters: slot i belongs to chars[i]. An empty optional means
// that there is no image, and the database code leaves that blob or row out.
struct Images {
  std::vector<std::optional<std::vector<uint8_t>>> glyph_mainland, glyph_traditional, entries;
  std::map<int, std::vector<uint8_t>> pages;
};

std::vector<std::u16string> GuideLines() {
  return {u"本字典依部首及筆畫排列，部首相同者依餘畫多寡為序。",
          u"每字列注音符號及漢語拼音，輕聲以˙號標示。",
          u"筆順以一〡╯ㄟ乙五種筆畫表示。",
          u"每字並列部首、總筆畫及字義。"};
}

// The contents of a page outside the body: title page, guide, radical index, syllable table.
void PlainPageText(int page, const std::vector<DemoCharacter>& chars,
                   const std::vector<std::u16string>& radical_index,
                   const std::vector<std::u16string>& syllables, std::u16string* title,
                   std::vector<std::u16string>* lines) {
  auto slice = [&](const std::vector<std::u16string>& all, int first, int last) {
    int pages = last - first + 1;
    size_t from = all.size() * size_t(page - first) / size_t(pages);
    size_t to = all.size() * size_t(page - first + 1) / size_t(pages);
    lines->assign(all.begin() + long(from), all.begin() + long(to));
  };
  // The caller draws pages 76 to 1631 elsewhere, so the last branch is meant for the appendix from
  // 1633 on.
  if (page == 1) {
    *title = u"字典";
    *lines = {u"", u"收字" + PageDigits(int(chars.size())) + u"個"};
  } else if (page <= 12) {
    *title = u"凡例";
    *lines = GuideLines();
  } else if (page <= 75) {
    *title = u"部首目錄";
    slice(radical_index, 13, 75);
  } else {
    *title = u"附錄　注音符號與拼音對照";
    slice(syllables, 1633, kLastBookPage);
  }
}

// Returns the exit status 1 so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "build-demo: %s\n", message.c_str());
  return 1;
}

}  // namespace

int BuildDemo(const DemoOptions& o) {
  const auto t0 = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(o.out_dir, ec);
  if (ec) return Fail("cannot create " + o.out_dir + ": " + ec.message());
  const std::string key_path = o.out_dir + "/" + kKeyFileName;
  std::string key = o.key;
  // The key comes from the options first, then from the key file of an earlier build, and is drawn
  // at random only if neither gives a usable one. The line end is trimmed because the file is
  // written with a newline.
  if (key.empty()) {
    key = ReadText(key_path);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    if (!ValidKey(key)) key = MakeKey();
  }
  // Only a key from the options can fail here, since the branch above replaces an invalid one.
  if (!ValidKey(key)) return Fail("the image key must be 16 printable ASCII characters");

  const std::string stamp_path = o.out_dir + "/.demo-stamp";
  const std::string stamp = Stamp(o, key);
  // The key is part of the stamp, so losing the key file leads to a new key and a full rebuild
  // instead of images under one key and a file with another.
  if (ReadText(stamp_path) == stamp && fs::exists(o.out_dir + "/config.ini")) {
    std::fprintf(stderr, "build-demo: %s is up to date\n", o.out_dir.c_str());
    return 0;
  }
  // From here until the end the folder has no stamp, so a build that fails or is interrupted is
  // not taken for a finished one.
  fs::remove(stamp_path, ec);

  std::string error;
  UnihanTable unihan;
  StrokeTable strokes;
  RadicalTable radicals;
  // Loading stops at the first table that fails, and error then holds that loader's message.
  if (!LoadUnihan(o.unihan_dir, &unihan, &error) ||
      !LoadStrokeOrders(o.stroke_table, &strokes, &error) ||
      !LoadRadicals(o.radical_table, &radicals, &error)) {
    return Fail(error);
  }
  std::vector<DemoCharacter> chars = BuildCharacters(unihan, strokes, radicals, o.small);
  if (chars.empty()) return Fail("no characters qualify");
  const std::vector<int> body_pages = BodyPages(o.small);
  LayOutBook(body_pages, &chars);
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
  const int threads = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  {
    std::fprintf(stderr, "build-demo: %zu characters, %d threads, into %s\n", chars.size(),
                 threads, o.out_dir.c_str());
  }

  // Images.
  Images img;
  // The vectors get their full size before the workers start, because growing them later would
  // move slots that other threads are writing.
  img.glyph_mainland.resize(chars.size());
  img.glyph_traditional.resize(chars.size());
  img.entries.resize(chars.size());
  RunParallel("glyphs", chars.size(), threads, o.progress, [&](size_t i) {
    for (bool mainland : {true, false}) {
      Bitmap b;
      // A character without a glyph in one form leaves just that slot empty; the other form is
      // still tried.
      if (!RenderGlyph(chars[i].code, mainland, &b)) continue;
      auto block = imageencode::EncodeHeadBuff(b.pixels, uint32_t(b.width), uint32_t(b.height), key);
      (mainland ? img.glyph_mainland : img.glyph_traditional)[i] = std::move(block);
    }
  });
  RunParallel("entries", chars.size(), threads, o.progress, [&](size_t i) {
    Bitmap b = RenderEntry(chars[i]);
    img.entries[i] = imageencode::EncodeImageBuff(b.pixels, uint32_t(b.width), uint32_t(b.height), key);
  });

  // The map keeps pointers into chars, so chars must not grow or be reordered from here on.
  std::map<int, std::vector<const DemoCharacter*>> on_page;
  for (const DemoCharacter& c : chars) on_page[c.page].push_back(&c);
  std::vector<std::u16string> radical_index;
  for (const DemoCharacter& c : chars) {
    std::u16string line = c.fields[2] + u"　" + PageDigits(c.page);
    // Keeps one line per section, with the page of its first character. Only the last line is
    // compared, so the characters of a section must stand together in chars.
    if (radical_index.empty() || radical_index.back().compare(0, c.fields[2].size(), c.fields[2]) != 0) {
      radical_index.push_back(line);
    }
  }
  std::set<std::u16string> syllable_set;
  for (const DemoCharacter& c : chars) {
    for (size_t r = 0; r < c.pinyin.size(); ++r) {
      // The last character of a reading is its tone digit: hao3 and hao4 both become hao, and the
      // set keeps one line for them. The conversion takes a toned syllable, so tone 1 is put back
      // for it.
      std::string plain = c.pinyin[r].substr(0, c.pinyin[r].size() - 1);
      std::u16string zhuyin = PinyinToZhuyin(plain + "1");
      syllable_set.insert(zhuyin + u"　" + ToU16(plain));
    }
  }
  std::vector<std::u16string> syllables(syllable_set.begin(), syllable_set.end());
  std::vector<int> all_pages;
  // The small book has the title page, one guide page, the first index page, its own body pages
  // and the first appendix page.
  if (o.small) {
    all_pages = {1, 2, 13};
    all_pages.insert(all_pages.end(), body_pages.begin(), body_pages.end());
    all_pages.push_back(1633);
  } else {
    std::set<int> body(body_pages.begin(), body_pages.end());
    for (int p = 1; p <= kLastBookPage; ++p) {
      // Body pages without content are left out, while the front pages up to 75 and the appendix
      // from 1633 are taken whether or not they are in body_pages.
      if (body.count(p) || p <= 75 || p >= 1633) all_pages.push_back(p);
    }
    all_pages.erase(std::remove(all_pages.begin(), all_pages.end(), 72), all_pages.end());
    all_pages.erase(std::remove(all_pages.begin(), all_pages.end(), 1632), all_pages.end());
  }
  std::vector<std::optional<std::vector<uint8_t>>> page_blocks(all_pages.size());
  RunParallel("pages", all_pages.size(), threads, o.progress, [&](size_t i) {
    int page = all_pages[i];
    Bitmap b;
    if (page >= 76 && page <= 1631) {
      // Workers share this map, so it is read with find; operator[] would insert a missing page
      // and change the map under the other threads. A page without characters is still drawn, from
      // an empty list.
      auto it = on_page.find(page);
      b = RenderBodyPage(page, it == on_page.end() ? std::vector<const DemoCharacter*>{} : it->second);
    } else {
      std::u16string title;
      std::vector<std::u16string> lines;
      PlainPageText(page, chars, radical_index, syllables, &title, &lines);
      b = RenderPlainPage(page, title, lines);
    }
    page_blocks[i] = imageencode::EncodeImageBuff(b.pixels, uint32_t(b.width), uint32_t(b.height), key);
  });

  // Voices: one per distinct reading.
  std::vector<std::string> readings;
  {
    // The set drops duplicates and sorts, so each reading is spoken once and the Voice rows come
    // out in sorted order.
    std::set<std::string> set;
    for (const DemoCharacter& c : chars) set.insert(c.pinyin.begin(), c.pinyin.end());
    readings.assign(set.begin(), set.end());
  }
  // Without voices the waves stay empty; the loop that fills the Voice table skips them, and
  // voice.vdb is still written with its variants.
  std::vector<std::vector<uint8_t>> waves(readings.size());
  if (o.voices) {
    std::mutex error_mutex;
    std::string voice_error;
    const std::string scratch = fs::temp_directory_path().string();
    RunParallel("voices", readings.size(), threads, o.progress, [&](size_t i) {
      std::string e;
      if (!SpeakReading(readings[i], scratch, &waves[i], &e)) {
        // Several workers can fail at once, so the shared message needs the lock; the last one
        // stored is reported. The waves need none, as each job has its own slot.
        std::lock_guard<std::mutex> lock(error_mutex);
        voice_error = e;
      }
    });
    if (!voice_error.empty()) return Fail(voice_error);
  }

  // Databases.
  using vdb::kIndexCode;
  using vdb::kIndexFullText;
  using vdb::kIndexSorted;
  using vdb::kStorageBlob;
  using vdb::kStorageChar;
  using vdb::kStorageNumber;
  using vdb::kStorageText;
  uint64_t bytes = 0;
  // Adds the size of each built database to the total printed at the end and returns whether the
  // write succeeded.
  auto write_db = [&](const vdbwriter::DatabaseBuilder& db, const std::string& path) {
    std::vector<uint8_t> file = db.Build();
    bytes += file.size();
    return vdbwriter::WriteBytes(path, file);
  };

  {  // 0: the dictionary records.
    vdbwriter::DatabaseBuilder db;
    auto& t = db.AddTable(u"DictionaryRecord");
    // The position in this table is also the index into DemoCharacter::fields, so both orders must
    // change together; the radical index above likewise reads fields[2], the Section column.
    static const struct { const char16_t* name; int32_t storage, index; } kColumns[23] = {
        {u"EntryNo", kStorageNumber, kIndexSorted},  {u"Code", kStorageText, kIndexSorted},
        {u"Section", kStorageText, 0},               {u"StrokeGroup", kStorageText, 0},
        {u"Page", kStorageText, 0},                  {u"RadicalNew", kStorageChar, kIndexSorted},
        {u"ResidualNew", kStorageNumber, kIndexSorted}, {u"StrokesNew", kStorageNumber, kIndexSorted},
        {u"Radical", kStorageChar, kIndexSorted},    {u"Residual", kStorageNumber, kIndexSorted},
        {u"Strokes", kStorageNumber, kIndexSorted},  {u"OrderNewShown", kStorageText, 0},
        {u"OrderNew", kStorageText, kIndexFullText}, {u"OrderShown", kStorageText, 0},
        {u"Order", kStorageText, kIndexFullText},    {u"PinYin1", kStorageText, kIndexSorted},
        {u"ZhuYin1", kStorageText, kIndexSorted},    {u"PinYin2", kStorageText, kIndexSorted},
        {u"ZhuYin2", kStorageText, kIndexSorted},    {u"PinYin3", kStorageText, kIndexSorted},
        {u"ZhuYin3", kStorageText, kIndexSorted},    {u"PinYin4", kStorageText, kIndexSorted},
        {u"ZhuYin4", kStorageText, kIndexSorted},
    };
    for (const auto& c : kColumns) t.AddColumn(c.name, c.storage, c.index);
    for (const DemoCharacter& c : chars) {
      int32_t row = t.AddRow();
      for (int col = 0; col < 23; ++col) {
        const std::u16string& f = c.fields[size_t(col)];
        // All fields are held as text and converted here by storage kind. A char column takes the
        // first UTF-16 unit, or 0 when the field is empty.
        switch (kColumns[col].storage) {
          case kStorageNumber: t.SetNumber(row, col, platform::AtoI(f)); break;
          case kStorageChar: t.SetChar(row, col, f.empty() ? u'\0' : f[0]); break;
          default: t.SetText(row, col, f); break;
        }
      }
    }
    if (!write_db(db, o.out_dir + "/dict.vdb")) return Fail("cannot write dict.vdb");
  }

  for (int disc = 1; disc <= 2; ++disc) {  // 1, 2: pages and entry images
    vdbwriter::DatabaseBuilder db;
    auto& pages = db.AddTable(u"BookPage");
    pages.AddColumn(u"Page", kStorageNumber, kIndexSorted);
    pages.AddColumn(u"Image", kStorageBlob);
    for (size_t i = 0; i < all_pages.size(); ++i) {
      // A page is skipped if it belongs to the other disc or has no image. For page 594 on the
      // first pass the sides are false and true, so it waits for the second.
      if ((all_pages[i] < kFirstPageOfDisc2) != (disc == 1) || !page_blocks[i]) continue;
      int32_t row = pages.AddRow();
      pages.SetNumber(row, 0, all_pages[i]);
      // Moving the block out is fine although the loop runs twice, because a page passes the disc
      // test on just one of the two passes.
      pages.SetBlob(row, 1, std::move(*page_blocks[i]));
    }
    auto& entries = db.AddTable(u"EntryImage");
    entries.AddColumn(u"Entry", kStorageNumber, kIndexSorted);
    entries.AddColumn(u"Image", kStorageBlob);
    for (size_t i = 0; i < chars.size(); ++i) {
      if ((chars[i].entry < kFirstEntryOfDisc2) != (disc == 1) || !img.entries[i]) continue;
      int32_t row = entries.AddRow();
      entries.SetNumber(row, 0, chars[i].entry);
      entries.SetBlob(row, 1, std::move(*img.entries[i]));
    }
    // With discs each image database gets its own folder and a Disk.id; without them both lie
    // beside the other databases.
    std::string dir = o.discs ? o.out_dir + "/disc" + std::to_string(disc) : o.out_dir;
    fs::create_directories(dir, ec);
    std::string name = "images" + std::to_string(disc) + ".vdb";
    if (!write_db(db, dir + "/" + name)) return Fail("cannot write " + name);
    if (o.discs && !vdbwriter::WriteBytes(dir + "/Disk.id", vdbwriter::DiskIdBytes(disc))) {
      return Fail("cannot write Disk.id");
    }
    // Removes the disc folder that an earlier build with discs may have left; the block after the
    // loop does the reverse for the flat files.
    if (!o.discs) fs::remove_all(o.out_dir + "/disc" + std::to_string(disc), ec);
  }
  if (o.discs) {
    fs::remove(o.out_dir + "/images1.vdb", ec);
    fs::remove(o.out_dir + "/images2.vdb", ec);
  }

  size_t voice_count = 0;
  {  // 3: voices and the variant table.
    vdbwriter::DatabaseBuilder db;
    auto& voices = db.AddTable(u"Voice");
    voices.AddColumn(u"Wave", kStorageBlob);
    voices.AddColumn(u"Reading", kStorageText, kIndexSorted);
    for (size_t i = 0; i < readings.size(); ++i) {
      if (waves[i].empty()) continue;
      int32_t row = voices.AddRow();
      voices.SetBlob(row, 0, std::move(waves[i]));
      voices.SetText(row, 1, ToU16(readings[i]));
      ++voice_count;
    }
    auto& variants = db.AddTable(u"Variant");
    variants.AddColumn(u"Character", kStorageChar, kIndexCode);
    variants.AddColumn(u"Variants", kStorageText);
    for (const auto& [cp, entry] : unihan) {
      // Variants cover the whole Unihan table, not only the demo's characters. A char column holds
      // one UTF-16 unit, so characters from 0x10000 up, which need two, are left out.
      if (cp >= 0x10000) continue;
      std::u16string text = VariantText(entry);
      if (text.empty()) continue;
      int32_t row = variants.AddRow();
      variants.SetChar(row, 0, char16_t(cp));
      variants.SetText(row, 1, text);
    }
    if (!write_db(db, o.out_dir + "/voice.vdb")) return Fail("cannot write voice.vdb");
  }

  {  // 4: Japanese readings, each blank-delimited so that " %s " finds a whole reading.
    vdbwriter::DatabaseBuilder db;
    auto& t = db.AddTable(u"JapaneseReading");
    t.AddColumn(u"Character", kStorageChar, kIndexSorted);
    for (const char16_t* name : {u"On1", u"On2", u"Kun1", u"Kun2"}) {
      t.AddColumn(name, kStorageText, kIndexFullText);
    }
    for (const DemoCharacter& c : chars) {
      if (c.code >= 0x10000) continue;
      // at throws on a missing code, so every character in chars must also be in unihan.
      const UnihanEntry& e = unihan.at(c.code);
      if (e.japanese_on.empty() && e.japanese_kun.empty()) continue;
      int32_t row = t.AddRow();
      t.SetChar(row, 0, char16_t(c.code));
      int col = 1;
      // The first pass fills columns 1 and 2 with on readings in katakana, the second columns 3
      // and 4 with kun readings. Pointers in the pairs spare a copy of the strings.
      for (const auto& [romaji, katakana] :
           {std::pair{&e.japanese_on, true}, std::pair{&e.japanese_kun, false}}) {
        std::istringstream words(*romaji);
        std::vector<std::u16string> kana;
        for (std::string w; words >> w;) {
          std::u16string k = RomajiToKana(w, katakana);
          // A word that gives no kana is dropped here, so the first reading that converts becomes
          // the first column's value.
          if (!k.empty()) kana.push_back(k);
        }
        // The first reading in one column, the others in the next.
        std::u16string first = kana.empty() ? u"" : u" " + kana[0] + u" ";
        std::u16string rest;
        // Each reading brings its own blank on both sides, so readings B and C give " B  C " with
        // two blanks between them.
        for (size_t i = 1; i < kana.size(); ++i) rest += u" " + kana[i] + u" ";
        t.SetText(row, col, first);
        t.SetText(row, col + 1, rest);
        col += 2;
      }
    }
    if (!write_db(db, o.out_dir + "/japan.vdb")) return Fail("cannot write japan.vdb");
  }

  size_t glyph_count = 0;
  {  // 5: headword glyphs.
    vdbwriter::DatabaseBuilder db;
    auto& t = db.AddTable(u"HeadGlyph");
    t.AddColumn(u"Key", kStorageText, kIndexSorted);
    t.AddColumn(u"Mainland", kStorageBlob);
    t.AddColumn(u"Traditional", kStorageBlob);
    for (size_t i = 0; i < chars.size(); ++i) {
      // A row needs at least one of the two forms; a missing one leaves its blob unset.
      if (!img.glyph_mainland[i] && !img.glyph_traditional[i]) continue;
      int32_t row = t.AddRow();
      const char32_t cp = chars[i].code;
      // The key is a plane digit and the low 16 bits in hex: 0x4E00 gives 0-4E00 and 0x20021 gives
      // 2-0021.
      t.SetText(row, 0, platform::Format(u"%d-%04X", {cp >= 0x20000 ? 2 : 0, int(cp & 0xFFFF)}));
      if (img.glyph_mainland[i]) t.SetBlob(row, 1, std::move(*img.glyph_mainland[i]));
      if (img.glyph_traditional[i]) t.SetBlob(row, 2, std::move(*img.glyph_traditional[i]));
      ++glyph_count;
    }
    if (!write_db(db, o.out_dir + "/glyph.vdb")) return Fail("cannot write glyph.vdb");
  }

  // config.ini and the stylesheet folder.
  std::ostringstream ini;
  ini << "[SYSTEM]\r\nDATABASE=6\r\n";
  struct Db { const char* file; const char* transform; int disc; };
  // The order gives the database numbers, k + 1, so dict is 1 and glyph is 6. The count written as
  // DATABASE=6 and the loop limit must follow any change to this list.
  const Db dbs[6] = {{"dict", "", 0},     {"images1", "", 1},  {"images2", "", 2},
                     {"voice", "Variant", 0}, {"japan", "", 0}, {"glyph", "", 0}};
  for (int k = 0; k < 6; ++k) {
    // Only the image databases have a disc number, and they are marked CD only in a build with
    // discs; the others are HD in both layouts.
    bool on_disc = o.discs && dbs[k].disc != 0;
    ini << "[DATABASE" << k + 1 << "]\r\nFILENAME=" << dbs[k].file << "\r\n";
    if (*dbs[k].transform) ini << "Transform=" << dbs[k].transform << "\r\n";
    ini << "POSITION=" << (on_disc ? "CD" : "HD") << "\r\n";
    if (on_disc) ini << "CD=" << dbs[k].disc << "\r\n";
  }
  if (!WriteText(o.out_dir + "/config.ini", ini.str())) return Fail("cannot write config.ini");
  fs::create_directories(o.out_dir + "/Template", ec);
  WriteText(o.out_dir + "/Template/tmpl0.xsl",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
            "  <xsl:template match=\"/data\">\n"
            "    <html><body><table>\n"
            "      <xsl:for-each select=\"row\"><tr>\n"
            "        <xsl:for-each select=\"field\"><td><xsl:value-of select=\".\"/></td></xsl:for-each>\n"
            "      </tr></xsl:for-each>\n"
            "    </table></body></html>\n"
            "  </xsl:template>\n"
            "</xsl:stylesheet>\n");
  // The key is stored only after all databases have been written with it.
  if (!WritePrivateFile(key_path, key + "\n")) return Fail("cannot write " + key_path);
  // This comes last because the stamp declares the folder complete. If writing it fails, the next
  // run finds no match and builds again.
  WriteText(stamp_path, stamp);

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr,
               "build-demo: %zu records, %zu pages, %zu entry images, %zu glyph records, "
               "%zu voices, %.1f MB, %.0f s\n",
               chars.size(), all_pages.size(), chars.size(), glyph_count,
               voice_count, double(bytes) / 1e6, seconds);
  return 0;
}

}  // namespace demo
