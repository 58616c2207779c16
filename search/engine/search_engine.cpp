/*
 * Turns a query string into an answer, either a result document or a blob packed into UTF-16
 * units. ExecuteQuery clears the outputs, RunQueryString parses and validates, and Run chooses by
 * type number which searches to make and which writer receives their hits. The search and read
 * wrappers pass each request to the database its db index names and report false when there is
 * none. Paths that simply return leave the answer null, which differs from the empty document
 * given to an incomplete or invalid query. AnswerBlob tells ExecuteQuery through m_answeredBlob
 * that a blob went out, so that flag describes only the latest query.
 */
#include "search/engine/search_engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/text.h"
#include "search/engine/vdb_table.h"
#include "search/engine/vdb_variant.h"

namespace {

// Request types the executor answers.
enum RequestType : int32_t {
  kItemBlob = 1,
  kHits = 2,
  kRecord = 3,
  kSecondColumn = 4,
  kSingleHitBlob = 6,
  // 100 and 101 take the same paths through Run as 2 and 3.
  kHitsAgain = 100,
  kRecordAgain = 101,
  kPageDocument = 102,
  kJoin = 200,
  kTwoLevelPage = 300,
  kTwoLevelPageByRecord = 301,
  kTextLength8 = 302,
  kPackagedHits = 502,
  kPackagedSecondColumn = 504,
  kFieldBlob = 10000,
  kSingleHitFieldBlob = 20000,
};

// The aux value an outer join request must carry; RunJoin answers any other with the empty
// document.
constexpr int32_t kJoinAux = 2;
// Serves as the row count of a second-level page, the step its offset is rounded to and the reach
// of the next-page test, so all three stay in agreement.
constexpr int32_t kSecondaryPage = 10;

}  // namespace

CSearchEngine::CSearchEngine() = default;
CSearchEngine::~CSearchEngine() = default;

int CSearchEngine::SingleBitIndex(uint32_t value) {
  for (int i = 0; i < 32; ++i) {
    // 8 gives 3, while 0 and a two-bit value such as 12 match no shift and fall through to -1. The
    // unsigned one keeps the shift by 31 well defined.
    if (value == (uint32_t{1} << i)) return i;
  }
  return -1;
}

CVdbDatabase* CSearchEngine::DatabaseFor(const QueryRequest& request) {
  return m_databaseList.OpenDatabase(request.db);
}

bool CSearchEngine::IsValidRequest(const QueryRequest& request) {
  // The index is checked before the lookup because it may come straight from a query string.
  if (request.db < 0 || request.db >= m_databaseList.Count()) return false;
  const CVdbDatabase* database = DatabaseFor(request);
  return database != nullptr && database->IsValidRequest(request);
}

bool CSearchEngine::Search(const QueryRequest& request, CRecordNumberSet* set) {
  CVdbDatabase* database = DatabaseFor(request);
  return database != nullptr && database->Search(request, set);
}

bool CSearchEngine::RangeSearch(const QueryRequest& request, CRecordNumberSet* set) {
  CVdbDatabase* database = DatabaseFor(request);
  return database != nullptr && database->RangeSearch(request, set);
}

bool CSearchEngine::WriteRowFields(const QueryRequest& request, int32_t record,
                                   CVelString* text) {
  // Emptied before the lookup, so a missing database cannot leave the previous record's fields
  // behind.
  text->Empty();
  CVdbDatabase* database = DatabaseFor(request);
  if (database == nullptr) return false;
  std::u16string fields;
  const bool ok = database->WriteRowFields(request, record, &fields);
  // Assigned whether or not the write succeeded; RunTwoLevelPage ignores the result and judges the
  // row by this text alone.
  text->Assign(fields);
  return ok;
}

bool CSearchEngine::ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) {
  out->clear();
  CVdbDatabase* database = DatabaseFor(request);
  return database != nullptr && database->ReadBlob(request, out);
}

bool CSearchEngine::KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) {
  CVdbDatabase* database = DatabaseFor(request);
  return database != nullptr && database->KeepTextLength8(request, set);
}

