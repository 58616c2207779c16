// The local road: every request answered by the search engine inside this process, over the
// dictionary's database files on the hard disk or a data disc.
#ifndef ETOVASK_SEARCH_LOCAL_ROAD_H_
#define ETOVASK_SEARCH_LOCAL_ROAD_H_

#include <memory>

#include "search/engine/record_number_set.h"
#include "search/engine/vel_string.h"
#include "search/search_road.h"

class CSearchEngine;
struct QueryRequest;

namespace velsearch {

class LocalRoad : public SearchRoad {
 public:
  LocalRoad();
  ~LocalRoad() override;

  bool Initial(std::u16string_view path) override;
  bool SearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc) override;
  bool SearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t transform, int32_t start, int32_t length,
                      Document* doc) override;
  bool SearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc) override;
  bool SearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool SearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool SearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc) override;
  bool SearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start, int32_t length,
                       Document* doc) override;
  bool SearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool SearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool GetRecord(int32_t record_no, Document* doc) override;
  bool GetJapanVoice(char16_t character, Document* doc) override;
  ImageReply GetImage(int32_t index, bool entry_image) override;
  bool GetHeadBuff(int32_t index, int32_t bNew, Block* block) override;
  bool GetVoiceBuff(std::u16string_view reading, Block* block) override;

 private:
  // Runs one call as a request of the engine; a request that may not answer fails and leaves
  // `out` (a document or a block) empty.
  template <typename Out, typename Run>
  bool Answer(Out* out, Run run);
  bool RunSearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc);
  bool RunSearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t transform, int32_t start,
                         int32_t length, Document* doc);
  bool RunSearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc);
  bool RunSearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc);
  bool RunSearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc);
  bool RunSearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc);
  bool RunSearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start,
                          int32_t length, Document* doc);
  bool RunSearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc);
  bool RunSearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc);
  bool RunGetRecord(int32_t record_no, Document* doc);
  bool RunGetJapanVoice(char16_t character, Document* doc);
  ImageReply RunGetImage(int32_t index, bool entry_image);
  bool RunGetHeadBuff(int32_t index, int32_t bNew, Block* block);
  bool RunGetVoiceBuff(std::u16string_view reading, Block* block);

  bool Execute(const std::u16string& query, Document* doc);
  // Hits of a directly filled request; a request naming no open table finds nothing.
  void Search(const QueryRequest& request, CRecordNumberSet* set);
  bool Write(const QueryRequest& request, const CRecordNumberSet& set, Document* doc);
  // The code keys of `characters` in the dictionary, their hits joined in union order.
  bool SearchCharacters(const std::u16string& characters, int32_t start, int32_t length, Document* doc);
  bool SearchColumns(QueryRequest* request, std::initializer_list<int32_t> columns, Document* doc);
  bool ReadBlob(const QueryRequest& request, Block* block);

  std::unique_ptr<CSearchEngine> engine_;
  // Buffers of the last request, kept for their room only: every request replaces their
  // contents before it reads them. The document keeps the room of a page or a record; the
  // room of a document of many rows goes to the process's spare room (see Write).
  CVelString document_;
  CRecordNumberSet hits_, column_hits_;
};

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_LOCAL_ROAD_H_
