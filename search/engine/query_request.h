// QueryRequest: one parsed request of the engine, and the parsers of the comma-separated texts
// that carry requests (the query string and the join condition).
#ifndef ETOVASK_SEARCH_ENGINE_QUERY_REQUEST_H_
#define ETOVASK_SEARCH_ENGINE_QUERY_REQUEST_H_

#include <cstdint>
#include <string>
#include <string_view>

struct QueryRequest {
  // The user id and the condition hold at most this many units; a query string with a longer
  // one does not parse.
  static constexpr size_t kMaxText = 1023;

  std::u16string source;      // echoed as the document's src; nothing fills it
  std::u16string stylesheet;  // template folder + "tmpl%d.xsl"; empty for direct requests
  std::u16string condition;
  std::u16string userid;
  int32_t db = 0;
  int32_t table = 0;
  int32_t column = 0;
  int32_t template_no = 0;
  int32_t type = 0;
  uint32_t FieldMask = 0;
  int32_t relation = 0;
  int32_t start = 0;
  int32_t number = 0;
  int32_t scope = 0;
  int32_t aux = 0;
};

struct QueryStringParse {
  int fields = 0;         // fields read, in order, before the first that did not scan
  bool complete = false;  // at least twelve fields and nothing refused
};

// Reads "userid,type,db,table,column,FieldMask,relation,template,start,number,scope,aux,condition"
// into `request` (which the caller starts as all zeros). Decimal fields take leading ASCII white
// space and a sign and must fit an int32; FieldMask also takes 32-bit unsigned values. The
// condition runs to the first ASCII white space and may be missing. The text ends at its first
// NUL unit.
QueryStringParse ParseQueryString(std::u16string_view text, QueryRequest* request);

// The ten fields of a join condition: "outer,outerKey,innerKey,type,db,table,column,scope,aux,inner".
struct JoinCondition {
  std::u16string outer_condition;
  int32_t outer_key = 0;
  int32_t inner_key = 0;
  int32_t type = 0;
  int32_t db = 0;
  int32_t table = 0;
  int32_t column = 0;
  int32_t scope = 0;
  int32_t aux = 0;
  std::u16string inner_condition;
};
// The number of fields read (10 when the whole condition scanned).
int ParseJoinCondition(std::u16string_view text, JoinCondition* join);

// Reads a primary row written as `<field no="1">%c</field><field no="2">%d</field>`; false unless
// both the character and the number scanned.
bool ScanPrimaryRow(std::u16string_view text, char16_t* character, int32_t* number);

#endif  // ETOVASK_SEARCH_ENGINE_QUERY_REQUEST_H_
