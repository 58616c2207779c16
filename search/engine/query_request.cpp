#include "search/engine/query_request.h"

#include "platform/text.h"

namespace {

// A scanner over the conversions the request texts use, with the C library's rules except where
// they were unsound: only ASCII white space is skipped, numbers that do not fit are a failure
// instead of undefined, and texts longer than their room are refused instead of overrunning it.
class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : text_(text.substr(0, text.find(u'\0'))) {}

  // %[^,]: one or more units other than a comma, at most max_units of them.
  bool UpToComma(size_t max_units, std::u16string* out) {
    size_t end = pos_;
    while (end < text_.size() && text_[end] != u',') ++end;
    if (end == pos_ || end - pos_ > max_units) return false;
    out->assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  // %d into an int64 range check done by the caller.
  bool Integer(int64_t min, int64_t max, int64_t* out) {
    SkipSpace();
    size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == u'+' || text_[p] == u'-')) {
      negative = text_[p] == u'-';
      ++p;
    }
    const size_t digits = p;
    int64_t value = 0;
    bool overflow = false;
    while (p < text_.size() && text_[p] >= u'0' && text_[p] <= u'9') {
      if (!overflow) {
        value = value * 10 + (text_[p] - u'0');
        if (value > (int64_t{1} << 33)) overflow = true;
      }
      ++p;
    }
    if (p == digits) return false;
    if (negative) value = -value;
    if (overflow || value < min || value > max) return false;
    pos_ = p;
    *out = value;
    return true;
  }

  bool Int32(int32_t* out) {
    int64_t v;
    if (!Integer(INT32_MIN, INT32_MAX, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }

  // A 32-bit mask: negative values and values up to 2^32 - 1 wrap as the unsigned type does.
  bool Uint32(uint32_t* out) {
    int64_t v;
    if (!Integer(INT32_MIN, UINT32_MAX, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }

  // %s: skips white space, then one or more units up to the next white space.
  bool Word(size_t max_units, std::u16string* out) {
    SkipSpace();
    size_t end = pos_;
    while (end < text_.size() && !platform::IsAsciiSpace(text_[end])) ++end;
    if (end == pos_ || end - pos_ > max_units) return false;
    out->assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  // %c: exactly one unit, white space included.
  bool Unit(char16_t* out) {
    if (pos_ >= text_.size()) return false;
    *out = text_[pos_++];
    return true;
  }

  // Format text: a blank skips any white space, anything else must match exactly.
  bool Literal(std::u16string_view literal) {
    for (char16_t c : literal) {
      if (c == u' ') {
        SkipSpace();
      } else if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && platform::IsAsciiSpace(text_[pos_])) ++pos_;
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

}  // namespace

QueryStringParse ParseQueryString(std::u16string_view text, QueryRequest* request) {
  QueryStringParse result;
  Scanner scan(text);
  if (!scan.UpToComma(QueryRequest::kMaxText, &request->userid)) return result;
  result.fields = 1;
  int32_t* const ints[] = {&request->type,   &request->db,    &request->table,
                           &request->column, nullptr,         &request->relation,
                           &request->template_no, &request->start, &request->number,
                           &request->scope,  &request->aux};
  for (int32_t* field : ints) {
    if (!scan.Literal(u",")) return result;
    const bool ok = field == nullptr ? scan.Uint32(&request->FieldMask) : scan.Int32(field);
    if (!ok) return result;
    ++result.fields;
  }
  result.complete = true;
  if (!scan.Literal(u",")) return result;
  // The condition may be missing; one that does not fit its room fails the whole request.
  std::u16string condition;
  if (scan.Word(QueryRequest::kMaxText, &condition)) {
    request->condition = std::move(condition);
    ++result.fields;
  } else if (scan.Word(SIZE_MAX, &condition)) {
    result.complete = false;
  }
  return result;
}

int ParseJoinCondition(std::u16string_view text, JoinCondition* join) {
  Scanner scan(text);
  if (!scan.UpToComma(QueryRequest::kMaxText, &join->outer_condition)) return 0;
  int fields = 1;
  int32_t* const ints[] = {&join->outer_key, &join->inner_key, &join->type,  &join->db,
                           &join->table,     &join->column,    &join->scope, &join->aux};
  for (int32_t* field : ints) {
    if (!scan.Literal(u",") || !scan.Int32(field)) return fields;
    ++fields;
  }
  if (!scan.Literal(u",") || !scan.Word(QueryRequest::kMaxText, &join->inner_condition)) {
    return fields;
  }
  return fields + 1;
}

bool ScanPrimaryRow(std::u16string_view text, char16_t* character, int32_t* number) {
  Scanner scan(text);
  return scan.Literal(u"<field no=\"1\">") && scan.Unit(character) &&
         scan.Literal(u"</field><field no=\"2\">") && scan.Int32(number);
}