bool CSearchEngine::ExecuteQuery(std::u16string_view query, std::unique_ptr<char16_t[]>* answer,
                                 int32_t* length, Answer* kind) {
  // Cleared up front because several cases in Run return without touching the outputs.
  answer->reset();
  *length = 0;
  m_answeredBlob = false;
  if (kind != nullptr) *kind = Answer::kNone;
  // On its own, a query is a light request: a failed read fails it, and no system call is made
  // to look at the files (the roads' requests do that around their calls).
  CDatabaseList::Request request(&m_databaseList, CDatabaseList::Checks::kReadsOnly);
  const bool ok = RunQueryString(query, answer, length);
  // Asked only after the query has run, so an answer built on a failed read is discarded even when
  // RunQueryString returned true. The kind is still kNone here.
  if (!request.End()) {
    answer->reset();
    *length = 0;
    return false;
  }
  if (kind != nullptr && *answer) *kind = m_answeredBlob ? Answer::kBlob : Answer::kDocument;
  return ok;
}

bool CSearchEngine::RunQueryString(std::u16string_view query,
                                   std::unique_ptr<char16_t[]>* answer, int32_t* length) {
  try {
    QueryRequest request;
    const QueryStringParse parsed = ParseQueryString(query, &request);
    // Returns before the blank mapping and the stylesheet assignment, so this empty document is
    // written from the request as the parser left it.
    if (!parsed.complete) {
      WriteEmptyDocument(request, answer, length);
      return true;
    }
    // Mapped before validation and Run, so the searches, and the join parts later cut from this
    // text, work on the mapped condition.
    MapConditionBlanks(&request.condition, kIdeographicToBlanks);
    // Template number 7 names tmpl7.xsl in the template folder. It is set before validation so
    // that the empty document for an invalid request has it too.
    request.stylesheet = m_databaseList.TemplateFolder() + u"tmpl" +
                         platform::Decimal(request.template_no).text() + u".xsl";
    if (!IsValidRequest(request)) {
      WriteEmptyDocument(request, answer, length);
      return true;
    }
    Run(request, answer, length);
    return true;
  } catch (const std::bad_alloc&) {
    answer->reset();
    *length = 0;
    return false;
  } catch (const std::length_error&) {
    // A text too long for any buffer: as much a memory failure as a refused allocation.
    answer->reset();
    *length = 0;
    return false;
  }
}

void CSearchEngine::AnswerDocument(const CVelString& text, std::unique_ptr<char16_t[]>* answer,
                                   int32_t* length) {
  // The copy's result is not needed: an empty text leaves the outputs as ExecuteQuery cleared
  // them.
  CopyDocumentOut(text, answer, length);
}

void CSearchEngine::AnswerBlob(const QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                               int32_t* length) {
  std::vector<uint8_t> blob;
  // A blob of no bytes counts as no blob, and the query ends without an answer.
  if (!ReadBlob(request, &blob) || blob.empty()) return;
  // n bytes go out as (n + 3) / 2 units: the bytes, then at least one zero unit's worth.
  const uint64_t units = (uint64_t{blob.size()} + 3) / 2;
  // The length goes out as an int32_t, so a larger unit count could not be reported.
  if (units > static_cast<uint64_t>(INT32_MAX)) return;
  // The parentheses zero the array, which supplies the padding. Five bytes take (5 + 3) / 2 = 4
  // units, leaving three zero bytes; four bytes take 3 units, leaving two.
  std::unique_ptr<char16_t[]> out(new char16_t[units]());
  std::memcpy(out.get(), blob.data(), blob.size());
  *answer = std::move(out);
  *length = static_cast<int32_t>(units);
  m_answeredBlob = true;
}

