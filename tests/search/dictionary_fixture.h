// A small dictionary folder built with the .vdb writer: config.ini, Template/ and the six
// databases, with the two image databases on data discs (disc folders of their own, which a
// test puts "in the drive" through ETOVASK_DISC_ROOTS).
#ifndef ETOVASK_TESTS_SEARCH_DICTIONARY_FIXTURE_H_
#define ETOVASK_TESTS_SEARCH_DICTIONARY_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velsearch_test {

// Record numbers of the fixture's head characters in the dictionary table.
enum FixtureRecord : int32_t {
  kYi = 0,     // 一 U+4E00
  kDing = 1,   // 丁 U+4E01, also read ma3 in its fourth reading (union order)
  kMa = 2,     // 馬 U+99AC, ma3
  kMother = 3, // 媽 U+5ABD, ma1 / ma3
  kQuery = 4,  // 嗎 U+55CE, ma5 / ma3
  kPlane2 = 5, // U+20000, code "2-0000"
  kTai = 6,    // 台 U+53F0
  kTai2 = 7,   // 臺 U+81FA, a variant of 台
};

// Entry and page numbers of the fixture's images, either side of the disc split.
inline constexpr int32_t kEntryOnDisc1 = 14994;
inline constexpr int32_t kEntryOnDisc2 = 14995;
inline constexpr int32_t kPageOnDisc1 = 593;
inline constexpr int32_t kPageOnDisc2 = 594;
// A page number that two records of the page table share.
inline constexpr int32_t kSharedPage = 7;

// The bytes of the fixture's blobs, so tests can compare what reaches a slot.
std::vector<uint8_t> PageImage(int32_t page);
std::vector<uint8_t> EntryImage(int32_t entry);
std::vector<uint8_t> Glyph(const std::string& key, bool mainland);
std::vector<uint8_t> Voice(const std::string& reading);

struct DictionaryFolders {
  std::string dict;   // ends in "/"
  std::string disc1;  // a data disc's root holding Disk.id for disc 1 and database 2
  std::string disc2;
};

// Builds the fixture under `root`; false when a file could not be written. `extra_heads`
// filler records (read zz1, about 2 kB of fields each in a row of a search) follow the eight.
bool BuildDictionary(const std::string& root, DictionaryFolders* out, int extra_heads = 0);

}  // namespace velsearch_test

#endif  // ETOVASK_TESTS_SEARCH_DICTIONARY_FIXTURE_H_
