#include "search/local_road.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/spare_room.h"
#include "platform/text.h"
#include "search/engine/database_config.h"
#include "search/engine/search_engine.h"
#include "search/engine/vdb_table.h"
#include "search/local_query.h"

namespace velsearch {
namespace {

// Column of each dictionary field that the searches look in (field number − 1).
constexpr int32_t kCodeColumn = 1;
constexpr int32_t kMainlandRadicalColumn = 5;
constexpr int32_t kMainlandResidualColumn = 6;
constexpr int32_t kRadicalColumn = 8;
constexpr int32_t kResidualColumn = 9;

constexpr int32_t kVariantTable = 1;
constexpr int32_t kPageTable = 0;
constexpr int32_t kEntryTable = 1;

// The most room (64 KiB) the document buffer keeps from one request to the next.
constexpr int32_t kKeptDocumentUnits = 32 * 1024;
// More rows than a few pages: a document of this many rows or more may take megabytes.
constexpr uint32_t kRowsOfASmallDocument = 256;

// The rows WriteResultDocument writes of `set` (start and number taken as unsigned, as it
// takes them).
uint32_t RowsWritten(const QueryRequest& request, const CRecordNumberSet& set) {
  const uint32_t count = static_cast<uint32_t>(set.GetCount());
  const uint32_t start = static_cast<uint32_t>(request.start);
  if (start >= count) return 0;
  return std::min(static_cast<uint32_t>(request.number), count - start);
}

QueryRequest DictionaryRequest(int32_t start, int32_t length) {
  QueryRequest r;
  r.db = kDictionaryDb;
  r.table = 0;
  r.FieldMask = kRowFields;
  r.start = start;
  r.number = length;
  return r;
}

std::u16string Decimal(int32_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

LocalRoad::LocalRoad() : engine_(std::make_unique<CSearchEngine>()) {}
LocalRoad::~LocalRoad() = default;

bool LocalRoad::Initial(std::u16string_view path) {
  // The folder path names files on this machine's file system, whose names are UTF-8.
  engine_->LoadConfig(ConfigPathFor(platform::Utf16ToUtf8(path)));
  return true;
}

bool LocalRoad::Execute(const std::u16string& query, Document* doc) {
  std::unique_ptr<char16_t[]> answer;
  int32_t length = 0;
  if (!engine_->ExecuteQuery(query, &answer, &length)) return false;
  doc->reset();
  if (answer && length > 0) doc->emplace(answer.get(), static_cast<size_t>(length - 1));
  return true;
}

void LocalRoad::Search(const QueryRequest& request, CRecordNumberSet* set) {
  if (engine_->IsValidRequest(request)) engine_->Search(request, set);
}

bool LocalRoad::Write(const QueryRequest& request, const CRecordNumberSet& set, Document* doc) {
  // A search for every hit at once writes megabytes: it takes the room of the last such
  // document, if it is still kept, rather than growing a buffer of fresh pages.
  if (RowsWritten(request, set) > kRowsOfASmallDocument &&
      document_.GetCapacity() <= kKeptDocumentUnits) {
    platform::SpareRoom::Take(&document_, platform::SpareRoom::kLargeBytes);
  }
  document_.Empty();
  engine_->WriteResultDocument(request, set, &document_);
  // An empty text is no document, as the engine hands out.
  doc->reset();
  const size_t units = static_cast<size_t>(document_.GetLength());
  if (units > 0) {
    doc->emplace();
    platform::SpareRoom::Take(&**doc, units * sizeof(char16_t));
    (*doc)->assign(document_.view());
  }
  // A page of rows or a record takes a few kilobytes, whose room the road keeps; a large
  // document's room is kept for the next large one only for a moment.
  if (document_.GetCapacity() > kKeptDocumentUnits) {
    const size_t room = static_cast<size_t>(document_.GetCapacity()) * sizeof(char16_t);
    platform::SpareRoom::Give(std::move(document_), room);
    document_ = CVelString();
  }
  return true;
}

bool LocalRoad::SearchCharacters(const std::u16string& characters, int32_t start, int32_t length,
                                 Document* doc) {
  QueryRequest request = DictionaryRequest(start, length);
  request.column = kCodeColumn;
  CRecordNumberSet result;
  for (char16_t c : characters) {
    request.condition = WordKey(c);
    CRecordNumberSet working;
    Search(request, &working);
    result.Union(working);
  }
  return Write(request, result, doc);
}

bool LocalRoad::RunSearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc) {
  std::u16string characters(1, word);
  if (CVdbDatabase* db = engine_->Databases().OpenDatabase(kVoiceDb)) {
    if (const CVdbTable* table = db->Table(kVariantTable)) {
      std::u16string variants;
      if (table->Variants(word, transform, &variants) && !variants.empty()) characters = variants;
    }
  }
  return SearchCharacters(characters, start, length, doc);
}

bool LocalRoad::RunSearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t, int32_t start, int32_t length,
                               Document* doc) {
  std::u16string characters;
  for (char16_t c : {w1, w2, w3})
    if (c != 0) characters.push_back(c);
  return SearchCharacters(characters, start, length, doc);
}

bool LocalRoad::RunSearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc) {
  return Execute(StrokeOrderQuery(order, bNew != 0, start, length), doc);
}

