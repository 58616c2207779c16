// The result-document writers. The readers of these documents take values out by plain text
// search, so every mark below, blanks included, is part of the contract and written exactly.
#include <cstring>
#include <string_view>

#include "search/engine/search_engine.h"

// The marks are views, so that their lengths are known where they are written.
using namespace std::string_view_literals;

namespace {

// 32-bit wrap-around without signed overflow, as the echo and page marks count.
int32_t WrapAdd(int32_t a, int32_t b) {
  // Adding as unsigned makes the sum defined for every input: 2147483647 + 1 comes out as
  // -2147483648 instead of overflowing a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void AppendNumberElement(CVelString* text, std::u16string_view open, int32_t value,
                         std::u16string_view close) {
  text->Append(open);
  text->AppendInt(value);
  text->Append(close);
}

}  // namespace

// Swaps one unit for one unit in place, so the condition keeps its length. Callers pass a copy,
// which leaves the request's own condition unchanged.
void CSearchEngine::MapConditionBlanks(std::u16string* condition, BlankMode mode) {
  const char16_t from = mode == kBlanksToIdeographic ? u' ' : kIdeographicSpace;
  const char16_t to = mode == kBlanksToIdeographic ? kIdeographicSpace : u' ';
  for (char16_t& c : *condition) {
    if (c == from) c = to;
  }
}

// Must be the first writer on `text`, since its Assign drops whatever was there. It leaves both
// `<data>` and `<request>` open: the caller closes the request, and `</data>` comes after the last
// row. `condition` is expected with its blanks already mapped.
void CSearchEngine::AppendEcho(const QueryRequest& request, const std::u16string& condition,
                               int32_t count, CVelString* text) {
  text->Assign(u"<?xml version = \"1.0\" encoding = \"UTF-16\"?>"sv);
  text->Append(u"\r\n"sv);
  text->Append(u"<?xml:stylesheet href = \""sv);
  text->Append(request.stylesheet);
  text->Append(u"\" type = \"text/xsl\" ?> "sv);
  text->Append(u"<data src = \""sv);
  text->Append(request.source);
  text->Append(u"\" > "sv);
  text->Append(u"<request>"sv);
  text->Append(u"<userid>"sv);
  text->Append(request.userid);
  text->Append(u"</userid> "sv);
  AppendNumberElement(text, u"<type>"sv, request.type, u"</type> "sv);
  AppendNumberElement(text, u"<db>"sv, request.db, u"</db> "sv);
  AppendNumberElement(text, u"<table>"sv, request.table, u"</table> "sv);
  AppendNumberElement(text, u"<column>"sv, request.column, u"</column> "sv);
  AppendNumberElement(text, u"<relation>"sv, request.relation, u"</relation> "sv);
  AppendNumberElement(text, u"<start>"sv, request.start, u"</start> "sv);
  // `start` counts from 0 and this mark from 1, so it equals the resultno of the page's first row.
  AppendNumberElement(text, u"<startplus>"sv, WrapAdd(request.start, 1), u"</startplus> "sv);
  AppendNumberElement(text, u"<number>"sv, request.number, u"</number> "sv);
  // The size of the whole result set, not the number of rows on this page.
  AppendNumberElement(text, u"<length>"sv, count, u"</length> "sv);
  AppendNumberElement(text, u"<scope>"sv, request.scope, u"</scope> "sv);
  AppendNumberElement(text, u"<aux>"sv, request.aux, u"</aux> "sv);
  text->Append(u"<condition>"sv);
  text->Append(condition);
  text->Append(u"</condition> "sv);
}

void CSearchEngine::AppendRow(const QueryRequest& request, int32_t record, int32_t result_number,
                              CVelString* text) {
  text->Append(u"<row no = \""sv);
  text->AppendInt(record);
  text->Append(u"\" resultno = \""sv);
  text->AppendInt(result_number);
  text->Append(u"\">"sv);
  // Straight from the table into the document.
  if (const CVdbDatabase* database = m_databaseList.OpenDatabase(request.db)) {
    // When the database does not open, the row is still written, only without fields, so the
    // result numbers stay consecutive.
    database->AppendRowFields(request, record, text);
  }
  text->Append(u"</row>"sv);
}

