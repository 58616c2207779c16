// Recording fakes of the three controls. The search fake holds a tiny dictionary: records by
// record number with their fields, and for every query the list of record numbers it finds. It
// keeps one held document like the real control: a search or ExGetRecord replaces it, and a
// failed one leaves none.
#ifndef ETOVASK_TESTS_MAIN_FAKES_H_
#define ETOVASK_TESTS_MAIN_FAKES_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "main/controls.h"
#include "main/main_logic.h"

namespace mainlogic::testing {

// Turns UTF-16 text into plain text for logs and query keys. ASCII stays as it is and any other
// unit becomes "U+" with its value in decimal, not hex: 國 (0x570B) gives "U+22283". Tests that
// seed a key with such text must build it with this function to match.
inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "U+" + std::to_string(static_cast<int>(c));
    }
  }
  return out;
}

// Each search is described by two strings: the key picks the records in finds, and the call text,
// which includes the paging, goes into the log. A test can put either one into failing, to refuse
// a query on every page or just one particular call.
class FakeSearch : public SearchControl {
 public:
  std::vector<std::string> log;
  std::map<int32_t, std::map<int, std::u16string>> records;
  std::map<std::string, std::vector<int32_t>> finds;  // query key → record numbers
  std::set<std::string> failing;                      // calls (by log text or query key) that fail
  int fail_image_times = 0;                           // GetImageBuff fails this many times first
  std::u16string rad_code_new = u"6c34", rad_code_old = u"6c35";

  // The query key of a search: its name and non-paging arguments.
  bool Search(const std::string& key, const std::string& call, int32_t start, int32_t length) {
    // Logged before the failure check, so refused calls can be seen too. The held records are
    // dropped at the same point, so a failed search leaves nothing to read fields from.
    log.push_back(call);
    held_.clear();
    if (failing.count(key) || failing.count(call)) return false;
    // An unknown key is not a failure: the search returns true with a total of 0, as for a query
    // without matches.
    const auto it = finds.find(key);
    const std::vector<int32_t> all = it == finds.end() ? std::vector<int32_t>{} : it->second;
    // Holds only the requested page, but numbers results from 1 across the whole list. With seven
    // records, start 3 and length 3 keep results 4, 5 and 6. The second condition cuts a page
    // short at the end of the list.
    for (int32_t i = start; i < start + length && i < static_cast<int32_t>(all.size()); ++i)
      held_.push_back({i + 1, all[static_cast<size_t>(i)]});
    // This is the total found, not the size of the page, so a caller can work out the number of
    // pages from it. A failed search returns earlier and leaves the old total standing.
    record_no_ = static_cast<int32_t>(all.size());
    return true;
  }

  // The length comes before the start here, unlike in the other searches. The log text keeps that
  // order, while Search is given the start first.
  bool SearchWord(int16_t w, int32_t t, int32_t len, int32_t start) override {
    return Search("word:" + std::to_string(w) + ":" + std::to_string(t),
                  "SearchWord(" + std::to_string(w) + "," + std::to_string(t) + "," + std::to_string(len) +
                      "," + std::to_string(start) + ")",
                  start, len);
  }
  bool SearchOrder(const std::u16string& o, bool n, int32_t start, int32_t len) override {
    return Search("order:" + Narrow(o) + ":" + std::to_string(n),
                  "SearchOrder(" + Narrow(o) + "," + std::to_string(n) + "," + std::to_string(start) + "," +
                      std::to_string(len) + ")",
                  start, len);
  }
  bool SearchPinYin(const std::u16string& p, int32_t start, int32_t len) override {
    return Search("pinyin:" + Narrow(p),
                  "SearchPinYin(" + Narrow(p) + "," + std::to_string(start) + "," + std::to_string(len) + ")",
                  start, len);
  }
  bool SearchZhuYin(const std::u16string& z, int32_t start, int32_t len) override {
    return Search("zhuyin:" + Narrow(z),
                  "SearchZhuYin(" + Narrow(z) + "," + std::to_string(start) + "," + std::to_string(len) + ")",
                  start, len);
  }
  bool SearchRadStroke(int16_t r, int16_t a, int16_t b, bool n, int32_t start, int32_t len) override {
    // to_string writes a bool as 1 or 0, so radical 0x56D7 with 8 to 8 strokes and the flag set
    // has the key "rad:22231:8:8:1".
    return Search("rad:" + std::to_string(r) + ":" + std::to_string(a) + ":" + std::to_string(b) + ":" +
                      std::to_string(n),
                  "SearchRadStroke(" + std::to_string(r) + "," + std::to_string(a) + "," + std::to_string(b) +
                      "," + std::to_string(n) + "," + std::to_string(start) + "," + std::to_string(len) + ")",
                  start, len);
  }
  bool SearchStroke(int16_t s, bool n, int32_t start, int32_t len) override {
    return Search("stroke:" + std::to_string(s) + ":" + std::to_string(n),
                  "SearchStroke(" + std::to_string(s) + "," + std::to_string(n) + "," + std::to_string(start) +
                      "," + std::to_string(len) + ")",
                  start, len);
  }