void CSearchEngine::SecondColumnHits(const QueryRequest& request, CRecordNumberSet* hits) {
  Search(request, hits);
  // The copy keeps the first search's database, table and relation; only column and condition
  // change.
  QueryRequest second = request;
  second.column = request.scope;
  // Conditions are text, so the number in aux is searched for in decimal form.
  second.condition = platform::Decimal(request.aux).text();
  CRecordNumberSet second_hits;
  Search(second, &second_hits);
  hits->Intersect(second_hits);
}

void CSearchEngine::Run(QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                        int32_t* length) {
  CRecordNumberSet hits;
  CVelString text;
  switch (request.type) {
    case kItemBlob:
      request.column = -1;
      AnswerBlob(request, answer, length);
      return;
    case kHits:
    case kHitsAgain:
      Search(request, &hits);
      break;
    case kRecord:
    case kRecordAgain:
      // Here start is a record number, and that record becomes the only hit. It must then go back
      // to 0: left at 57, say, it would point the writer past a set of one.
      hits.Push(request.start);
      request.start = 0;
      break;
    case kSecondColumn:
      SecondColumnHits(request, &hits);
      break;
    case kSingleHitBlob:
      Search(request, &hits);
      // No hit or several hits give no answer at all, not an empty document.
      if (hits.GetCount() != 1) return;
      request.column = 0;
      // ReadBlob takes its record from start, so the hit's number moves there once the search is
      // done.
      request.start = hits.GetAt(0);
      AnswerBlob(request, answer, length);
      return;
    case kPageDocument:
      RunPageDocument(request, answer, length);
      return;
    case kJoin:
      RunJoin(request, answer, length);
      return;
    case kTwoLevelPage:
    case kTwoLevelPageByRecord:
      RunTwoLevelPage(request, answer, length);
      return;
    case kTextLength8:
      Search(request, &hits);
      KeepTextLength8(request, &hits);
      break;
    case kPackagedHits:
      Search(request, &hits);
      WritePackagedDocument(request, hits, &text, 3);
      AnswerDocument(text, answer, length);
      return;
    case kPackagedSecondColumn:
      SecondColumnHits(request, &hits);
      WritePackagedDocument(request, hits, &text, 5);
      AnswerDocument(text, answer, length);
      return;
    case kFieldBlob: {
      // The mask must name exactly one column: 8 selects column 3, while 0 or several bits give no
      // answer.
      const int column = SingleBitIndex(request.FieldMask);
      if (column < 0) return;
      request.column = column;
      AnswerBlob(request, answer, length);
      return;
    }
    case kSingleHitFieldBlob: {
      Search(request, &hits);
      if (hits.GetCount() != 1) return;
      const int column = SingleBitIndex(request.FieldMask);
      if (column < 0) return;
      // Replaced only after the search, which needs the query's own column.
      request.column = column;
      request.start = hits.GetAt(0);
      AnswerBlob(request, answer, length);
      return;
    }
    // An unlisted type gets no answer, yet ExecuteQuery still reports success unless a read
    // failed.
    default:
      return;
  }
  WriteResultDocument(request, hits, &text);
  AnswerDocument(text, answer, length);
}

void CSearchEngine::RunPageDocument(const QueryRequest& received,
                                    std::unique_ptr<char16_t[]>* answer, int32_t* length) {
  // The request's own column, condition and FieldMask serve only the echo and section 1.
  QueryRequest request = received;
  // The received start is a value to look for, not a row offset. It is the condition of both
  // searches, first in column 4 for section 2, then in column 0 for section 1.
  request.condition = platform::Decimal(received.start).text();
  request.relation = 0;
  request.column = 4;
  CRecordNumberSet section2;
  Search(request, &section2);

  CVelString text;
  // Written from the request as received, so the echo shows none of the changes made for the
  // searches; section 2 supplies the count.
  WriteDocumentHeader(received, section2, &text);
  text.Append(u"<section1>");

  request.column = 0;
  CRecordNumberSet section1;
  Search(request, &section1);
  CVelString rows;
  // Section 1 gets its row only when the column 0 search finds exactly one record and section 2 is
  // not empty. Otherwise its tags stay with nothing between them.
  if (section1.GetCount() == 1 && section2.GetCount() != 0) {
    // Start still holds the searched value and must be 0 before it serves as a row offset.
    request.start = 0;
    request.FieldMask = 4;
    request.column = received.column;
    request.condition = received.condition;
    WriteRows(request, section1, &rows);
    text.Append(rows);
  }
  text.Append(u"</section1><section2>");

  request.start = 0;
  request.number = 100;
  // 11 is 8 + 2 + 1, so bits 0, 1 and 3 are set.
  request.FieldMask = 11;
  WriteRows(request, section2, &rows);
  text.Append(rows);
  text.Append(u"</section2></data>");
  AnswerDocument(text, answer, length);
}