// Writes a whole document whatever the page holds; the result only tells whether `start` lies
// inside the set. A `package_size` of 0 writes the rows without package marks.
bool CSearchEngine::WriteDocument(const QueryRequest& request, const CRecordNumberSet& set,
                                  CVelString* text, int32_t package_size) {
  const uint32_t count = static_cast<uint32_t>(set.GetCount());
  // As unsigned, a negative start becomes a huge one, so the single test `start < count` also
  // keeps it from indexing the set.
  const uint32_t start = static_cast<uint32_t>(request.start);
  std::u16string echoed = request.condition;
  MapConditionBlanks(&echoed, kBlanksToIdeographic);
  AppendEcho(request, echoed, set.GetCount(), text);
  text->Append(u"</request><page>"sv);
  if (request.start != 0) text->Append(u"<prev/>"sv);
  // With 25 hits and 10 per page, start 10 gives 20 < 25 and a next mark; start 20 gives 30 and
  // none.
  if (start + static_cast<uint32_t>(request.number) < count) text->Append(u"<next/>"sv);
  text->Append(u"</page>"sv);
  const bool rows = start < count;
  if (rows) {
    uint32_t n = static_cast<uint32_t>(request.number);
    // Cuts the last page to what is left: 25 hits from start 20 leave 5 rows. The subtraction
    // cannot wrap, because start < count here.
    if (count - start < n) n = count - start;
    for (uint32_t i = 0; i < n; ++i) {
      // Counted from the page's first row, not the set's. Five rows in packages of 2 open one at i
      // = 0, 2 and 4. The size is tested first, so the remainder is never taken by 0.
      const bool opens = package_size > 0 && i % static_cast<uint32_t>(package_size) == 0;
      if (opens && i != 0) text->Append(u"</package>"sv);
      if (opens) text->Append(u"<package>"sv);
      const uint32_t at = start + i;
      AppendRow(request, set.GetAt(static_cast<int32_t>(at)), static_cast<int32_t>(at + 1), text);
    }
    // The loop closes a package only when the next one opens, so the last is closed here; with no
    // rows none was opened.
    if (package_size > 0 && n != 0) text->Append(u"</package>"sv);
  }
  text->Append(u"</data>"sv);
  return rows;
}

bool CSearchEngine::WriteResultDocument(const QueryRequest& request, const CRecordNumberSet& set,
                                        CVelString* text) {
  return WriteDocument(request, set, text, 0);
}

bool CSearchEngine::WritePackagedDocument(const QueryRequest& request,
                                          const CRecordNumberSet& set, CVelString* text,
                                          int32_t package_size) {
  // A size below 1 becomes 1, since 0 would switch the packages off in WriteDocument.
  return WriteDocument(request, set, text, package_size < 1 ? 1 : package_size);
}

// Leaves `<data>` open, so that rows can follow before the caller adds `</data>`.
void CSearchEngine::WriteDocumentHeader(const QueryRequest& request, const CRecordNumberSet& set,
                                        CVelString* text) {
  std::u16string echoed = request.condition;
  MapConditionBlanks(&echoed, kBlanksToIdeographic);
  AppendEcho(request, echoed, set.GetCount(), text);
  text->Append(u"</request>"sv);
}

void CSearchEngine::WriteRows(const QueryRequest& request, const CRecordNumberSet& set,
                              CVelString* text) {
  // Rows need a text of their own: one that already held the header would lose it here.
  text->Empty();
  const uint32_t count = static_cast<uint32_t>(set.GetCount());
  const uint32_t start = static_cast<uint32_t>(request.start);
  if (start >= count) return;
  uint32_t n = static_cast<uint32_t>(request.number);
  if (count - start < n) n = count - start;
  for (uint32_t i = start; i < start + n; ++i) {
    AppendRow(request, set.GetAt(static_cast<int32_t>(i)), static_cast<int32_t>(i + 1), text);
  }
}

void CSearchEngine::WriteEmptyDocument(const QueryRequest& request,
                                       std::unique_ptr<char16_t[]>* answer, int32_t* length) {
  CVelString text;
  WriteDocumentHeader(request, CRecordNumberSet(), &text);
  text.Append(u"</data>"sv);
  CopyDocumentOut(text, answer, length);
}

// On an empty text the answer is null and the length 0, whatever they held before.
bool CSearchEngine::CopyDocumentOut(const CVelString& text, std::unique_ptr<char16_t[]>* answer,
                                    int32_t* length) {
  answer->reset();
  *length = 0;
  if (text.GetLength() == 0) return false;
  // The terminating zero is copied and counted too: a document of 10 units gives a length of 11.
  const int32_t units = text.GetLength() + 1;
  std::unique_ptr<char16_t[]> copy(new char16_t[static_cast<size_t>(units)]);
  std::memcpy(copy.get(), text.c_str(), static_cast<size_t>(units) * sizeof(char16_t));
  *answer = std::move(copy);
  *length = units;
  return true;
}
