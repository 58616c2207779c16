/*
 * Writes a small dictionary installation to disk for the search tests: a folder with the
 * configuration, a template and four databases, and two disc folders with an image database and a
 * disc id each. BuildDictionary drives it, and after the first failed write it writes no further
 * file. The stored images, glyphs and sounds are short texts that name their own key, made by the
 * same functions a test can call for the expected bytes. Cells are often set by plain column
 * number, so the order of the AddColumn calls must match the numbers used below them.
 */
#include "dictionary_fixture.h"

#include <filesystem>
#include <fstream>

#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"

namespace velsearch_test {
namespace {

using vdbwriter::DatabaseBuilder;
using vdbwriter::TableBuilder;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Head {
  char16_t character;  // 0: a plane-2 character, written as a surrogate pair
  std::u16string code;
  int32_t entry;
  std::u16string page;
  char16_t radical_mainland, radical;
  int32_t residual_mainland, residual, total_mainland, total;
  std::u16string order_mainland, order;
  // pinyin[i] and zhuyin[i] are the same reading in two spellings. An empty slot may come before a
  // filled one: U+55CE has readings in the first and third only.
  std::u16string pinyin[4], zhuyin[4];
};

// The reading ma3 stands in a different slot for each of four heads: first for U+99AC, second for
// U+5ABD, third for U+55CE and fourth for U+4E01. A search for it must therefore look at all four
// columns. U+99AC is also the one head whose two radicals differ. Changing a row changes the hits
// of such searches.
const Head kHeads[] = {
    {u'\u4e00', u"0-4e00", 1, u"1000", u'\u4e00', u'\u4e00', 0, 0, 1, 1, u"1", u"1",
     {u"yi1", u"", u"", u""}, {u"ㄧ", u"", u"", u""}},
    {u'\u4e01', u"0-4e01", kEntryOnDisc1, u"5930", u'\u4e00', u'\u4e00', 1, 1, 2, 2, u"12", u"12",
     {u"ding1", u"zheng1", u"", u"ma3"}, {u"ㄉㄧㄥ", u"ㄓㄥ", u"", u"ㄇㄚˇ"}},
    {u'\u99ac', u"0-99ac", kEntryOnDisc2, u"5940", u'\u9a6c', u'\u99ac', 0, 0, 3, 10, u"551", u"1211254444",
     {u"ma3", u"", u"", u""}, {u"ㄇㄚˇ", u"", u"", u""}},
    {u'\u5abd', u"0-5abd", 20, u"2001", u'\u5973', u'\u5973', 3, 10, 6, 13, u"531551", u"5311211254444",
     {u"ma1", u"ma3", u"", u""}, {u"ㄇㄚ", u"ㄇㄚˇ", u"", u""}},
    {u'\u55ce', u"0-55ce", 21, u"2010", u'\u53e3', u'\u53e3', 3, 10, 6, 13, u"251551", u"2511211254444",
     {u"ma5", u"", u"ma3", u""}, {u"˙ㄇㄚ", u"", u"ㄇㄚˇ", u""}},
    {0, u"2-0000", 30, u"3000", u'\u4e00', u'\u4e00', 4, 4, 5, 5, u"12345", u"12345",
     {u"qiu1", u"", u"", u""}, {u"ㄑㄧㄡ", u"", u"", u""}},
    {u'\u53f0', u"0-53f0", 40, u"4000", u'\u53e3', u'\u53e3', 2, 2, 5, 5, u"54251", u"54251",
     {u"tai2", u"", u"", u""}, {u"ㄊㄞˊ", u"", u"", u""}},
    {u'\u81fa', u"0-81fa", 41, u"4001", u'\u81f3', u'\u81f3', 8, 8, 14, 14, u"1212511", u"12125111214",
     {u"tai2", u"", u"", u""}, {u"ㄊㄞˊ", u"", u"", u""}},
};

// The code key of a BMP character: "0-" and four lower-case hex digits.
std::u16string WordKeyOf(char16_t c) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string key = u"0-";
  // Takes the highest digit first and always writes four, so leading zeros stay: U+E000 gives
  // "0-e000" and U+0041 would give "0-0041".
  for (int shift = 12; shift >= 0; shift -= 4) key.push_back(kHex[(c >> shift) & 0xF]);
  return key;
}

void BuildDictionaryTable(TableBuilder& t, int extra_heads) {
  using namespace vdb;
  const int entry = t.AddColumn(u"entry", kStorageNumber, kIndexSorted);
  const int code = t.AddColumn(u"code", kStorageText, kIndexSorted);
  t.AddColumn(u"text3", kStorageText);
  t.AddColumn(u"text4", kStorageText);
  const int page = t.AddColumn(u"page", kStorageText);
  const int rad_m = t.AddColumn(u"radical_m", kStorageChar, kIndexSorted);
  const int res_m = t.AddColumn(u"residual_m", kStorageNumber, kIndexSorted);
  const int tot_m = t.AddColumn(u"total_m", kStorageNumber, kIndexSorted);
  const int rad = t.AddColumn(u"radical", kStorageChar, kIndexSorted);
  const int res = t.AddColumn(u"residual", kStorageNumber, kIndexSorted);
  const int tot = t.AddColumn(u"total", kStorageNumber, kIndexSorted);
  // Each stroke order is stored twice with the same text: once in a plain column and once in a
  // column with a full-text index.
  const int ord_m_shown = t.AddColumn(u"order_m_shown", kStorageText);
  const int ord_m = t.AddColumn(u"order_m", kStorageText, kIndexFullText);
  const int ord_shown = t.AddColumn(u"order_shown", kStorageText);
  const int ord = t.AddColumn(u"order", kStorageText, kIndexFullText);
  int readings[8];
  for (int i = 0; i < 8; ++i) {
    // Even i is pinyin and odd i zhuyin, with the number i / 2 + 1: 0 and 1 are pinyin1 and
    // zhuyin1, 6 and 7 are pinyin4 and zhuyin4. The rows below rely on this when they use
    // readings[2 * i] and readings[2 * i + 1].
    std::u16string name = (i % 2 == 0 ? u"pinyin" : u"zhuyin") + std::u16string(1, char16_t(u'1' + i / 2));
    readings[i] = t.AddColumn(name, kStorageText, kIndexSorted);
  }
  for (const Head& h : kHeads) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, entry, h.entry);
    t.SetText(r, code, h.code);
    // U+20000 does not fit one char16_t, so the literal is two units long; the fields built from
    // it are one unit longer than those of the other heads.
    std::u16string shown = h.character ? std::u16string(1, h.character) : std::u16string(u"\U00020000");
    // Columns 2 and 3 are text3 and text4, counted from 0 in the order they were added; a column
    // put in before them would shift both.
    t.SetText(r, 2, shown + u" text3");
    t.SetText(r, 3, shown + u" text4");
    t.SetText(r, page, h.page);
    t.SetChar(r, rad_m, h.radical_mainland);
    t.SetNumber(r, res_m, h.residual_mainland);
    t.SetNumber(r, tot_m, h.total_mainland);
    t.SetChar(r, rad, h.radical);
    t.SetNumber(r, res, h.residual);
    t.SetNumber(r, tot, h.total);
    t.SetText(r, ord_m_shown, h.order_mainland);
    t.SetText(r, ord_m, h.order_mainland);
    t.SetText(r, ord_shown, h.order);
    t.SetText(r, ord, h.order);
    for (int i = 0; i < 4; ++i) {
      t.SetText(r, readings[2 * i], h.pinyin[i]);
      t.SetText(r, readings[2 * i + 1], h.zhuyin[i]);
    }
  }
  // Filler heads after the real ones: private-use characters read zz1, each with a page field
  // of a thousand units of one letter (a different letter from row to row), so that a search
  // for every hit writes megabytes.
  for (int i = 0; i < extra_heads; ++i) {
    const int32_t r = t.AddRow();
    // The private-use area runs from U+E000 to U+F8FF, so up to 6400 fillers stay inside it; at
    // 8192 the cast would wrap to 0. With 1200 fillers the last is U+E4AF.
    const char16_t c = static_cast<char16_t>(0xE000 + i);
    t.SetNumber(r, entry, 100000 + i);
    t.SetText(r, code, WordKeyOf(c));
    // A thousand units are 2000 bytes, so 1200 fillers hold about 2.4 million bytes in this column
    // alone. Their counts, stroke orders and other readings are left unset.
    t.SetText(r, page, std::u16string(1000, static_cast<char16_t>(u'a' + i % 26)));
    t.SetChar(r, rad_m, u'\u4e00');
    t.SetChar(r, rad, u'\u4e00');
    t.SetText(r, readings[0], u"zz1");
  }
}

