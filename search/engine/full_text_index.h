// The full-text index: for every UTF-16 code unit, the ascending list of positions where it
// stands in one running sequence over all records. A term (literal runs separated by '?', '*'
// and anchored by '#') is matched by walking the posting lists of its characters; postings stay
// in the file and are read in blocks of 1024 as the search advances.
#ifndef ETOVASK_SEARCH_ENGINE_FULL_TEXT_INDEX_H_
#define ETOVASK_SEARCH_ENGINE_FULL_TEXT_INDEX_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/engine/column_index.h"
#include "search/engine/vdb_format.h"

struct ConditionNode;
class CTextIndex;

// One term, ready for the matcher: its literal characters and its m + 1 layout words (word s < m
// describes the gap before run s, word m the gap after the last run; see vdb_format.h).
struct TermPattern {
  std::u16string literals;
  std::vector<uint32_t> words;
};

// Takes a term as the condition parser lays it out (`literals` at least L long; `layout` = L, R,
// then R + 1 words). False when the words contradict each other or the literal count, so the
// matcher never indexes outside the literals.
bool TermPatternFromLayout(std::u16string_view literals, const std::vector<int32_t>& layout,
                           TermPattern* out);

// Walks the posting list of one code unit, one block of at most 1024 postings at a time. It
// never moves backwards: callers ask for non-decreasing positions.
class CPostingCursor {
 public:
  bool Init(const CTextIndex* index, char16_t c);
  // The first posting >= v, without moving past it. False when the list runs out or a block
  // cannot be read.
  bool NextAtOrAfter(uint32_t v, uint32_t* posting) {
    // The matcher mostly asks for a place a few postings on. In an ascending block, the number
    // of the next kNearby postings that lie below v is how far on the answer is: counted
    // without a branch, and checked, since a damaged block need not ascend. Twice, and only
    // then a search.
    if (Near(v, posting) || Near(v, posting)) return true;
    return Seek(v, posting);
  }
  // The current block's little-endian postings from the cursor on: [*at, *count) of `*block`.
  // Loads the next block once this one is used up; false when the list has run out.
  bool Remaining(const uint8_t** block, uint32_t* at, uint32_t* count) {
    if (at_ >= block_count_ && !LoadNextBlock()) return false;
    *block = block_;
    *at = at_;
    *count = block_count_;
    return true;
  }
  // Puts the cursor at posting `at` of its current block (at most its count).
  void MoveTo(uint32_t at) { at_ = at; }

 private:
  static constexpr uint32_t kNearby = 8;
  uint32_t Posting(uint32_t i) const { return vdb::LoadU32(block_ + 4 * size_t(i)); }
  bool Near(uint32_t v, uint32_t* posting) {
    if (block_count_ - at_ < kNearby) return false;
    uint32_t below = 0;
    for (uint32_t i = 0; i < kNearby; ++i) below += Posting(at_ + i) < v ? 1 : 0;
    if (below == kNearby) {
      at_ += kNearby;
      return false;
    }
    const uint32_t p = Posting(at_ + below);
    if (p < v) return false;
    at_ += below;
    *posting = p;
    return true;
  }
  bool Seek(uint32_t v, uint32_t* posting);
  bool LoadNextBlock();

  const CTextIndex* index_ = nullptr;
  uint32_t first_ = 0;        // entry number of the list's first posting
  uint32_t length_ = 0;
  uint32_t block_count_ = 0;  // postings in the current block
  uint32_t before_ = 0;       // postings before the current block
  uint32_t at_ = 0;           // position within the block
  const uint8_t* block_ = nullptr;  // the current block's little-endian postings
  std::vector<uint8_t> scratch_;    // holds them when they are not read in place
};

// The cursors of one literal character and of its variants.
class CPostingUnion {
 public:
  bool Init(const CTextIndex* index, char16_t c, int32_t relation);
  bool NextAtOrAfter(uint32_t v, uint32_t* posting) {
    if (cursors_.size() != 1) return NextOfMany(v, posting);
    if (cursors_[0]->NextAtOrAfter(v, posting)) return true;
    cursors_.clear();  // ran out: it is never asked again
    return false;
  }
  // The one cursor of a character without variants (or with none), else nullptr.
  CPostingCursor* Single() { return cursors_.size() == 1 ? cursors_[0].get() : nullptr; }

 private:
  bool NextOfMany(uint32_t v, uint32_t* posting);
  std::vector<std::unique_ptr<CPostingCursor>> cursors_;
};

class CTextIndex : public CColumnIndex {
 public:
  bool Open(const CVdbTable* table, std::u16string_view column_name, int mode) override;
  // The key is a condition expression; one that does not parse fails.
  bool LookupText(std::u16string_view key, int32_t relation, CRecordNumberSet* set) const override;
  bool LookupValue(const VdbVariant& key, int32_t relation, CRecordNumberSet* set) const override;