bool LocalRoad::RunSearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc) {
  return Execute(StrokeCountQuery(strokes, bNew != 0, start, length), doc);
}

bool LocalRoad::SearchColumns(QueryRequest* request, std::initializer_list<int32_t> columns, Document* doc) {
  hits_.Clear();
  for (int32_t column : columns) {
    request->column = column;
    column_hits_.Clear();
    Search(*request, &column_hits_);
    hits_.Union(column_hits_);
  }
  return Write(*request, hits_, doc);
}

bool LocalRoad::RunSearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  QueryRequest request = DictionaryRequest(start, length);
  request.condition = std::u16string(reading);
  return SearchColumns(&request, {15, 17, 19, 21}, doc);
}

bool LocalRoad::RunSearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  QueryRequest request = DictionaryRequest(start, length);
  request.condition = std::u16string(reading);
  return SearchColumns(&request, {16, 18, 20, 22}, doc);
}

bool LocalRoad::RunSearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  QueryRequest request = DictionaryRequest(start, length);
  request.db = kJapanDb;
  request.FieldMask = kJapanFields;
  request.condition = JapanReadingCondition(reading);
  return SearchColumns(&request, {1, 2}, doc);
}

bool LocalRoad::RunSearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  QueryRequest request = DictionaryRequest(start, length);
  request.db = kJapanDb;
  request.FieldMask = kJapanFields;
  request.condition = JapanReadingCondition(reading);
  return SearchColumns(&request, {3, 4}, doc);
}

bool LocalRoad::RunSearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start,
                                int32_t length, Document* doc) {
  QueryRequest request = DictionaryRequest(start, length);
  request.column = bNew ? kMainlandRadicalColumn : kRadicalColumn;
  request.condition = std::u16string(1, radical);
  CRecordNumberSet radicals;
  Search(request, &radicals);
  // The range travels as two raw code units; 0 residual strokes is a unit like any other.
  request.condition = std::u16string{static_cast<char16_t>(first), static_cast<char16_t>(last)};
  request.column = bNew ? kMainlandResidualColumn : kResidualColumn;
  CRecordNumberSet strokes;
  if (engine_->IsValidRequest(request)) engine_->RangeSearch(request, &strokes);
  radicals.Intersect(strokes);
  // The echo shows the range as a terminated text: a first count of 0 ends it, and no NUL unit
  // may stand inside the document, where it would end the text for every reader.
  size_t nul = request.condition.find(u'\0');
  if (nul != std::u16string::npos) request.condition.resize(nul);
  return Write(request, radicals, doc);
}

bool LocalRoad::RunGetRecord(int32_t record_no, Document* doc) { return Execute(RecordQuery(record_no), doc); }

bool LocalRoad::RunGetJapanVoice(char16_t character, Document* doc) {
  return Execute(JapanVoiceQuery(character), doc);
}

bool LocalRoad::ReadBlob(const QueryRequest& request, Block* block) {
  std::vector<uint8_t> bytes;
  if (!engine_->IsValidRequest(request) || !engine_->ReadBlob(request, &bytes) || bytes.empty()) return false;
  *block = Block::CopyOf(bytes.data(), bytes.size());
  return !block->empty();
}

bool LocalRoad::RunGetHeadBuff(int32_t index, int32_t bNew, Block* block) {
  QueryRequest request;
  request.db = kGlyphDb;
  request.condition = GlyphKey(index);
  CRecordNumberSet hits;
  Search(request, &hits);
  if (hits.GetCount() != 1) return false;
  request.column = bNew ? 1 : 2;
  request.start = hits.GetAt(0);
  request.number = 1;
  return ReadBlob(request, block);
}

