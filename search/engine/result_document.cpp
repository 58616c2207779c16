// The result-document writers. The readers of these documents take values out by plain text
// search, so every mark below, blanks included, is part of the contract and written exactly.
#include <cstring>

#include "search/engine/search_engine.h"

namespace {

// 32-bit wrap-around without signed overflow, as the echo and page marks count.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void AppendNumberElement(CVelString* text, std::u16string_view open, int32_t value,
                         std::u16string_view close) {
  text->Append(open);
  text->AppendInt(value);
  text->Append(close);
}

}  // namespace

void CSearchEngine::MapConditionBlanks(std::u16string* condition, BlankMode mode) {
  const char16_t from = mode == kBlanksToIdeographic ? u' ' : kIdeographicSpace;
  const char16_t to = mode == kBlanksToIdeographic ? kIdeographicSpace : u' ';
  for (char16_t& c : *condition) {
    if (c == from) c = to;
  }
}

void CSearchEngine::AppendEcho(const QueryRequest& request, const std::u16string& condition,
                               int32_t count, CVelString* text) {
  text->Assign(u"<?xml version = \"1.0\" encoding = \"UTF-16\"?>");
  text->Append(u"\r\n");
  text->Append(u"<?xml:stylesheet href = \"");
  text->Append(request.stylesheet);
  text->Append(u"\" type = \"text/xsl\" ?> ");
  text->Append(u"<data src = \"");
  text->Append(request.source);
  text->Append(u"\" > ");
  text->Append(u"<request>");
  text->Append(u"<userid>");
  text->Append(request.userid);
  text->Append(u"</userid> ");
  AppendNumberElement(text, u"<type>", request.type, u"</type> ");
  AppendNumberElement(text, u"<db>", request.db, u"</db> ");
  AppendNumberElement(text, u"<table>", request.table, u"</table> ");
  AppendNumberElement(text, u"<column>", request.column, u"</column> ");
  AppendNumberElement(text, u"<relation>", request.relation, u"</relation> ");
  AppendNumberElement(text, u"<start>", request.start, u"</start> ");
  AppendNumberElement(text, u"<startplus>", WrapAdd(request.start, 1), u"</startplus> ");
  AppendNumberElement(text, u"<number>", request.number, u"</number> ");
  AppendNumberElement(text, u"<length>", count, u"</length> ");
  AppendNumberElement(text, u"<scope>", request.scope, u"</scope> ");
  AppendNumberElement(text, u"<aux>", request.aux, u"</aux> ");
  text->Append(u"<condition>");
  text->Append(condition);
  text->Append(u"</condition> ");
}

void CSearchEngine::AppendRow(const QueryRequest& request, int32_t record, int32_t result_number,
                              CVelString* text) {
  text->Append(u"<row no = \"");
  text->AppendInt(record);
  text->Append(u"\" resultno = \"");
  text->AppendInt(result_number);
  text->Append(u"\">");
  // Straight from the table, without a document-sized buffer per row.
  if (const CVdbDatabase* database = m_databaseList.OpenDatabase(request.db)) {
    std::u16string fields;
    database->WriteRowFields(request, record, &fields);
    text->Append(fields);
  }
  text->Append(u"</row>");
}

bool CSearchEngine::WriteDocument(const QueryRequest& request, const CRecordNumberSet& set,
                                  CVelString* text, int32_t package_size) {
  const uint32_t count = static_cast<uint32_t>(set.GetCount());
  const uint32_t start = static_cast<uint32_t>(request.start);
  std::u16string echoed = request.condition;
  MapConditionBlanks(&echoed, kBlanksToIdeographic);
  AppendEcho(request, echoed, set.GetCount(), text);
  text->Append(u"</request><page>");
  if (request.start != 0) text->Append(u"<prev/>");
  if (start + static_cast<uint32_t>(request.number) < count) text->Append(u"<next/>");
  text->Append(u"</page>");
  const bool rows = start < count;
  if (rows) {
    uint32_t n = static_cast<uint32_t>(request.number);
    if (count - start < n) n = count - start;
    for (uint32_t i = 0; i < n; ++i) {
      const bool opens = package_size > 0 && i % static_cast<uint32_t>(package_size) == 0;
      if (opens && i != 0) text->Append(u"</package>");
      if (opens) text->Append(u"<package>");
      const uint32_t at = start + i;
      AppendRow(request, set.GetAt(static_cast<int32_t>(at)), static_cast<int32_t>(at + 1), text);
    }
    if (package_size > 0 && n != 0) text->Append(u"</package>");
  }
  text->Append(u"</data>");
  return rows;
}

bool CSearchEngine::WriteResultDocument(const QueryRequest& request, const CRecordNumberSet& set,
                                        CVelString* text) {
  return WriteDocument(request, set, text, 0);
}

bool CSearchEngine::WritePackagedDocument(const QueryRequest& request,
                                          const CRecordNumberSet& set, CVelString* text,
                                          int32_t package_size) {
  return WriteDocument(request, set, text, package_size < 1 ? 1 : package_size);
}

void CSearchEngine::WriteDocumentHeader(const QueryRequest& request, const CRecordNumberSet& set,
                                        CVelString* text) {
  std::u16string echoed = request.condition;
  MapConditionBlanks(&echoed, kBlanksToIdeographic);
  AppendEcho(request, echoed, set.GetCount(), text);
  text->Append(u"</request>");
}

void CSearchEngine::WriteRows(const QueryRequest& request, const CRecordNumberSet& set,
                              CVelString* text) {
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
  text.Append(u"</data>");
  CopyDocumentOut(text, answer, length);
}

bool CSearchEngine::CopyDocumentOut(const CVelString& text, std::unique_ptr<char16_t[]>* answer,
                                    int32_t* length) {
  answer->reset();
  *length = 0;
  if (text.GetLength() == 0) return false;
  const int32_t units = text.GetLength() + 1;
  std::unique_ptr<char16_t[]> copy(new char16_t[static_cast<size_t>(units)]);
  std::memcpy(copy.get(), text.c_str(), static_cast<size_t>(units) * sizeof(char16_t));
  *answer = std::move(copy);
  *length = units;
  return true;
}
