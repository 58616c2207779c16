#include "search/engine/full_text_index.h"

#include <algorithm>

#include "search/engine/condition.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"

namespace {

using vdb::LoadI32;
using vdb::LoadName;
using vdb::LoadU32;

}  // namespace

bool TermPatternFromLayout(std::u16string_view literals, const std::vector<int32_t>& layout,
                           TermPattern* out) {
  out->literals.clear();
  out->words.clear();
  if (layout.size() < 2) return false;
  const int32_t n = layout[0], m = layout[1];
  if (n < 0 || n > vdb::kMaxTermLiterals || m < 0 || m > n || (n > 0 && m == 0)) return false;
  if (layout.size() != size_t(m) + 3 || literals.size() < size_t(n)) return false;
  uint32_t previous = 0;
  for (int32_t s = 0; s <= m; ++s) {
    const uint32_t word = static_cast<uint32_t>(layout[size_t(s) + 2]);
    const uint32_t start = word & vdb::kGapStartMask;
    if ((word & ~(vdb::kGapOpen | vdb::kGapStartMask |
                  (vdb::kGapCountMax << vdb::kGapCountShift))) != 0) {
      return false;
    }
    if (s == 0 && start != 0) return false;
    if (s > 0 && start <= previous) return false;  // every run holds at least one literal
    if (s == m && start != uint32_t(n)) return false;
    previous = start;
    out->words.push_back(word);
  }
  out->literals.assign(literals.substr(0, size_t(n)));
  return true;
}

// ---- posting cursor ----

bool CPostingCursor::Init(const CTextIndex* index, char16_t c) {
  index_ = index;
  index->PostingList(c, &first_, &length_);
  before_ = 0;
  at_ = 0;
  block_count_ = 0;
  block_ = nullptr;
  if (length_ == 0) return true;  // an empty list is never read
  block_count_ = std::min<uint32_t>(length_, vdb::kPostingBlock);
  block_ = index->Postings(first_, block_count_, &scratch_);
  if (block_ == nullptr) {
    length_ = 0;
    block_count_ = 0;
    return false;
  }
  return true;
}

bool CPostingCursor::LoadNextBlock() {
  before_ += block_count_;
  at_ = 0;
  block_count_ = std::min<uint32_t>(length_ - before_, vdb::kPostingBlock);
  block_ = block_count_ == 0 ? nullptr : index_->Postings(first_ + before_, block_count_, &scratch_);
  if (block_ == nullptr) {
    length_ = before_;  // an unreadable block ends the list
    block_count_ = 0;
    return false;
  }
  return true;
}

bool CPostingCursor::Seek(uint32_t v, uint32_t* posting) {
  for (;;) {
    if (at_ >= block_count_ && !LoadNextBlock()) return false;
    if (Posting(at_) >= v) {
      *posting = Posting(at_);
      return true;
    }
    // A block that ends below v is passed over whole.
    const uint32_t last = block_count_ - 1;
    if (Posting(last) < v) {
      at_ = block_count_;
      continue;
    }
    // Posting(at_) < v <= Posting(last): gallop from where the cursor stands, then halve what
    // is left.
    uint32_t lo = at_, hi = last;
    for (uint32_t step = 1; step < hi - lo; step *= 2) {
      if (Posting(lo + step) >= v) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (Posting(mid) < v) lo = mid; else hi = mid;
    }
    at_ = hi;
    // Postings out of order (a damaged index) can leave a smaller one here: move on, never
    // back, and never answer below v.
    if (Posting(at_) < v) ++at_;
  }
}

// ---- posting union ----

bool CPostingUnion::Init(const CTextIndex* index, char16_t c, int32_t relation) {
  cursors_.clear();
  std::u16string chars(1, c);
  if (relation != 0) chars = index->table()->ExpandVariants(c, relation);
  for (char16_t u : chars) {
    auto cursor = std::make_unique<CPostingCursor>();
    if (cursor->Init(index, u)) cursors_.push_back(std::move(cursor));
  }
  return true;
}

bool CPostingUnion::NextOfMany(uint32_t v, uint32_t* posting) {
  bool found = false;
  bool ran_out = false;
  uint32_t best = 0;
  for (auto& cursor : cursors_) {
    uint32_t p = 0;
    if (cursor->NextAtOrAfter(v, &p)) {
      if (!found || p < best) best = p;
      found = true;
    } else {
      cursor.reset();  // ran out: it is never asked again
      ran_out = true;
    }
  }
  if (ran_out) {
    cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), nullptr), cursors_.end());
  }
  if (found) *posting = best;
  return found;
}

