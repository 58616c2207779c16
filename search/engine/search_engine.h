// CSearchEngine: the local search engine, one per process. It holds the database configuration
// and the open databases, runs query strings (ExecuteQuery) and offers the search, writing and
// blob operations that the local road also calls directly with requests it fills itself.
//
// Answers are result documents (UTF-16, no byte-order mark, CRLF only after the declaration) or
// blobs. Nothing here reports to the user: callers see an answer or its absence. Running out of
// memory is the one failure a caller sees: ExecuteQuery returns false, and the other operations
// throw std::bad_alloc.
#ifndef ETOVASK_SEARCH_ENGINE_SEARCH_ENGINE_H_
#define ETOVASK_SEARCH_ENGINE_SEARCH_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/database_list.h"
#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vel_string.h"

class CSearchEngine {
 public:
  enum BlankMode { kBlanksToIdeographic, kIdeographicToBlanks };
  static constexpr char16_t kIdeographicSpace = 0x3000;

  CSearchEngine();
  virtual ~CSearchEngine();
  CSearchEngine(const CSearchEngine&) = delete;
  CSearchEngine& operator=(const CSearchEngine&) = delete;

  // Reads config.ini and opens the hard-disk databases; opens a data-disc database on demand.
  bool LoadConfig(const std::string& config_path);
  bool OpenDiscDatabase(int index);
  CDatabaseList& Databases() { return m_databaseList; }
  const CDatabaseList& Databases() const { return m_databaseList; }

  // What an answer of ExecuteQuery holds.
  enum class Answer { kNone, kDocument, kBlob };

  // Runs one query string. `answer` receives a document (its length in units counts the NUL)
  // or a blob of n bytes as (n + 3) / 2 units holding the bytes then zero bytes; both stay
  // null / 0 when the request has no answer. `kind`, when given, says which of these it is: a
  // request for a blob may well be answered with a document (the empty one, when it is not
  // valid). False (and no answer) when memory ran out or a read of a database file failed;
  // inside a request of the caller's (CDatabaseList::Request, as the local road makes one per
  // call) also when that request may not answer: a file it read changed meanwhile, or a
  // hard-disk database it needed is not open.
  bool ExecuteQuery(std::u16string_view query, std::unique_ptr<char16_t[]>* answer,
                    int32_t* length, Answer* kind = nullptr);

  // Each of these goes to the request's database and table; a database that is not open finds
  // nothing, writes nothing and reads nothing.
  bool Search(const QueryRequest& request, CRecordNumberSet* set);
  bool RangeSearch(const QueryRequest& request, CRecordNumberSet* set);
  // Replaces `text` with the record's fields that FieldMask selects.
  bool WriteRowFields(const QueryRequest& request, int32_t record, CVelString* text);
  // Column -1 reads item `start` of the table's item list. False (and `out` empty) for none.
  bool ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out);
  bool KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set);
  bool IsValidRequest(const QueryRequest& request);

  // Document writers; each replaces what `text` held.
  // True when start was below the number of hits.
  bool WriteResultDocument(const QueryRequest& request, const CRecordNumberSet& set,
                           CVelString* text);
  bool WritePackagedDocument(const QueryRequest& request, const CRecordNumberSet& set,
                             CVelString* text, int32_t package_size);
  // The declaration, stylesheet and request echo up to "</request>"; the set gives the length.
  void WriteDocumentHeader(const QueryRequest& request, const CRecordNumberSet& set,
                           CVelString* text);
  // Only the rows that start and number choose. The caller sees to it that start is not above
  // the number of hits.
  void WriteRows(const QueryRequest& request, const CRecordNumberSet& set, CVelString* text);
  void WriteEmptyDocument(const QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                          int32_t* length);
  // The text and a NUL as a new array; an empty text hands out nothing and gives false.
  static bool CopyDocumentOut(const CVelString& text, std::unique_ptr<char16_t[]>* answer,
                              int32_t* length);
  static void MapConditionBlanks(std::u16string* condition, BlankMode mode);

  // i for a value of exactly 1 << i, else -1.
  static int SingleBitIndex(uint32_t value);

  // Keeps the outer hits whose key (low 16 bits of the outer key column, request aux) equals the
  // key of some inner hit (inner key column, inner aux), in key order. A hit whose key cannot be
  // read as a number is dropped.
  void JoinByKey(const QueryRequest& outer, const QueryRequest& inner,
                 CRecordNumberSet* outer_set, const CRecordNumberSet& inner_set);

 private:
  CVdbDatabase* DatabaseFor(const QueryRequest& request);
  // Appends one row element with its fields.
  void AppendRow(const QueryRequest& request, int32_t record, int32_t result_number,
                 CVelString* text);
  // Parts up to and including the condition's echo (the condition already mapped).
  void AppendEcho(const QueryRequest& request, const std::u16string& condition, int32_t count,
                  CVelString* text);
  bool WriteDocument(const QueryRequest& request, const CRecordNumberSet& set, CVelString* text,
                     int32_t package_size);

  bool RunQueryString(std::u16string_view query, std::unique_ptr<char16_t[]>* answer,
                      int32_t* length);
  void Run(QueryRequest& request, std::unique_ptr<char16_t[]>* answer, int32_t* length);
  void AnswerBlob(const QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                  int32_t* length);
  void AnswerDocument(const CVelString& text, std::unique_ptr<char16_t[]>* answer,
                      int32_t* length);
  // Hits of the request narrowed to those whose `scope` column holds `aux`.
  void SecondColumnHits(const QueryRequest& request, CRecordNumberSet* hits);
  void RunPageDocument(const QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                       int32_t* length);
  void RunJoin(QueryRequest& request, std::unique_ptr<char16_t[]>* answer, int32_t* length);
  void RunTwoLevelPage(QueryRequest& request, std::unique_ptr<char16_t[]>* answer,
                       int32_t* length);

  CDatabaseList m_databaseList;
  bool m_answeredBlob = false;  // the current ExecuteQuery handed out a blob
};

#endif  // ETOVASK_SEARCH_ENGINE_SEARCH_ENGINE_H_