  // Finds the record by its result number among the held ones, so results on other pages can't be
  // read without a new search. The value changes only on success; after a failure wcFieldValue
  // still returns the previous text.
  bool GetFieldValue2(int32_t result_no, int16_t field) override {
    const std::string call = "GetFieldValue2(" + std::to_string(result_no) + "," + std::to_string(field) + ")";
    log.push_back(call);
    if (failing.count(call)) return false;
    for (const auto& [n, rec] : held_) {
      if (n != result_no) continue;
      // Set before the field is looked up, so the row number is known even when the record lacks
      // that field.
      row_no_ = rec;
      const auto r = records.find(rec);
      if (r == records.end()) return false;
      const auto f = r->second.find(field);
      if (f == r->second.end()) return false;
      value_ = f->second;
      return true;
    }
    return false;
  }

  // Takes a record number, not a result number. The record becomes result 1 and the total becomes
  // 1, so to read a page of results again the caller must repeat its search.
  bool ExGetRecord(int32_t row) override {
    const std::string call = "ExGetRecord(" + std::to_string(row) + ")";
    log.push_back(call);
    held_.clear();
    if (failing.count(call) || !records.count(row)) return false;
    held_.push_back({1, row});
    record_no_ = 1;
    return true;
  }

  bool GetRad(int32_t result_no, bool n) override {
    log.push_back("GetRad(" + std::to_string(result_no) + "," + std::to_string(n) + ")");
    // Any held document will do: the result number is logged but not checked.
    if (held_.empty()) return false;
    value_ = n ? rad_code_new : rad_code_old;
    return true;
  }

  bool GetImageBuff(int32_t index, bool header, int32_t slot, int32_t) override {
    log.push_back("GetImageBuff(" + std::to_string(index) + "," + std::to_string(header) + "," +
                  std::to_string(slot) + ")");
    // Counts down one failure per call, so with 2 the first two attempts fail and the third
    // succeeds, which lets a test exercise retries. Failed attempts are in the log as well.
    if (fail_image_times > 0) {
      --fail_image_times;
      return false;
    }
    // The slot comes back as nResult and the length depends on the index, so image 300 has length
    // 1300. A test can follow both numbers into the display call and see which image reached which
    // buffer.
    result_ = slot;
    length_ = 1000 + index;
    return true;
  }
  bool GetHeadBuff(int32_t index, bool n, int32_t slot, int32_t) override {
    log.push_back("GetHeadBuff(" + std::to_string(index) + "," + std::to_string(n) + "," + std::to_string(slot) + ")");
    result_ = slot;
    // Fixed lengths, 10 for a header and 44 for a voice, differ from the 1000 and up of images
    // with indexes from 0, so mixed-up buffers show in the log.
    length_ = 10;
    return true;
  }
  bool GetVoiceBuff(const std::u16string& v, int32_t slot, int32_t) override {
    log.push_back("GetVoiceBuff(" + Narrow(v) + ")");
    result_ = slot;
    length_ = 44;
    return true;
  }

  int32_t dwRecordNo() override { return record_no_; }
  std::u16string wcFieldValue() override { return value_; }
  int32_t dwRowNo() override { return row_no_; }
  int32_t nResult() override { return result_; }
  int32_t nLength() override { return length_; }

  // Calls whose text starts with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind with position 0 looks only at the start of the text, which makes it a prefix test.
    for (const auto& c : log)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

 private:
  std::vector<std::pair<int32_t, int32_t>> held_;  // result number → record number
  int32_t record_no_ = 0;
  int32_t row_no_ = 0;
  std::u16string value_;
  int32_t result_ = 0, length_ = 0;
};

class FakeDisplay : public DisplayControl {
 public:
  // The log belongs to the caller and must outlive the display. Several displays can share one
  // log, which keeps the order of calls across them; each line begins with the display's index, as
  // in "d3.MyReDraw()".
  explicit FakeDisplay(int index, std::vector<std::string>* log) : index_(index), log_(log) {}
  // Every display has an address of its own, 100 plus its index, and the sound fake uses 900, so a
  // slot in the search log tells whose buffer was filled.
  int32_t MyGetBuffAddress() override { return 100 + index_; }
  bool MyDispTovaskImage(int32_t r, int32_t n) override {
    Log("MyDispTovaskImage(" + std::to_string(r) + "," + std::to_string(n) + ")");
    // A zero address stands for no image, so showing it fails.
    return r != 0;
  }
  bool MyDispHeader(int32_t r, int32_t n) override {
    Log("MyDispHeader(" + std::to_string(r) + "," + std::to_string(n) + ")");
    return true;
  }
  bool MySetDispMode(int16_t m) override {
    Log("MySetDispMode(" + std::to_string(m) + ")");
    return true;
  }
  bool MySetBKColor(int16_t r, int16_t g, int16_t b) override {
    Log("MySetBKColor(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")");
    return true;
  }
  void MyReDraw() override { Log("MyReDraw()"); }
  bool MyPrintImage() override {
    Log("MyPrintImage()");
    return true;
  }
  bool MyCopy() override {
    Log("MyCopy()");
    return true;
  }

