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
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(File(name), std::ios::binary) << text;
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  ASSERT_TRUE(vdbwriter::WriteBytes(File(name), bytes));
}

std::string TempDir::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(File(name));
  return File(name);
}

MessageRecorder::MessageRecorder() : texts_(std::make_shared<std::vector<std::u16string>>()) {
  auto texts = texts_;
  previous_ = platform::SetMessageSink([texts](const platform::MessageRequest& r) {
    texts->push_back(r.text);
    return platform::IDOK;
  });
}

MessageRecorder::~MessageRecorder() { platform::SetMessageSink(previous_); }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1); else ::unsetenv(name_.c_str());
}

std::vector<int32_t> ToVector(const CRecordNumberSet& set) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < set.GetCount(); ++i) out.push_back(set.GetAt(i));
  return out;
}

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
  for (int k = 0; k < 4; ++k) {
    t.AddColumn(u"pinyin" + std::u16string(1, char16_t(u'1' + k)), vdb::kStorageText,
                vdb::kIndexSorted);
    t.AddColumn(u"zhuyin" + std::u16string(1, char16_t(u'1' + k)), vdb::kStorageText,
                vdb::kIndexSorted);
  }
  for (const Head& h : kHeads) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, h.entry);
    t.SetText(r, 1, platform::Format(u"0-%04x", {unsigned(h.c)}));
    t.SetText(r, 2, std::u16string(1, h.c));
    t.SetText(r, 3, u"gloss " + std::u16string(1, h.c));
    t.SetText(r, 4, h.page);
    t.SetChar(r, 5, h.radical);
    t.SetNumber(r, 6, h.residual);
    t.SetNumber(r, 7, h.total);
    t.SetChar(r, 8, h.radical);
    t.SetNumber(r, 9, h.residual);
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
    g.SetBlob(r, 1, {uint8_t(h.c), 1});
    g.SetBlob(r, 2, {uint8_t(h.c), 2});
  }
  ASSERT_TRUE(glyphs.WriteFile(dir.File("glyph.vdb")));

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

}  // namespace storetest