void CSearchEngine::JoinByKey(const QueryRequest& outer, const QueryRequest& inner,
                              CRecordNumberSet* outer_set, const CRecordNumberSet& inner_set) {
  // A record whose key cannot be read as a number has no key to match: it leaves the join.
  auto read_keys = [this](const QueryRequest& request, const CRecordNumberSet& set) {
    std::vector<std::pair<uint16_t, int32_t>> keyed;
    CVdbDatabase* database = DatabaseFor(request);
    const CVdbTable* table = database == nullptr ? nullptr : database->Table(request.table);
    // Without a table there are no keys, and the join ends with an empty outer set.
    if (table == nullptr) return keyed;
    keyed.reserve(static_cast<size_t>(set.GetCount()));
    VdbVariant value;
    for (int32_t i = 0; i < set.GetCount(); ++i) {
      const int32_t record = set.GetAt(i);
      if (!table->ReadField(record, request.aux, &value)) continue;
      if (value.type != VdbVariant::kI2 && value.type != VdbVariant::kI4) continue;
      // Only the low 16 bits count, so 65537 and 1 share the key 1, and -1 becomes 65535.
      keyed.emplace_back(static_cast<uint16_t>(value.number), record);
    }
    // The merge below needs both lists in ascending key order; the stable sort keeps records with
    // equal keys in the order of their set.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return keyed;
  };
  const auto outer_keys = read_keys(outer, *outer_set);
  const auto inner_keys = read_keys(inner, inner_set);

  // The outer records are already copied into outer_keys, so the set can be emptied and refilled.
  outer_set->Clear();
  size_t j = 0;
  // A match does not advance j, so outer records sharing a key all match, and repeated inner keys
  // add nothing. Outer keys 1, 3, 3, 7 against inner 3, 3, 9 keep both records with key 3, once
  // each.
  for (const auto& [key, record] : outer_keys) {
    while (j < inner_keys.size() && inner_keys[j].first < key) ++j;
    if (j < inner_keys.size() && inner_keys[j].first == key) outer_set->Push(record);
  }
}

void CSearchEngine::RunJoin(QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                            int32_t* length) {
  JoinCondition join;
  // The ten members of join are all used below; any other result ends the query without an answer.
  if (ParseJoinCondition(request.condition, &join) != 10) return;
  request.condition = join.outer_condition;

  QueryRequest inner = request;
  inner.type = join.type;
  inner.db = join.db;
  inner.table = join.table;
  inner.column = join.column;
  inner.scope = join.scope;
  inner.aux = join.aux;
  inner.condition = join.inner_condition;
  // RunQueryString validated only the outer request. The inner database, table and column come
  // from the condition text and need their own check, and the type must be the one
  // SecondColumnHits implements.
  if (!IsValidRequest(inner) || inner.type != kSecondColumn) {
    WriteEmptyDocument(request, answer, length);
    return;
  }
  CRecordNumberSet inner_set;
  SecondColumnHits(inner, &inner_set);

  if (request.aux != kJoinAux) {
    WriteEmptyDocument(request, answer, length);
    return;
  }
  CRecordNumberSet outer_set;
  Search(request, &outer_set);

  // Until here aux held the join marker in the outer request and a searched value in the inner
  // one. JoinByKey reads it as the key column, so it may change only after the searches and the
  // marker test.
  request.aux = join.outer_key;
  inner.aux = join.inner_key;
  JoinByKey(request, inner, &outer_set, inner_set);

  CVelString text;
  WriteResultDocument(request, outer_set, &text);
  AnswerDocument(text, answer, length);
}

