/*
 * Supplies the storage tests with scratch folders, scoped global state and database files.
 * TempDir, MessageRecorder and ScopedEnv each change something outside themselves on construction
 * and undo it on destruction, so nested recorders or environment changes must end in reverse
 * order. Fixture data comes by two routes: WriteSmallDictionary goes through the project's table
 * builders, while PutTableHead and PutFullText place single fields in an Image at offsets the
 * caller chooses. OpenBytes turns finished bytes from either route into a database object.
 */
#include "store_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "search/engine/database_config.h"
#include "platform/text.h"
#include "search/engine/vdb_format.h"

namespace storetest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/etovask-store-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy of
  // the pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failures without throwing, which matters because an exception
  // leaving a destructor ends the program.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(File(name), std::ios::binary) << text;
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  // A failed ASSERT returns from this function only; the calling test goes on running.
  ASSERT_TRUE(vdbwriter::WriteBytes(File(name), bytes));
}

std::string TempDir::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(File(name));
  return File(name);
}

MessageRecorder::MessageRecorder() : texts_(std::make_shared<std::vector<std::u16string>>()) {
  // The sink captures its own shared pointer by value, so the list stays alive for as long as the
  // sink does, even past the recorder.
  auto texts = texts_;
  previous_ = platform::SetMessageSink([texts](const platform::MessageRequest& r) {
    texts->push_back(r.text);
    return platform::IDOK;
  });
}

MessageRecorder::~MessageRecorder() { platform::SetMessageSink(previous_); }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // had_ keeps a variable that was set to an empty string apart from one that was not set. The
    // old value is copied now because the pointer from getenv may not survive setenv.
    had_ = true;
    old_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1); else ::unsetenv(name_.c_str());
}

std::vector<int32_t> ToVector(const CRecordNumberSet& set) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < set.GetCount(); ++i) out.push_back(set.GetAt(i));
  return out;
}

// Open's result is not checked here, so damaged bytes still give back an object and the caller
// must ask IsOpen. The path comes from the name argument; the file_name in the config is a fixed
// label.
std::unique_ptr<CVdbDatabase> OpenBytes(const TempDir& dir, const std::vector<uint8_t>& bytes,
                                        const std::string& name,
                                        const std::u16string& transform) {
  dir.Write(name, bytes);
  auto db = std::make_unique<CVdbDatabase>();
  DatabaseConfig config;
  config.file_name = u"x.vdb";
  config.on_hard_disk = 1;
  config.transform_name = transform;
  db->Open(dir.File(name), config);
  return db;
}

namespace {

// One sample row. The radical, residual and total values each fill both a "new" and an "old"
// column, and order fills four.
struct Head {
  char16_t c;
  int32_t entry;
  const char16_t* page;
  char16_t radical;
  int32_t residual, total;
  const char16_t* order;
  const char16_t* pinyin1;
  const char16_t* pinyin2;
  const char16_t* zhuyin1;
};

// Eight characters under the radical 一 and one under 艸.
const Head kHeads[] = {
    {u'一', 1, u"10", u'一', 0, 1, u"1", u"yi1", u"", u"ㄧ"},
    {u'丁', 2, u"11", u'一', 1, 2, u"12", u"ding1", u"zheng1", u"ㄉㄧㄥ"},
    {u'七', 3, u"11", u'一', 1, 2, u"15", u"qi1", u"", u"ㄑㄧ"},
    {u'万', 4, u"20", u'一', 2, 3, u"153", u"wan4", u"mo4", u"ㄨㄢˋ"},
    {u'丈', 5, u"20", u'一', 2, 3, u"134", u"zhang4", u"", u"ㄓㄤˋ"},
    {u'三', 6, u"21", u'一', 2, 3, u"111", u"san1", u"", u"ㄙㄢ"},
    {u'上', 7, u"30", u'一', 2, 3, u"211", u"shang4", u"shang3", u"ㄕㄤˋ"},
    {u'下', 8, u"31", u'一', 2, 3, u"124", u"xia4", u"", u"ㄒㄧㄚˋ"},
    {u'萬', 9, u"40", u'艸', 9, 12, u"122251125214153", u"wan4", u"", u"ㄨㄢˋ"},
};

// The two rows point at each other, so a lookup can start from either character. Both databases
// whose config section says Transform=variant receive this table.
void AddVariantTable(vdbwriter::DatabaseBuilder* db) {
  vdbwriter::TableBuilder& t = db->AddTable(u"variant");
  t.AddColumn(u"char", vdb::kStorageChar, vdb::kIndexCode);
  t.AddColumn(u"variants", vdb::kStorageText);
  int32_t r = t.AddRow();
  t.SetChar(r, 0, u'万');
  t.SetText(r, 1, u"(F)萬");
  r = t.AddRow();
  t.SetChar(r, 0, u'萬');
  t.SetText(r, 1, u"(F)万");
}

}  // namespace

