#include "search/result_reader.h"

#include <array>

namespace velsearch {
namespace {

constexpr std::u16string_view kRequestEnd = u"</request>";
constexpr std::u16string_view kRowMark = u"<row no = \"";
constexpr std::u16string_view kRowEnd = u"</row>";
constexpr std::u16string_view kFieldEnd = u"</field>";
constexpr size_t npos = std::u16string_view::npos;

// A seven-digit record number in quotes plus one blank, and the mark's own first ten units: the
// farthest a row's start can lie before its result-number mark.
constexpr size_t kRowStepBack = 20;

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::u16string Decimal(long long v) { return Widen(std::to_string(v)); }

// C-style decimal read: leading white space, a sign, digits up to the first other unit. The
// count texts are at most 10 units, so the value fits 64 bits; outside int32 it is no count.
bool ReadDecimal(std::u16string_view s, int64_t* out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    if (v > (int64_t{1} << 40)) break;  // already far outside int32; stop before overflow
  }
  *out = neg ? -v : v;
  return true;
}

int32_t ParseCount(std::u16string_view doc, std::u16string_view open, std::u16string_view close) {
  doc = TerminatedView(doc);
  size_t a = doc.find(open);
  if (a == npos) return 0;
  a += open.size();
  size_t b = doc.find(close, a);
  if (b == npos) return 0;
  std::u16string_view text = doc.substr(a, b - a);
  if (text.size() > 10) return 0;
  int64_t v = 0;
  ReadDecimal(text, &v);
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}

// Rows are looked for only after the request echo, so that a condition echoed there cannot pose
// as a row. A document without the echo's end has no rows.
size_t BodyStart(std::u16string_view doc) {
  size_t p = doc.find(kRequestEnd);
  return p == npos ? npos : p + kRequestEnd.size();
}

std::u16string FieldMark(int16_t field_no) {
  return u"<field no=\"" + Decimal(field_no) + u"\">";
}

// Steps shared by both lookups once the row is located: the field must open after `from` and
// before the row's end, and close no further than it.
void FindFieldInRow(std::u16string_view doc, size_t from, size_t row_end, int16_t field_no,
                    FieldHit* hit) {
  std::u16string mark = FieldMark(field_no);
  size_t f = doc.find(mark, from);
  if (f == npos || f >= row_end) return;
  size_t v = f + mark.size();
  size_t e = doc.find(kFieldEnd, v);
  if (e == npos || e > row_end) return;
  hit->field_found = true;
  hit->value = doc.substr(v, e - v);
}

}  // namespace

std::u16string_view TerminatedView(std::u16string_view doc) {
  size_t nul = doc.find(u'\0');
  return nul == npos ? doc : doc.substr(0, nul);
}

int32_t ParseResultLength(std::u16string_view doc) { return ParseCount(doc, u"<length>", u"</length>"); }
int32_t ParseResultNumber(std::u16string_view doc) { return ParseCount(doc, u"<number>", u"</number>"); }

FieldHit FindFieldByResultNo(std::u16string_view doc, int32_t result_no, int16_t field_no) {
  FieldHit hit;
  doc = TerminatedView(doc);
  size_t body = BodyStart(doc);
  if (body == npos) return hit;
  std::u16string result_mark = u"resultno = \"" + Decimal(result_no) + u"\">";
  size_t m = doc.find(result_mark, body);
  if (m == npos) return hit;
  size_t back = m - body > kRowStepBack ? m - kRowStepBack : body;
  size_t r = doc.find(kRowMark, back);
  // The row's own mark must stand before its result number; a record number too long for the
  // step back would otherwise pick up the next row's mark.
  if (r == npos || r >= m) return hit;
  size_t num = r + kRowMark.size();
  size_t quote = doc.find(u'"', num);
  if (quote == npos) return hit;
  int64_t rec = 0;
  ReadDecimal(doc.substr(num, quote - num), &rec);
  hit.row_found = true;
  hit.record_no = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rec)));
  size_t row_end = doc.find(kRowEnd, m);
  if (row_end == npos) return hit;
  FindFieldInRow(doc, m, row_end, field_no, &hit);
  return hit;
}

FieldHit FindFieldByRecordNo(std::u16string_view doc, int32_t record_no, int16_t field_no) {
  FieldHit hit;
  doc = TerminatedView(doc);
  size_t body = BodyStart(doc);
  if (body == npos) return hit;
  std::u16string row_mark = std::u16string(kRowMark) + Decimal(record_no) + u"\"";
  size_t r = doc.find(row_mark, body);
  if (r == npos) return hit;
  hit.row_found = true;
  hit.record_no = record_no;
  size_t row_end = doc.find(kRowEnd, r);
  if (row_end == npos) return hit;
  FindFieldInRow(doc, r, row_end, field_no, &hit);
  return hit;
}

std::u16string_view FirstFieldValue(std::u16string_view doc, int16_t field_no) {
  doc = TerminatedView(doc);
  size_t body = BodyStart(doc);
  if (body == npos) return {};
  std::u16string mark = FieldMark(field_no);
  size_t f = doc.find(mark, body);
  if (f == npos) return {};
  size_t v = f + mark.size();
  size_t e = doc.find(kFieldEnd, v);
  if (e == npos) return {};
  return doc.substr(v, e - v);
}

namespace {
std::string Hex(char16_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  unsigned v = unit;
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return s;
}
}  // namespace

bool RadicalHex(std::u16string_view value, std::string* out) {
  if (value.size() >= 2) return false;
  *out = value.empty() ? "0" : Hex(value[0]);
  return true;
}

bool ZhuYinHex(std::u16string_view value, std::string* out) {
  constexpr size_t kMaxUnits = 6;
  if (value.size() > kMaxUnits) return false;
  std::string s;
  for (char16_t unit : value) {
    std::string h = Hex(unit);
    s += h;
    if (h.size() < 4) break;  // its terminator is not overwritten by the next cell
  }
  *out = std::move(s);
  return true;
}

int32_t FirstUnitOf(std::u16string_view value) {
  if (value.size() == 1 || value.size() == 2) return value[0];
  return 0;
}

}  // namespace velsearch