// ---- text index ----

int32_t CTextIndex::SubFirst(int32_t e) const {
  return static_cast<int32_t>(LoadU32(sub_first_ + 4 * size_t(e)));
}
uint32_t CTextIndex::SubStart(int32_t k) const { return LoadU32(sub_starts_ + 4 * size_t(k)); }
uint32_t CTextIndex::Directory(uint32_t c) const { return LoadU32(directory_ + 4 * size_t(c)); }

bool CTextIndex::Ready() const {
  if (directory_ != nullptr) return true;
  const uint8_t* starts = starts_region_.data();
  const uint8_t* subs = sub_records_ ? subs_region_.data() : nullptr;
  const uint8_t* directory = directory_region_.data();
  if (starts == nullptr || (sub_records_ && subs == nullptr) || directory == nullptr) return false;
  starts_ = starts;
  if (sub_records_) {
    sub_first_ = subs;
    sub_starts_ = subs + 4 * (size_t(records_) + 1);
  }
  directory_ = directory;
  return true;
}

bool CTextIndex::Open(const CVdbTable* table, std::u16string_view column_name, int mode) {
  if (!CColumnIndex::Open(table, column_name, mode)) return false;
  open_ = false;
  const CVdbDatabase* db = table->database();
  const uint64_t s = data_offset_;
  uint8_t head[vdb::kFullTextHeaderSize];
  if (!db->ReadAt(s, head, sizeof head)) return false;
  const int32_t n = static_cast<int32_t>(LoadU32(head));
  const int32_t d = static_cast<int32_t>(LoadU32(head + 4));
  const bool subs = LoadU32(head + 8) == 1;
  if (n < 0 || d < 0) return false;
  const uint64_t starts_bytes = 4 * (uint64_t(n) + 1);
  if (uint64_t(d) < vdb::kFullTextHeaderSize + starts_bytes) return false;
  // P, Q and the directory are not scanned for order here: opening stays cheap, and every use
  // below copes with values out of order (a unit that ends before it starts holds nothing, a
  // posting list past the postings is empty).
  if (!starts_region_.Bind(db, s + vdb::kFullTextHeaderSize, starts_bytes)) return false;
  records_ = n;

  sub_records_ = subs;
  if (subs) {
    const uint64_t at = s + vdb::kFullTextHeaderSize + starts_bytes;
    const uint64_t bytes = uint64_t(d) - vdb::kFullTextHeaderSize - starts_bytes;
    if (bytes < starts_bytes || bytes % 4 != 0) return false;
    if (!subs_region_.Bind(db, at, bytes)) return false;
    sub_count_ = static_cast<int32_t>((bytes - starts_bytes) / 4);
  }

  if (!directory_region_.Bind(db, s + uint64_t(d), vdb::kCharDirectoryBytes)) return false;
  uint8_t total[4];
  if (!db->ReadAt(s + uint64_t(d) + vdb::kCharDirectoryBytes - 4, total, 4)) return false;
  posting_count_ = LoadU32(total);
  postings_offset_ = s + uint64_t(d) + vdb::kCharDirectoryBytes;
  if (!db->InFile(postings_offset_, 4 * uint64_t(posting_count_))) return false;
  open_ = true;
  return true;
}

void CTextIndex::PostingList(char16_t c, uint32_t* first, uint32_t* length) const {
  if (!Ready()) {
    *first = *length = 0;
    return;
  }
  *first = Directory(c);
  const uint32_t end = Directory(uint32_t(c) + 1);
  // A list that runs backwards or past the postings is treated as empty.
  *length = end >= *first && end <= posting_count_ ? end - *first : 0;
}

const uint8_t* CTextIndex::Postings(uint32_t entry, uint32_t count,
                                    std::vector<uint8_t>* scratch) const {
  if (uint64_t(entry) + count > posting_count_) return nullptr;
  return table_->database()->ViewAt(postings_offset_ + 4 * uint64_t(entry), 4 * size_t(count),
                                    scratch);
}

int32_t CTextIndex::FindRecord(uint32_t x) const { return FindRecordFrom(x, 0); }