void WriteSmallDictionary(const TempDir& dir) {
  using vdbwriter::TableBuilder;
  // The setters below address columns by number, so the order of the AddColumn calls must match
  // those numbers.
  vdbwriter::DatabaseBuilder dict;
  TableBuilder& t = dict.AddTable(u"record");
  t.AddColumn(u"entry", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"code", vdb::kStorageText, vdb::kIndexSorted);
  t.AddColumn(u"head", vdb::kStorageText);
  t.AddColumn(u"gloss", vdb::kStorageText);
  t.AddColumn(u"page", vdb::kStorageText);
  t.AddColumn(u"radical_new", vdb::kStorageChar, vdb::kIndexSorted);
  t.AddColumn(u"residual_new", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"total_new", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"radical_old", vdb::kStorageChar, vdb::kIndexSorted);
  t.AddColumn(u"residual_old", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"total_old", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"order_new_show", vdb::kStorageText);
  t.AddColumn(u"order_new", vdb::kStorageText, vdb::kIndexFullText);
  t.AddColumn(u"order_old_show", vdb::kStorageText);
  t.AddColumn(u"order_old", vdb::kStorageText, vdb::kIndexFullText);
  // Adds columns 15 to 22 in pairs: pinyin1 is 15, zhuyin1 is 16, pinyin2 is 17. Columns 18 to 22
  // are left unset in every row.
  for (int k = 0; k < 4; ++k) {
    t.AddColumn(u"pinyin" + std::u16string(1, char16_t(u'1' + k)), vdb::kStorageText,
                vdb::kIndexSorted);
    t.AddColumn(u"zhuyin" + std::u16string(1, char16_t(u'1' + k)), vdb::kStorageText,
                vdb::kIndexSorted);
  }
  for (const Head& h : kHeads) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, h.entry);
    // The hex digits are lower case here and upper case in the glyph keys: 一 gives 0-4e00 in this
    // table and 0-4E00 there.
    t.SetText(r, 1, platform::Format(u"0-%04x", {unsigned(h.c)}));
    t.SetText(r, 2, std::u16string(1, h.c));
    t.SetText(r, 3, u"gloss " + std::u16string(1, h.c));
    t.SetText(r, 4, h.page);
    t.SetChar(r, 5, h.radical);
    t.SetNumber(r, 6, h.residual);
    t.SetNumber(r, 7, h.total);
    t.SetChar(r, 8, h.radical);
    t.SetNumber(r, 9, h.residual);
    // Only 萬 differs between the two totals, 12 new and 13 old, so a search on the wrong column
    // can be noticed.
    t.SetNumber(r, 10, h.total + (h.c == u'萬' ? 1 : 0));
    for (int col : {11, 12, 13, 14}) t.SetText(r, col, h.order);
    t.SetText(r, 15, h.pinyin1);
    t.SetText(r, 16, h.zhuyin1);
    t.SetText(r, 17, h.pinyin2);
  }
  AddVariantTable(&dict);
  ASSERT_TRUE(dict.WriteFile(dir.File("dict.vdb")));

  vdbwriter::DatabaseBuilder voice;
  TableBuilder& sounds = voice.AddTable(u"sound");
  sounds.AddColumn(u"wave", vdb::kStorageBlob);
  sounds.AddColumn(u"key", vdb::kStorageText, vdb::kIndexSorted);
  int32_t r = sounds.AddRow();
  // The two blobs differ in length, 7 and 6 bytes, as well as content. Their keys match pinyin1
  // values above, and wan4 is shared by 万 and 萬.
  sounds.SetBlob(r, 0, {'R', 'I', 'F', 'F', 1, 2, 3});
  sounds.SetText(r, 1, u"yi1");
  r = sounds.AddRow();
  sounds.SetBlob(r, 0, {'R', 'I', 'F', 'F', 4, 5});
  sounds.SetText(r, 1, u"wan4");
  AddVariantTable(&voice);
  ASSERT_TRUE(voice.WriteFile(dir.File("voice.vdb")));

  vdbwriter::DatabaseBuilder glyphs;
  TableBuilder& g = glyphs.AddTable(u"glyph");
  g.AddColumn(u"key", vdb::kStorageText, vdb::kIndexSorted);
  g.AddColumn(u"new", vdb::kStorageBlob);
  g.AddColumn(u"old", vdb::kStorageBlob);
  for (const Head& h : kHeads) {
    r = g.AddRow();
    g.SetText(r, 0, platform::Format(u"0-%04X", {unsigned(h.c)}));
    // The cast keeps the low byte of the character, so 丁 (U+4E01) gives 1; the second byte tells
    // the new glyph from the old.
    g.SetBlob(r, 1, {uint8_t(h.c), 1});
    g.SetBlob(r, 2, {uint8_t(h.c), 2});
  }
  ASSERT_TRUE(glyphs.WriteFile(dir.File("glyph.vdb")));

  // DATABASE equals the number of sections that follow. The hard-disk position is spelled in three
  // letter cases, and FILENAME omits the .vdb ending.
  dir.Write("config.ini",
            "[SYSTEM]\nDATABASE=6\n"
            "[DATABASE1]\nFILENAME=dict\nPOSITION=HD\nTransform=variant\n"
            "[DATABASE2]\nFILENAME=disc1\nPOSITION=CD\nCD=1\n"
            "[DATABASE3]\nFILENAME=disc2\nPOSITION=CD\nCD=2\n"
            "[DATABASE4]\nFILENAME=voice\nPOSITION=hd\nTransform=variant\n"
            "[DATABASE5]\nFILENAME=japan\nPOSITION=HD\n"
            "[DATABASE6]\nFILENAME=glyph\nPOSITION=Hd\n");
  // No japan.vdb: one configured hard-disk database is missing.
}

