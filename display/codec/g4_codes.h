// The Group 4 code trees: one for the T.6 mode codes, one each for the white and black run
// codes of T.4, walked bit by bit from the root. A node is {child for 0, child for 1}; a node
// whose children are both -1 is a leaf, and the leaf's index is its meaning.
//
// The decoder does not walk the trees bit by bit at run time: lookup tables are derived from
// them once (peek the next bits, get the leaf and the bits it took), which gives the same codes
// without a branch per bit. The trees stay the single source of the codes.
#ifndef ETOVASK_DISPLAY_CODEC_G4_CODES_H_
#define ETOVASK_DISPLAY_CODEC_G4_CODES_H_

#include <cstdint>

namespace g4 {

enum Mode : std::uint8_t {
  kV0 = 0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kHorizontal, kPass,
  kExtension,  // 0000001: the next 3 bits are skipped
  kEolPrefix,  // 0000000: prefix of EOL and EOFB; the next 3 bits are skipped
  kModeCount
};

struct CodeTree {
  const std::int32_t (*nodes)[2];
  std::int32_t node_count;
  std::int32_t root;
};

constexpr std::int32_t kModeTreeNodes = 22;
// Leaves 0..103 are the run codes of one colour (64 terminating, 27 make-up, 13 extended
// make-up), internal nodes 104..207 with the root at 104, and leaf 208 the error leaf reached by
// eight 0 bits, a prefix no run code has.
constexpr std::int32_t kRunTreeNodes = 209;
constexpr std::int32_t kRunTreeRoot = 104;
constexpr std::int32_t kErrorLeaf = 208;
constexpr int kMaxRunCodeBits = 13;
constexpr int kMaxModeCodeBits = 7;

const CodeTree& ModeTree();
const CodeTree& WhiteTree();
const CodeTree& BlackTree();
// The run length of leaf 0..103 of the white (colour 0) or black (colour 1) tree.
std::uint32_t RunLength(int colour, std::int32_t leaf);

// Lookup tables derived from the trees. Index: the next kMax*CodeBits bits, first bit in the
// most significant place. Every entry was found by walking a tree, so a table cannot disagree
// with the codes above.
struct ModeEntry {
  std::uint8_t mode;
  std::uint8_t bits;
};
const ModeEntry* ModeTable();  // 1 << kMaxModeCodeBits entries

// Run codes are looked up in two steps, so that the common short codes hit a root table small
// enough to stay in the first-level cache. Peek kMaxRunCodeBits bits as v; the root entry is
// RunTable(colour)[v >> kRunSubBits]. An entry of kind kSubTable holds in `run` the index of a
// sub-table for the codes longer than kRunRootBits that start there; the final entry is then
// RunTable(colour)[run + (v & ((1 << kRunSubBits) - 1))]. In both tables `bits` is the whole
// code's length, counted from the first peeked bit.
constexpr int kRunRootBits = 8;
constexpr int kRunSubBits = kMaxRunCodeBits - kRunRootBits;
struct RunEntry {
  std::uint16_t run;   // run length (0 for the error leaf), or a sub-table's index
  std::uint8_t bits;   // code length
  std::uint8_t kind;   // a RunKind
};
enum RunKind : std::uint8_t { kTerminating = 0, kMakeUp = 1, kError = 2, kSubTable = 3 };

const RunEntry* RunTable(int colour);

}  // namespace g4

#endif  // ETOVASK_DISPLAY_CODEC_G4_CODES_H_
