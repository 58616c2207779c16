// Hand-written result documents in the writer's exact form, for tests of the readers.
#ifndef ETOVASK_TESTS_SEARCH_DOC_BUILDER_H_
#define ETOVASK_TESTS_SEARCH_DOC_BUILDER_H_

#include <string>
#include <utility>
#include <vector>

namespace velsearch_test {

struct Row {
  long long record_no;
  long long result_no;
  std::vector<std::pair<int, std::u16string>> fields;
};

// The digits and the minus sign are ASCII, so widening each char by itself gives the matching
// UTF-16 unit.
inline std::u16string Num(long long v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// Nothing is escaped or checked: length, number, condition and field values go in verbatim, so a
// caller can plant a malformed count or whole markup. The length isn't worked out from the rows;
// it stays 0 unless passed.
inline std::u16string MakeDoc(const std::vector<Row>& rows, std::u16string length = u"0",
                              std::u16string number = u"3", std::u16string condition = u"x") {
  std::u16string d = u"<?xml version = \"1.0\" encoding = \"UTF-16\"?>\r\n";
  d += u"<?xml:stylesheet href = \"\" type = \"text/xsl\" ?> <data src = \"\" > <request>";
  d += u"<userid>1</userid> <type>0</type> <db>0</db> <table>0</table> <column>15</column> ";
  d += u"<relation>0</relation> <start>0</start> <startplus>1</startplus> ";
  d += u"<number>" + number + u"</number> <length>" + length + u"</length> ";
  d += u"<scope>0</scope> <aux>0</aux> <condition>" + condition + u"</condition> ";
  d += u"</request><page></page>";
  for (const Row& r : rows) {
    d += u"<row no = \"" + Num(r.record_no) + u"\" resultno = \"" + Num(r.result_no) + u"\">";
    // The pair {16, u"ma3"} becomes <field no="16">ma3</field>. An empty value still writes its
    // opening and closing tags.
    for (const auto& [no, value] : r.fields) d += u"<field no=\"" + Num(no) + u"\">" + value + u"</field>";
    d += u"</row>";
  }
  d += u"</data>";
  return d;
}

}  // namespace velsearch_test

#endif  // ETOVASK_TESTS_SEARCH_DOC_BUILDER_H_