// Pages and entries of one image database: table 0 pages, table 1 entries.
void BuildImageDatabase(DatabaseBuilder& db, std::vector<int32_t> pages, std::vector<int32_t> entries) {
  using namespace vdb;
  TableBuilder& p = db.AddTable(u"page");
  p.AddColumn(u"no", kStorageNumber, kIndexSorted);
  p.AddColumn(u"image", kStorageBlob);
  // A number listed twice gives two rows with the same key and the same bytes, as kSharedPage and
  // entry 20 do on the first disc.
  for (int32_t n : pages) {
    int32_t r = p.AddRow();
    p.SetNumber(r, 0, n);
    p.SetBlob(r, 1, PageImage(n));
  }
  TableBuilder& e = db.AddTable(u"entry");
  e.AddColumn(u"no", kStorageNumber, kIndexSorted);
  e.AddColumn(u"image", kStorageBlob);
  for (int32_t n : entries) {
    int32_t r = e.AddRow();
    e.SetNumber(r, 0, n);
    e.SetBlob(r, 1, EntryImage(n));
  }
}

bool WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the line ends as given; in text mode Windows would write a second carriage
  // return before each newline of config.ini.
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

std::vector<uint8_t> PageImage(int32_t page) { return Bytes("PAGE-" + std::to_string(page)); }
std::vector<uint8_t> EntryImage(int32_t entry) { return Bytes("ENTRY-" + std::to_string(entry)); }
// The key goes in as it is given, so the expected bytes need the upper-case form of the glyph
// table, "0-4E00", and not the lower-case code of the head.
std::vector<uint8_t> Glyph(const std::string& key, bool mainland) {
  return Bytes((mainland ? "GLYPH-M-" : "GLYPH-T-") + key);
}
std::vector<uint8_t> Voice(const std::string& reading) { return Bytes("RIFF" + reading); }