  bool Evaluate(const ConditionNode* node, int32_t relation, CRecordNumberSet* set) const;
  // Adds every record holding the term (in one of its sub-records, when it has them).
  bool MatchTerm(const TermPattern& term, int32_t relation, CRecordNumberSet* set) const;

  // The record whose positions hold x: the last e with P[e] <= x; -1 below P[0] or at/after P[N].
  int32_t FindRecord(uint32_t x) const;
  int32_t RecordCount() const { return records_; }
  bool HasSubRecords() const { return sub_records_; }
  // Postings [entry, entry + count) of the postings area, 4 little-endian bytes each: read in
  // place where the database allows it, else into `scratch`. nullptr outside the index data.
  const uint8_t* Postings(uint32_t entry, uint32_t count, std::vector<uint8_t>* scratch) const;
  // Posting-list range of code unit c.
  void PostingList(char16_t c, uint32_t* first, uint32_t* length) const;

 private:
  // A group of runs joined by gaps of '?' only: its literals stand at fixed offsets from its
  // start.
  struct Segment {
    std::vector<uint32_t> literal;  // literal indexes
    std::vector<uint32_t> offset;   // offset of each literal from the segment's start
    uint32_t length = 0;            // positions from the first literal to past the last
    uint32_t lead = 0;              // '?' count of the gap before it
  };

  // A unit is one record, or one sub-record of a record that has them: [start, end] inclusive.
  // `next` is where the following unit starts (or where to go on when x lies in no unit); -1
  // when nothing follows.
  struct Unit {
    int64_t start = 0;
    int64_t end = -1;
    int32_t record = -1;
    int64_t next = -1;
  };
  // `unit->record` on entry is where the search for x starts (a hint; any value works).
  bool FindUnit(uint32_t x, Unit* unit) const;
  int32_t FindRecordFrom(uint32_t x, int32_t hint) const;

  uint32_t Start(int32_t e) const { return vdb::LoadU32(starts_ + 4 * size_t(e)); }  // P[e]
  int32_t SubFirst(int32_t e) const;    // Q[e]
  uint32_t SubStart(int32_t k) const;   // Z[k]
  uint32_t Directory(uint32_t c) const; // dir[c]

  int32_t records_ = 0;
  bool sub_records_ = false;
  int32_t sub_count_ = 0;               // Z entries
  // The record starts, sub-record table and character directory are read at first use.
  // Ready() points the members below at them and says whether they could be read; every
  // lookup asks it first, and after a true answer they stay.
  bool Ready() const;
  VdbRegion starts_region_, subs_region_, directory_region_;
  mutable const uint8_t* starts_ = nullptr;     // P[0..N]
  mutable const uint8_t* sub_first_ = nullptr;  // Q[0..N]
  mutable const uint8_t* sub_starts_ = nullptr; // Z[0..sub_count_)
  mutable const uint8_t* directory_ = nullptr;  // 65537 entries
  // Adds the records whose text begins with `segment` after its lead, followed by exactly
  // `trail` further positions (at least that many when `trail_open`). Records without
  // sub-records only.
  void MatchRecordStarts(const TermPattern& term, int32_t relation,
                         std::vector<CPostingUnion>& unions, const Segment& segment,
                         uint32_t trail, bool trail_open, CRecordNumberSet* set) const;
  // Record by record, which of a record's first kLeadPlaces places are postings of one code
  // unit: bit j of byte e is set when Start(e) + j is in the unit's list. Derived from the
  // whole list, so a place posted for two code units shows in the bytes of both, exactly as
  // the posting lists answer. nullptr when the list cannot be read whole; then the lists
  // answer instead. Kept with the file version for later terms and other engines, up to
  // VdbFile::kDerivedBudget for all its tables together.
  static constexpr uint32_t kLeadPlaces = 8;
  using LeadPlaces = VdbFile::Derived;
  LeadPlaces LeadPlacesOf(char16_t c) const;
  // Keeps, at the front of the ascending records[0, n), those whose place (record start +
  // `shift`) is a posting of `list`, and returns how many. Sets `exhausted` when the list ran
  // out, since no later record can then match.
  static constexpr uint32_t kPlaceWindow = 8;
  uint32_t KeepPlacesPosted(CPostingUnion& list, uint32_t shift, int32_t* records, uint32_t n,
                            bool* exhausted) const;

  uint64_t postings_offset_ = 0;        // file offset of posting entry 0
  uint32_t posting_count_ = 0;          // entries the file holds
};

#endif  // ETOVASK_SEARCH_ENGINE_FULL_TEXT_INDEX_H_