int32_t CTextIndex::FindRecordFrom(uint32_t x, int32_t hint) const {
  if (!open_ || records_ == 0 || !Ready() || x < Start(0) || x >= Start(records_)) return -1;
  // The last record whose start is at or below x. The matcher moves forward through the
  // records, so the search gallops from the record it found last.
  int32_t lo = 0, hi = records_;  // Start(lo) <= x < Start(hi)
  if (hint > 0 && hint < records_ && Start(hint) <= x) {
    lo = hint;
    for (int32_t step = 1; lo + step < records_; step *= 2) {
      if (Start(lo + step) > x) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  }
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (Start(mid) <= x) lo = mid; else hi = mid;
  }
  return lo;
}

bool CTextIndex::FindUnit(uint32_t x, Unit* unit) const {
  const int32_t hint = unit->record;
  *unit = Unit();
  const int32_t e = FindRecordFrom(x, hint);
  if (e < 0) {
    if (records_ > 0 && x < Start(0)) unit->next = Start(0);
    return false;
  }
  const int64_t record_start = Start(e);
  const int64_t record_end = int64_t(Start(e + 1)) - 2;  // the last position is a separator
  const int64_t record_next = Start(e + 1);
  unit->record = e;
  if (!sub_records_) {
    unit->start = record_start;
    unit->end = record_end;
    unit->next = record_next;
    return x <= record_end;
  }
  const int32_t k0 = std::max(SubFirst(e), 0), k1 = std::min(SubFirst(e + 1), sub_count_);
  unit->next = record_next;
  if (k0 >= k1) return false;  // no sub-records: nothing in this record can match
  // The last sub-record starting at or below x.
  int32_t k = -1;
  for (int32_t lo = k0, hi = k1 - 1; lo <= hi;) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (record_start + SubStart(mid) <= int64_t(x)) {
      k = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (k < 0) {
    unit->next = std::min<int64_t>(record_start + SubStart(k0), record_next);
    return false;
  }
  unit->start = record_start + SubStart(k);
  // A sub-record ends where the next one of the same record starts; the last one ends with
  // its record, never in the next record.
  unit->end = record_end;
  if (k + 1 < k1) {
    unit->next = record_start + SubStart(k + 1);
    unit->end = std::min<int64_t>(unit->end, unit->next - 1);
  }
  return int64_t(x) >= unit->start && int64_t(x) <= unit->end;
}

uint32_t CTextIndex::KeepPlacesPosted(CPostingUnion& list, uint32_t shift, int32_t* records,
                                      uint32_t n, bool* exhausted) const {
  uint32_t kept = 0;
  CPostingCursor* cursor = list.Single();
  const uint8_t* block = nullptr;
  uint32_t at = 0, count = 0;
  if (cursor != nullptr && !cursor->Remaining(&block, &at, &count)) {
    *exhausted = true;
    return 0;
  }
  for (uint32_t r = 0; r < n; ++r) {
    const int32_t e = records[r];
    const uint64_t x = uint64_t(Start(e)) + shift;
    // In an ascending block, the number of the next postings below x is how far on the list's
    // answer for x is: counted a window at a time without a branch, so that a dense list costs
    // few mispredicted jumps.
    uint32_t below = kPlaceWindow;
    while (cursor != nullptr && below == kPlaceWindow && count - at >= kPlaceWindow) {
      below = 0;
      for (uint32_t i = 0; i < kPlaceWindow; ++i) {
        below += vdb::LoadU32(block + 4 * size_t(at + i)) < x ? 1 : 0;
      }
      at += below;
    }
    if (below < kPlaceWindow) {
      records[kept] = e;
      kept += vdb::LoadU32(block + 4 * size_t(at)) == x ? 1 : 0;
      continue;
    }
    // Far ahead, at the end of a block, or several lists: the cursors search and load.
    if (cursor != nullptr) cursor->MoveTo(at);
    uint32_t got = 0;
    if (x > UINT32_MAX || !list.NextAtOrAfter(uint32_t(x), &got) ||
        (cursor != nullptr && !cursor->Remaining(&block, &at, &count))) {
      *exhausted = true;
      return kept;
    }
    records[kept] = e;
    kept += got == x ? 1 : 0;
  }
  if (cursor != nullptr) cursor->MoveTo(at);
  return kept;
}

CTextIndex::LeadPlaces CTextIndex::LeadPlacesOf(char16_t c) const {
  // The tables belong to the file version, so that every engine of the process that has it
  // open derives each one once and they share it.
  VdbFile* file = table_->database()->File();
  if (file == nullptr) return nullptr;
  const uint64_t key = (data_offset_ << 16) | c;
  if (LeadPlaces found = file->FindDerived(key)) return found;
  // A table this large would crowd out every other one: the lists answer instead.
  if (size_t(records_) > VdbFile::kDerivedBudget / 4) return nullptr;
  uint32_t first = 0, length = 0;
  PostingList(c, &first, &length);
  CPostingCursor cursor;
  if (!cursor.Init(this, c)) return nullptr;
  auto places = std::make_shared<std::vector<uint8_t>>(size_t(records_), uint8_t{0});
  const uint8_t* block = nullptr;
  uint32_t at = 0, count = 0;
  uint64_t seen = 0;
  int32_t e = 0;
  while (cursor.Remaining(&block, &at, &count)) {
    for (uint32_t i = at; i < count; ++i) {
      const uint32_t x = LoadU32(block + 4 * size_t(i));
      // The list ascends, so each posting's record is looked for from the last one's; a
      // damaged list out of order only costs a longer search.
      const int32_t r = FindRecordFrom(x, e);
      if (r < 0) continue;
      e = r;
      const uint32_t j = x - Start(r);
      if (j < kLeadPlaces) (*places)[size_t(r)] |= uint8_t(1u << j);
    }
    seen += count - at;
    cursor.MoveTo(count);
  }
  // A block that could not be read ends the walk early: a table missing its postings would
  // lose records, so none is kept and the lists are asked again next time.
  if (seen != length) return nullptr;
  return file->KeepDerived(key, std::move(places));
}

void CTextIndex::MatchRecordStarts(const TermPattern& term, int32_t relation,
                                   std::vector<CPostingUnion>& unions, const Segment& segment,
                                   uint32_t trail, bool trail_open, CRecordNumberSet* set) const {
  // The segment stands `lead` positions into a record, and the record is exactly (or, with an
  // open end, at least) as long as the lead, the segment and the trailing '?' together. The
  // records are taken a chunk at a time: those of the right size whose first places hold
  // their literals by the tables of lead places, then of those the ones that hold each
  // further literal in its place, one literal after the other, so that each posting list is
  // walked on its own, forward only.
  const uint64_t need = uint64_t(segment.lead) + segment.length + trail;

  // A literal in one of the first kLeadPlaces places is checked by its units' tables (a
  // literal with variants by their union), the others by their posting lists.
  struct LeadCheck {
    const uint8_t* places;
    uint32_t bit;
  };
  std::vector<LeadCheck> checks;
  std::vector<LeadPlaces> held;                 // keeps the tables alive while in use
  std::vector<std::vector<uint8_t>> unions_of;  // the union tables of literals with variants
  std::vector<size_t> listed;                   // literals checked by their lists
  for (size_t i = 0; i < segment.literal.size(); ++i) {
    const uint64_t place = uint64_t(segment.lead) + segment.offset[i];
    const char16_t c = term.literals[segment.literal[i]];
    const std::u16string units =
        relation != 0 ? table_->ExpandVariants(c, relation) : std::u16string(1, c);
    std::vector<LeadPlaces> tables;
    for (size_t u = 0; place < kLeadPlaces && u < units.size(); ++u) {
      LeadPlaces t = LeadPlacesOf(units[u]);
      if (t == nullptr) break;
      tables.push_back(std::move(t));
    }
    if (place >= kLeadPlaces || tables.size() != units.size()) {
      listed.push_back(i);
      continue;
    }
    const uint8_t* places = tables[0]->data();
    if (tables.size() > 1) {
      std::vector<uint8_t> merged(*tables[0]);
      for (size_t u = 1; u < tables.size(); ++u) {
        for (size_t e = 0; e < merged.size(); ++e) merged[e] |= (*tables[u])[e];
      }
      places = merged.data();  // the buffer stays where it is when the vector is moved
      unions_of.push_back(std::move(merged));
    }
    for (LeadPlaces& t : tables) held.push_back(std::move(t));
    checks.push_back({places, uint32_t(place)});
  }

  constexpr int64_t kChunk = 256;
  int32_t records[kChunk];
  bool exhausted = false;
  for (int64_t chunk = 0; !exhausted && chunk < records_; chunk += kChunk) {
    const int32_t end = int32_t(std::min<int64_t>(records_, chunk + kChunk));
    uint32_t n = 0;
    for (int32_t e = int32_t(chunk); e < end; ++e) {
      // Positions Start(e) .. Start(e + 1) - 2 are the record's; the next is its separator.
      const uint32_t start = Start(e), next = Start(e + 1);
      const uint64_t size = next > start ? uint64_t(next) - start - 1 : 0;
      uint32_t keep = (trail_open ? size >= need : size == need) ? 1 : 0;
      for (const LeadCheck& check : checks) keep &= uint32_t(check.places[e]) >> check.bit;
      records[n] = e;
      n += keep & 1;
    }
    // Every place lies inside its record, so no position here overflows.
    for (size_t k = 0; n > 0 && k < listed.size(); ++k) {
      const size_t i = listed[k];
      n = KeepPlacesPosted(unions[segment.literal[i]], segment.lead + segment.offset[i], records,
                           n, &exhausted);
    }
    for (uint32_t r = 0; r < n; ++r) set->Push(records[r]);
  }
}

bool CTextIndex::LookupText(std::u16string_view key, int32_t relation,
                            CRecordNumberSet* set) const {
  if (!open_) return false;
  CConditionParser parser;
  std::unique_ptr<ConditionNode> tree = parser.Parse(key);
  if (!tree) return false;
  return Evaluate(tree.get(), relation, set);
}

bool CTextIndex::LookupValue(const VdbVariant& key, int32_t relation,
                             CRecordNumberSet* set) const {
  if (key.type != VdbVariant::kString) return false;
  return LookupText(key.text, relation, set);
}

bool CTextIndex::Evaluate(const ConditionNode* node, int32_t relation,
                          CRecordNumberSet* set) const {
  if (node == nullptr) return false;
  if (node->kind == ConditionNode::kTerm) {
    TermPattern term;
    if (!TermPatternFromLayout(node->text, node->layout, &term)) return false;
    return MatchTerm(term, relation, set);
  }
  Evaluate(node->left.get(), relation, set);
  CRecordNumberSet other;
  Evaluate(node->right.get(), relation, &other);
  switch (node->kind) {
    case ConditionNode::kBoth: set->Intersect(other); break;
    case ConditionNode::kButNot: set->Difference(other); break;
    case ConditionNode::kEither:
      set->Union(other);
      set->Sort();
      break;
    default: return false;
  }
  return true;
}

bool CTextIndex::MatchTerm(const TermPattern& term, int32_t relation,
                           CRecordNumberSet* set) const {
  if (!open_ || !Ready()) return false;
  const size_t n = term.literals.size();
  if (n == 0 || term.words.size() < 2) return true;  // only wildcards: nothing matches
  const size_t m = term.words.size() - 1;
  auto run_start = [&](size_t s) { return term.words[s] & vdb::kGapStartMask; };
  auto count = [&](size_t s) { return (term.words[s] >> vdb::kGapCountShift) & vdb::kGapCountMax; };
  auto open = [&](size_t s) { return (term.words[s] & vdb::kGapOpen) != 0; };

  // Runs joined by closed gaps keep fixed distances, so they are found together as one segment;
  // between segments any number of further characters may stand.
  std::vector<Segment> segments;
  for (size_t s = 0; s < m; ++s) {
    if (s == 0 || open(s)) {
      segments.emplace_back();
      segments.back().lead = count(s);
    } else {
      segments.back().length += count(s);
    }
    Segment& seg = segments.back();
    for (uint32_t i = run_start(s); i < run_start(s + 1); ++i) {
      seg.literal.push_back(i);
      seg.offset.push_back(seg.length++);
    }
  }
  const bool lead_open = open(0);
  const bool trail_open = open(m);
  const uint32_t trail = count(m);

  std::vector<CPostingUnion> unions(n);
  for (size_t i = 0; i < n; ++i) unions[i].Init(this, term.literals[i], relation);

  // A term anchored at the start with one fixed-shape segment can stand only at the start of a
  // record: the records are walked in order and each one's first places are looked up in the
  // posting lists, the first literal's list skipping the records that cannot match.
  if (!lead_open && segments.size() == 1 && !sub_records_) {
    MatchRecordStarts(term, relation, unions, segments[0], trail, trail_open, set);
    return true;
  }

  // The leftmost start >= v of segment j, or -1.
  auto find_segment = [&](const Segment& seg, int64_t v) -> int64_t {
    int64_t p = v;
    for (size_t i = 0; i < seg.literal.size();) {
      const int64_t want = p + seg.offset[i];
      uint32_t got = 0;
      if (want > int64_t(UINT32_MAX) ||
          !unions[seg.literal[i]].NextAtOrAfter(uint32_t(want), &got)) {
        return -1;
      }
      if (int64_t(got) == want) {
        ++i;
      } else {
        p = int64_t(got) - seg.offset[i];
        i = 0;
      }
    }
    return p;
  };

  int64_t pos = 0;
  Unit unit;
  for (;;) {
    // An anchored term can only start at a unit's start: its first character is enough to find
    // the next candidate unit, and the rest of the segment is checked there.
    int64_t x0 = -1;
    if (lead_open) {
      x0 = find_segment(segments[0], pos);
    } else {
      uint32_t got = 0;
      if (pos <= int64_t(UINT32_MAX) &&
          unions[segments[0].literal[0]].NextAtOrAfter(uint32_t(pos), &got)) {
        x0 = got;
      }
    }
    if (x0 < 0) break;
    if (!FindUnit(uint32_t(x0), &unit)) {
      if (unit.next < 0) break;
      pos = std::max<int64_t>(unit.next, x0 + 1);
      continue;
    }
    const int64_t fail_next = std::max<int64_t>(unit.next, x0 + 1);
    const Segment& first = segments[0];
    const int64_t lead_min = unit.start + first.lead;
    // Every segment is looked for only at positions inside the unit, so the cursors are asked
    // for non-decreasing positions and nothing that a later unit needs is skipped.
    if (lead_min + first.length - 1 > unit.end) {
      pos = fail_next;
      continue;
    }
    if (x0 < lead_min) {
      pos = lead_min;
      continue;
    }
    if (!lead_open && x0 != lead_min) {  // anchored too late: try the next unit, not further on
      pos = fail_next;
      continue;
    }
    if (x0 + first.length - 1 > unit.end) {
      pos = fail_next;
      continue;
    }
    bool ok = true;
    bool exhausted = false;
    for (size_t i = 1; !lead_open && ok && i < first.literal.size(); ++i) {
      uint32_t got = 0;
      if (!unions[first.literal[i]].NextAtOrAfter(uint32_t(x0 + first.offset[i]), &got)) {
        exhausted = true;
        ok = false;
      } else {
        ok = int64_t(got) == x0 + first.offset[i];
      }
    }
    if (!ok) {
      if (exhausted) break;
      pos = fail_next;
      continue;
    }
    int64_t end = x0 + first.length;  // first position after the segment
    if (segments.size() == 1 && !trail_open) {
      const int64_t fixed = unit.end + 1 - trail - first.length;
      if (x0 < fixed && lead_open) {
        pos = fixed;
        continue;
      }
      ok = x0 == fixed;
    }
    for (size_t j = 1; ok && j < segments.size(); ++j) {
      const Segment& seg = segments[j];
      const int64_t v = end + seg.lead;
      if (v + seg.length - 1 > unit.end) {
        ok = false;
        break;
      }
      int64_t x = 0;
      if (j + 1 == segments.size() && !trail_open) {
        const int64_t fixed = unit.end + 1 - trail - seg.length;
        if (fixed < v) {
          ok = false;
          break;
        }
        x = find_segment(seg, fixed);
        if (x < 0) exhausted = true;
        ok = x == fixed;
      } else {
        x = find_segment(seg, v);
        if (x < 0) exhausted = true;
        ok = x >= 0 && x + seg.length - 1 <= unit.end;
      }
      end = x + seg.length;
    }
    if (ok && trail_open) ok = unit.end + 1 - end >= int64_t(trail);
    if (ok) {
      set->Push(unit.record);
      pos = std::max<int64_t>(Start(unit.record + 1), x0 + 1);
    } else {
      if (exhausted) break;  // a later segment has no occurrence left anywhere
      pos = fail_next;
    }
  }
  return true;
}