 private:
  void Log(const std::string& s) { log_->push_back("d" + std::to_string(index_) + "." + s); }
  int index_;
  std::vector<std::string>* log_;
};

class FakeSound : public SoundControl {
 public:
  std::vector<std::string> played;
  bool card = true;
  // Runs while the sound "plays": the real control holds the thread until the sound ends, so
  // what the screen shows now is what the user sees during the sound.
  std::function<void()> while_playing;
  int32_t MyGetBuffAddress() override { return 900; }
  bool MyPronounce(int32_t r, int32_t n) override {
    // Address and length as they arrive: a voice from GetVoiceBuff played from this control's
    // buffer gives "900:44".
    played.push_back(std::to_string(r) + ":" + std::to_string(n));
    if (while_playing) while_playing();
    return true;
  }
  bool MyCheckSoundCard() override { return card; }
};

class FakeHost : public MainHost {
 public:
  std::vector<int> messages;
  std::vector<QueryKind> dialogs;
  int exit_dialogs = 0;
  std::vector<std::string> help_pages;
  std::vector<std::pair<std::u16string, bool>> radicals;
  void ShowMessage(int id) override { messages.push_back(id); }
  void SetWaitCursor(bool) override {}
  void ShowRadicalImage(const std::u16string& code, bool n) override { radicals.push_back({code, n}); }
  void OpenQueryDialog(QueryKind k) override { dialogs.push_back(k); }
  void OpenExitDialog() override { ++exit_dialogs; }
  void ShowHelpPage(const std::string& p) override { help_pages.push_back(p); }
  void RedrawReadingBoxes() override {}
};

// The logic wired to fakes, with a dictionary of `count` characters found by SearchWord(0x570B).
struct Rig {
  MainState state;
  FakeSearch search;
  std::vector<std::string> display_log;
  std::vector<FakeDisplay> displays;
  FakeSound sound;
  FakeHost host;
  // Declared last and so destroyed first, while the state and the fakes it was given still exist.
  std::unique_ptr<MainLogic> logic;

  explicit Rig(int count = 7) {
    // All eight displays must be in the vector before the next loop takes their addresses, because
    // growing the vector moves its elements and would leave earlier pointers dangling.
    for (int i = 0; i < 8; ++i) displays.emplace_back(i, &display_log);
    std::array<DisplayControl*, 8> d{};
    for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i)] = &displays[static_cast<size_t>(i)];
    logic = std::make_unique<MainLogic>(state, search, d, sound, host, "/opt/etovask");
    std::vector<int32_t> found;
    for (int i = 0; i < count; ++i) {
      // Record numbers start at 500, entry numbers at 20 and pages at 100, so with a small count a
      // value taken from the wrong field is easy to spot.
      const int32_t rec = 500 + i;
      found.push_back(rec);
      auto& f = search.records[rec];
      f[1] = DecimalOf(20 + i);                 // entry number
      // The first character gets "0-570b", the next "0-570c" and so on.
      f[2] = u"0-" + Hex(0x570B + i);           // code text
      f[3] = u"f3-" + DecimalOf(i);
      f[4] = u"f4-" + DecimalOf(i);
      // The flag is 0 for even and 1 for odd records: the first two get "100.0" and "101.1".
      f[5] = DecimalOf(100 + i) + (i % 2 ? u".1" : u".0");  // page; the flag follows the point
      f[16] = u"guo2";
      f[17] = u"ㄍㄨㄛˊ";
    }
    // The same records are found with 127 and with 0 as the second argument, so a test can use
    // either and get equal results.
    search.finds["word:" + std::to_string(0x570B) + ":127"] = found;
    search.finds["word:" + std::to_string(0x570B) + ":0"] = found;
  }

  static std::u16string DecimalOf(int v) {
    const std::string s = std::to_string(v);
    // The digits are ASCII, so copying each char into a char16_t is a full conversion.
    return std::u16string(s.begin(), s.end());
  }
  static std::u16string Hex(int v) {
    const char* d = "0123456789abcdef";
    std::u16string s;
    // Writes the low 16 bits four at a time, highest first: 0x570B gives 5, 7, 0, b. There are
    // always four digits, so small values keep their leading zeros.
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(static_cast<char16_t>(d[(v >> shift) & 15]));
    return s;
  }

  // Types 國 into the input dialog with the relation box ticked.
  bool TypeGuo() { return logic->InputDialogOk(u" 國 ", 127); }
};

}  // namespace mainlogic::testing

#endif  // ETOVASK_TESTS_MAIN_FAKES_H_