ImageReply LocalRoad::RunGetImage(int32_t index, bool entry_image) {
  ImageReply reply;
  const int32_t d = entry_image ? ImageDatabaseForEntry(index) : ImageDatabaseForPage(index);
  CDatabaseList& list = engine_->Databases();
  const DatabaseConfig* config = list.Config(d);
  // Before Initial, or with a configuration that has no image databases, there is nothing to ask.
  if (config == nullptr) return reply;
  if (!config->on_hard_disk) {
    if (!CheckDiscId(d)) {
      std::u16string prompt = DiscPrompt(d);
      std::vector<uint8_t> bytes;
      for (char16_t u : prompt) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
      }
      bytes.push_back(0);
      bytes.push_back(0);
      reply.kind = ImageReply::kText;
      reply.block = Block::CopyOf(bytes.data(), bytes.size());
      return reply;
    }
    if (list.OpenDatabase(d) == nullptr) list.OpenDiscDatabase(d);
  }
  QueryRequest request;
  request.db = d;
  request.table = entry_image ? kEntryTable : kPageTable;
  request.FieldMask = kFirstField;
  request.number = 1;
  request.condition = Decimal(index);
  CRecordNumberSet hits;
  Search(request, &hits);
  // An entry number shared by two records gives the first one's image; a shared page number
  // names no page.
  if (entry_image ? hits.GetCount() < 1 : hits.GetCount() != 1) return reply;
  request.column = 1;
  request.start = hits.GetAt(0);
  if (ReadBlob(request, &reply.block)) reply.kind = ImageReply::kImage;
  return reply;
}

bool LocalRoad::RunGetVoiceBuff(std::u16string_view reading, Block* block) {
  std::unique_ptr<char16_t[]> answer;
  int32_t units = 0;
  CSearchEngine::Answer kind = CSearchEngine::Answer::kNone;
  if (!engine_->ExecuteQuery(VoiceQuery(reading), &answer, &units, &kind)) return false;
  // A refused request is answered with the empty result document: that is no recording, and the
  // sound control must not get its text as a WAVE image. A blob comes as whole units; its
  // padding bytes travel with it.
  if (kind == CSearchEngine::Answer::kBlob && units > 0) {
    *block = Block::CopyOf(answer.get(), static_cast<size_t>(units) * 2);
  }
  return true;
}

// ---- Each call is one request of the engine (CDatabaseList::Request): it answers only when
// every database it needed was open and every file it read stayed the same version meanwhile.
// Otherwise it fails as a failed read does, with no document, block or image. ----

template <typename Out, typename Run>
bool LocalRoad::Answer(Out* out, Run run) {
  CDatabaseList::Request request(&engine_->Databases());
  const bool ok = run();
  if (!request.End()) {
    *out = Out();
    return false;
  }
  return ok;
}

bool LocalRoad::SearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchWord(word, transform, start, length, doc); });
}

bool LocalRoad::SearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t transform, int32_t start,
                               int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchWordPage(w1, w2, w3, transform, start, length, doc); });
}

bool LocalRoad::SearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchOrder(order, bNew, start, length, doc); });
}

bool LocalRoad::SearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchZhuYin(reading, start, length, doc); });
}

bool LocalRoad::SearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchPinYin(reading, start, length, doc); });
}

bool LocalRoad::SearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchStroke(strokes, bNew, start, length, doc); });
}

bool LocalRoad::SearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start,
                                int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchRadStroke(radical, first, last, bNew, start, length, doc); });
}

bool LocalRoad::SearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchYinDu(reading, start, length, doc); });
}

bool LocalRoad::SearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  return Answer(doc, [&] { return RunSearchXunDu(reading, start, length, doc); });
}

bool LocalRoad::GetRecord(int32_t record_no, Document* doc) {
  return Answer(doc, [&] { return RunGetRecord(record_no, doc); });
}

bool LocalRoad::GetJapanVoice(char16_t character, Document* doc) {
  return Answer(doc, [&] { return RunGetJapanVoice(character, doc); });
}

ImageReply LocalRoad::GetImage(int32_t index, bool entry_image) {
  CDatabaseList::Request request(&engine_->Databases());
  ImageReply reply = RunGetImage(index, entry_image);
  if (!request.End()) return ImageReply();
  return reply;
}

bool LocalRoad::GetHeadBuff(int32_t index, int32_t bNew, Block* block) {
  return Answer(block, [&] { return RunGetHeadBuff(index, bNew, block); });
}

bool LocalRoad::GetVoiceBuff(std::u16string_view reading, Block* block) {
  return Answer(block, [&] { return RunGetVoiceBuff(reading, block); });
}

}  // namespace velsearch