void CSearchEngine::RunTwoLevelPage(QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                                    int32_t* length) {
  CRecordNumberSet primary;
  if (request.type == kTwoLevelPage) {
    Search(request, &primary);
  } else {
    // The condition is itself the record number, giving a single primary hit, so only start 0
    // passes the test below.
    primary.Push(platform::AtoI(request.condition));
  }
  const uint32_t primary_count = static_cast<uint32_t>(primary.GetCount());
  // The unsigned comparison also turns away a negative start, since -1 becomes 4294967295.
  if (static_cast<uint32_t>(request.start) >= primary_count) {
    WriteEmptyDocument(request, answer, length);
    return;
  }
  const int32_t record = primary.GetAt(request.start);

  // The primary row names the secondary search: its one-character field 1 followed by its
  // numeric field 2. A row that does not read that way has no secondary hits.
  CVelString fields;
  WriteRowFields(request, record, &fields);
  QueryRequest secondary = request;
  // The query's scope and aux name the table and column of the second search.
  secondary.table = request.scope;
  secondary.column = request.aux;
  secondary.FieldMask = 5;
  secondary.relation = 0;
  secondary.number = kSecondaryPage;
  CRecordNumberSet secondary_set;
  char16_t character = 0;
  int32_t number = 0;
  if (ScanPrimaryRow(fields.view(), &character, &number)) {
    // A row read as A and 12 searches for A12.
    secondary.condition = std::u16string(1, character) + platform::Decimal(number).text();
    Search(secondary, &secondary_set);
  } else {
    secondary.condition.clear();
  }

  const int32_t count = secondary_set.GetCount();
  int32_t t = request.number;
  // As unsigned, a negative number exceeds any count, so -1 asks for the last page just as an
  // offset past the end does.
  if (static_cast<uint32_t>(t) > static_cast<uint32_t>(count)) {
    const int32_t tail = count % kSecondaryPage;
    // With 23 hits both types go to offset 20. With 20 hits the tail is 0: kTwoLevelPage goes to
    // 20, a page without second-level rows, while the by-record type goes to 10.
    if (request.type == kTwoLevelPage || tail != 0) {
      t = count - tail;
    } else {
      // The last full page; with no secondary hits at all, the first (empty) page.
      t = count == 0 ? 0 : count - kSecondaryPage;
    }
  }
  request.number = t;

  CVelString first;
  // The primary row appears only on the first page of its secondary hits, numbered from 1.
  if (t == 0) AppendRow(request, record, request.start + 1, &first);
  CVelString second;
  if (static_cast<uint32_t>(t) < static_cast<uint32_t>(count)) {
    secondary.start = t;
    WriteRows(secondary, secondary_set, &second);
  }
  // Scope has already given the secondary table, so it can now carry the secondary hit count into
  // the header.
  request.scope = count;

  CVelString text;
  WriteDocumentHeader(request, primary, &text);
  text.Append(u"<page>");
  // Only the first primary row at offset 0 has nothing before it.
  if (request.start != 0 || t != 0) text.Append(u"<prev/>");
  // There is more when another primary row follows or secondary hits lie beyond this page. With 23
  // hits on the last primary row, offset 10 gives 20 < 23 and a next mark; offset 20 gives 30 and
  // none.
  if (static_cast<uint32_t>(request.start) + 1 < primary_count ||
      static_cast<uint32_t>(t) + kSecondaryPage < static_cast<uint32_t>(count)) {
    text.Append(u"<next/>");
  }
  text.Append(u"</page><section1>");
  text.Append(first);
  text.Append(u"</section1><section2>");
  text.Append(second);
  text.Append(u"</section2></data>");
  AnswerDocument(text, answer, length);
}