// Only ever grows the image, so fields may be put in any order; gaps between them stay zero.
void Image::Reach(size_t n) {
  if (bytes_.size() < n) bytes_.resize(n, 0);
}

void Image::U8(size_t at, uint8_t v) {
  Reach(at + 1);
  bytes_[at] = v;
}

void Image::U16(size_t at, uint16_t v) {
  U8(at, uint8_t(v));
  U8(at + 1, uint8_t(v >> 8));
}

void Image::I32(size_t at, int32_t v) {
  Reach(at + 4);
  vdbwriter::PutU32(&bytes_, at, uint32_t(v));
}

void Image::Junk(size_t at, size_t n) {
  // Setting the low bit makes each byte odd and so never zero. The value depends on the absolute
  // position: offset 0 gives 0xA5, offset 1 gives 0x81.
  for (size_t i = 0; i < n; ++i) U8(at + i, uint8_t(0xA5 ^ ((at + i) * 37)) | 1);
}

void Image::Name(size_t at, const std::u16string& name, size_t room) {
  Text(at, name);
  U16(at + 2 * name.size(), 0);
  // The room must hold the name and its NUL, since this subtraction is unsigned. A one-letter name
  // in 256 bytes leaves 252 bytes of junk.
  Junk(at + 2 * name.size() + 2, room - 2 * name.size() - 2);
}

void Image::Text(size_t at, const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) U16(at + 2 * i, text[i]);
}

void PutTableHead(Image* f, size_t t, int32_t rows, int32_t heap, int32_t heap_size,
                  int32_t item_list, int32_t items, const std::vector<ColumnLayout>& columns) {
  // Offset of the row area from the table start, directly after the descriptors: two columns give
  // 28 + 2 * 284 = 596.
  f->I32(t + 0, int32_t(kTableDescriptors + kColumnDescriptor * columns.size()));
  f->I32(t + 4, rows);
  f->I32(t + 8, heap);
  f->I32(t + 12, heap_size);
  f->I32(t + 16, item_list);
  f->I32(t + 20, items);
  f->I32(t + 24, int32_t(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    const size_t d = t + kTableDescriptors + kColumnDescriptor * i;
    const ColumnLayout& col = columns[i];
    f->Name(d, col.name, 256);
    f->I32(d + 256, col.storage);
    f->Junk(d + 260, 4);
    // Relies on the heap kinds being numbered contiguously from text to blob.
    if (col.storage >= vdb::kStorageText && col.storage <= vdb::kStorageBlob) {
      f->I32(d + 264, col.heap_start);
    } else {
      f->Junk(d + 264, 4);
    }
    f->Junk(d + 268, 4);
    f->I32(d + 272, col.index_kind);
    f->I32(d + 276, col.index_offset);
    f->I32(d + 280, col.index_size);
  }
}

// The starts list must not be empty, as its last element is the end of the final record. Starts of
// 0, 2, 5 describe two records and put the directory at 12 + 4 * 3 = 24 bytes from s.
size_t PutFullText(Image* f, size_t s, const std::vector<uint32_t>& starts,
                   const std::map<char16_t, std::vector<uint32_t>>& postings, int32_t flag) {
  const size_t d = 12 + 4 * starts.size();
  f->I32(s, int32_t(starts.size()) - 1);
  f->I32(s + 4, int32_t(d));
  f->I32(s + 8, flag);
  for (size_t e = 0; e < starts.size(); ++e) f->I32(s + 12 + 4 * e, int32_t(starts[e]));
  // A running total: each directory entry counts the postings of all smaller code units, so a
  // unit's list runs from its own entry to the next one. With two postings for x and one for y, x
  // holds 0, y holds 2 and the entry after y holds 3. The extra entry at 65536 closes the last
  // list, and the counter is wider than char16_t so that it can reach it.
  uint32_t entry = 0;
  for (uint32_t c = 0; c <= 65536; ++c) {
    f->I32(s + d + 4 * c, int32_t(entry));
    if (c == 65536) break;
    const auto list = postings.find(char16_t(c));
    if (list != postings.end()) entry += uint32_t(list->second.size());
  }
  size_t p = s + d + 4 * 65537;
  // The map iterates in ascending code unit order, the same order the directory counted in; an
  // unordered container would break the match.
  for (const auto& [c, list] : postings) {
    for (uint32_t position : list) {
      f->I32(p, int32_t(position));
      p += 4;
    }
  }
  // An absolute offset in the image, so the length of the index data is this value minus s.
  return p;
}

}  // namespace storetest