// The folder names in out are set first and stay set even when the result is false. The result is
// true only if every file was written.
bool BuildDictionary(const std::string& root, DictionaryFolders* out, int extra_heads) {
  namespace fs = std::filesystem;
  out->dict = root + "/dict/";
  out->disc1 = root + "/disc1/";
  out->disc2 = root + "/disc2/";
  std::error_code ec;
  // A folder that cannot be made is not reported at this point: the write into it fails later and
  // turns ok to false.
  for (const std::string& d : {out->dict + "Template", out->disc1, out->disc2}) fs::create_directories(d, ec);

  // FILENAME has no extension and must agree with the files written below. The CD numbers must
  // agree with the Disk.id in each disc folder, and Transform names the variant table inside the
  // voice database.
  bool ok = WriteText(out->dict + "config.ini",
                      "[SYSTEM]\r\nDATABASE=6\r\n"
                      "[DATABASE1]\r\nFILENAME=dict\r\nPOSITION=HD\r\n"
                      "[DATABASE2]\r\nFILENAME=image1\r\nPOSITION=CD\r\nCD=1\r\n"
                      "[DATABASE3]\r\nFILENAME=image2\r\nPOSITION=CD\r\nCD=2\r\n"
                      "[DATABASE4]\r\nFILENAME=voice\r\nTransform=variant\r\nPOSITION=hd\r\n"
                      "[DATABASE5]\r\nFILENAME=japan\r\nPOSITION=HD\r\n"
                      "[DATABASE6]\r\nFILENAME=glyph\r\nPOSITION=HD\r\n");
  ok = ok && WriteText(out->dict + "Template/tmpl0.xsl", "<xsl/>\n");

  DatabaseBuilder dict;
  BuildDictionaryTable(dict.AddTable(u"dictionary"), extra_heads);
  ok = ok && dict.WriteFile(out->dict + "dict.vdb");

  DatabaseBuilder image1;
  BuildImageDatabase(image1, {1, kSharedPage, kSharedPage, kPageOnDisc1}, {1, 20, 20, kEntryOnDisc1});
  ok = ok && image1.WriteFile(out->disc1 + "image1.vdb");
  ok = ok && vdbwriter::WriteBytes(out->disc1 + "Disk.id", vdbwriter::DiskIdBytes(1));
  DatabaseBuilder image2;
  BuildImageDatabase(image2, {kPageOnDisc2}, {kEntryOnDisc2});
  // In upper case, while the configuration says image2: on a case-sensitive file system the file
  // is found only by a lookup that ignores case.
  ok = ok && image2.WriteFile(out->disc2 + "IMAGE2.VDB");
  ok = ok && vdbwriter::WriteBytes(out->disc2 + "Disk.id", vdbwriter::DiskIdBytes(2));

  using namespace vdb;
  DatabaseBuilder voice;
  TableBuilder& sounds = voice.AddTable(u"sound");
  sounds.AddColumn(u"wave", kStorageBlob);
  sounds.AddColumn(u"key", kStorageText, kIndexSorted);
  // The key "ding" has no tone digit, but U+4E01 reads ding1, so a lookup for that head must drop
  // the digit to find a sound.
  for (const char* reading : {"ma3", "yi1", "ding"}) {
    int32_t r = sounds.AddRow();
    sounds.SetBlob(r, 0, Voice(reading));
    sounds.SetText(r, 1, std::u16string(reading, reading + std::char_traits<char>::length(reading)));
  }
  TableBuilder& variants = voice.AddTable(u"variant");
  variants.AddColumn(u"char", kStorageChar, kIndexCode);
  variants.AddColumn(u"variants", kStorageText);
  int32_t v = variants.AddRow();
  variants.SetChar(v, 0, u'\u53f0');
  variants.SetText(v, 1, u"F(\u81fa)Y(\u6aaf)");
  v = variants.AddRow();
  variants.SetChar(v, 0, u'\u81fa');
  variants.SetText(v, 1, u"F(\u53f0)");
  ok = ok && voice.WriteFile(out->dict + "voice.vdb");

  DatabaseBuilder japan;
  TableBuilder& readings = japan.AddTable(u"japanese");
  readings.AddColumn(u"char", kStorageChar, kIndexSorted);
  for (const char16_t* name : {u"on1", u"on2", u"kun1", u"kun2"}) readings.AddColumn(name, kStorageText, kIndexFullText);
  int32_t j = readings.AddRow();
  readings.SetChar(j, 0, u'\u4e00');
  // Readings are stored with a blank on either side, so the cell does not equal the bare reading.
  // Unused columns stay unset: kun2 for this character, on2 for U+99AC.
  readings.SetText(j, 1, u" イチ ");
  readings.SetText(j, 2, u" イツ ");
  readings.SetText(j, 3, u" ひと ");
  j = readings.AddRow();
  readings.SetChar(j, 0, u'\u99ac');
  readings.SetText(j, 1, u" バ ");
  readings.SetText(j, 3, u" うま ");
  readings.SetText(j, 4, u" ま ");
  ok = ok && japan.WriteFile(out->dict + "japan.vdb");

  DatabaseBuilder glyph;
  TableBuilder& glyphs = glyph.AddTable(u"glyph");
  glyphs.AddColumn(u"key", kStorageText, kIndexSorted);
  glyphs.AddColumn(u"mainland", kStorageBlob);
  glyphs.AddColumn(u"traditional", kStorageBlob);
  // Upper-case hex, where the codes in the dictionary table are lower case: a lookup from a head
  // must convert first. "0-FFFF" belongs to no head.
  for (const char* key : {"0-4E00", "0-99AC", "2-0000", "0-FFFF"}) {
    int32_t r = glyphs.AddRow();
    // Copies exactly six characters, the length of each key in this list; a longer key would be
    // cut and a shorter one read past its end.
    glyphs.SetText(r, 0, std::u16string(key, key + 6));
    glyphs.SetBlob(r, 1, Glyph(key, true));
    glyphs.SetBlob(r, 2, Glyph(key, false));
  }
  ok = ok && glyph.WriteFile(out->dict + "glyph.vdb");
  return ok;
}

}  // namespace velsearch_test
