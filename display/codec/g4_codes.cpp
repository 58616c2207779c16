#include "display/codec/g4_codes.h"

#include <cstdlib>
#include <cstring>

namespace g4 {
namespace {

struct Code {
  const char* bits;
  std::uint32_t value;  // the mode, or the run length
};

const Code kModeCodes[] = {
    {"1", kV0},          {"011", kVR1},        {"010", kVL1},     {"001", kHorizontal},
    {"0001", kPass},     {"000011", kVR2},     {"000010", kVL2},  {"0000011", kVR3},
    {"0000010", kVL3},   {"0000001", kExtension}, {"0000000", kEolPrefix},
};

// T.4 white codes: terminating 0..63, then make-up 64..1728.
const Code kWhiteCodes[] = {
    {"00110101", 0},    {"000111", 1},      {"0111", 2},        {"1000", 3},
    {"1011", 4},        {"1100", 5},        {"1110", 6},        {"1111", 7},
    {"10011", 8},       {"10100", 9},       {"00111", 10},      {"01000", 11},
    {"001000", 12},     {"000011", 13},     {"110100", 14},     {"110101", 15},
    {"101010", 16},     {"101011", 17},     {"0100111", 18},    {"0001100", 19},
    {"0001000", 20},    {"0010111", 21},    {"0000011", 22},    {"0000100", 23},
    {"0101000", 24},    {"0101011", 25},    {"0010011", 26},    {"0100100", 27},
    {"0011000", 28},    {"00000010", 29},   {"00000011", 30},   {"00011010", 31},
    {"00011011", 32},   {"00010010", 33},   {"00010011", 34},   {"00010100", 35},
    {"00010101", 36},   {"00010110", 37},   {"00010111", 38},   {"00101000", 39},
    {"00101001", 40},   {"00101010", 41},   {"00101011", 42},   {"00101100", 43},
    {"00101101", 44},   {"00000100", 45},   {"00000101", 46},   {"00001010", 47},
    {"00001011", 48},   {"01010010", 49},   {"01010011", 50},   {"01010100", 51},
    {"01010101", 52},   {"00100100", 53},   {"00100101", 54},   {"01011000", 55},
    {"01011001", 56},   {"01011010", 57},   {"01011011", 58},   {"01001010", 59},
    {"01001011", 60},   {"00110010", 61},   {"00110011", 62},   {"00110100", 63},
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},
    {"00110110", 320},  {"00110111", 384},  {"01100100", 448},  {"01100101", 512},
    {"01101000", 576},  {"01100111", 640},  {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},  {"010011011", 1728},
};

// T.4 black codes: terminating 0..63, then make-up 64..1728.
const Code kBlackCodes[] = {
    {"0000110111", 0},   {"010", 1},          {"11", 2},           {"10", 3},
    {"011", 4},          {"0011", 5},         {"0010", 6},         {"00011", 7},
    {"000101", 8},       {"000100", 9},       {"0000100", 10},     {"0000101", 11},
    {"0000111", 12},     {"00000100", 13},    {"00000111", 14},    {"000011000", 15},
    {"0000010111", 16},  {"0000011000", 17},  {"0000001000", 18},  {"00001100111", 19},
    {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64},  {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448},
    {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832},
    {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Extended make-up codes 1792..2560, shared by both colours.
const Code kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr int kRunCodesPerColour = 104;
// Root entries, then room for the sub-tables. Each colour needs fewer than ten (the long codes
// share few 8-bit prefixes); running out is a defect caught at load.
constexpr int kMaxSubTables = 16;
constexpr int kRunTableSize = (1 << kRunRootBits) + kMaxSubTables * (1 << kRunSubBits);
static_assert(sizeof kWhiteCodes / sizeof kWhiteCodes[0] == 91);
static_assert(sizeof kBlackCodes / sizeof kBlackCodes[0] == 91);
static_assert(sizeof kExtendedCodes / sizeof kExtendedCodes[0] == 13);

struct Tables {
  std::int32_t mode_nodes[kModeTreeNodes][2];
  std::int32_t white_nodes[kRunTreeNodes][2];
  std::int32_t black_nodes[kRunTreeNodes][2];
  std::uint32_t run_lengths[2][kRunCodesPerColour];
  CodeTree mode_tree, white_tree, black_tree;
  ModeEntry mode_table[1 << kMaxModeCodeBits];
  RunEntry run_table[2][kRunTableSize];

  Tables();
};

// Places `code` in the tree, creating internal nodes from *next_internal. A clash with another
// code is a defect in the tables above; it aborts at load rather than decode wrongly.
void Insert(std::int32_t (*nodes)[2], std::int32_t root, std::int32_t* next_internal,
            std::int32_t limit, const char* bits, std::int32_t leaf) {
  std::int32_t node = root;
  const std::size_t n = std::strlen(bits);
  for (std::size_t i = 0; i < n; ++i) {
    const int b = bits[i] - '0';
    std::int32_t& child = nodes[node][b];
    if (i + 1 == n) {
      if (child != -1) std::abort();
      child = leaf;
      return;
    }
    if (child == -1) {
      if (*next_internal >= limit) std::abort();
      child = (*next_internal)++;
    }
    node = child;
  }
}

void BuildRunTree(std::int32_t (*nodes)[2], const Code* codes, std::uint32_t* lengths) {
  for (std::int32_t i = 0; i < kRunTreeNodes; ++i) nodes[i][0] = nodes[i][1] = -1;
  std::int32_t next = kRunTreeRoot + 1;
  std::int32_t leaf = 0;
  for (int i = 0; i < 91; ++i, ++leaf) {
    Insert(nodes, kRunTreeRoot, &next, kErrorLeaf, codes[i].bits, leaf);
    lengths[leaf] = codes[i].value;
  }
  for (const Code& c : kExtendedCodes) {
    Insert(nodes, kRunTreeRoot, &next, kErrorLeaf, c.bits, leaf);
    lengths[leaf++] = c.value;
  }
  Insert(nodes, kRunTreeRoot, &next, kErrorLeaf, "00000000", kErrorLeaf);
}

// Walks `tree` over the first bits of `index` (width `bits`, first bit most significant).
// Returns the leaf and sets *used; -1 if the tree has a hole there or the code is longer.
std::int32_t Walk(const CodeTree& tree, std::uint32_t index, int bits, int* used) {
  std::int32_t node = tree.root;
  for (int i = 0; i < bits; ++i) {
    node = tree.nodes[node][(index >> (bits - 1 - i)) & 1];
    if (node < 0) return -1;
    if (tree.nodes[node][0] == -1 && tree.nodes[node][1] == -1) {
      *used = i + 1;
      return node;
    }
  }
  return -1;
}

Tables::Tables() {
  // Mode tree: root 0, internal nodes from 1, leaves numbered after them by their mode.
  for (auto& n : mode_nodes) n[0] = n[1] = -1;
  std::int32_t next = 1;
  constexpr std::int32_t kModeLeafBase = kModeTreeNodes - kModeCount;
  for (const Code& c : kModeCodes)
    Insert(mode_nodes, 0, &next, kModeLeafBase, c.bits,
           kModeLeafBase + static_cast<std::int32_t>(c.value));
  BuildRunTree(white_nodes, kWhiteCodes, run_lengths[0]);
  BuildRunTree(black_nodes, kBlackCodes, run_lengths[1]);
  mode_tree = {mode_nodes, kModeTreeNodes, 0};
  white_tree = {white_nodes, kRunTreeNodes, kRunTreeRoot};
  black_tree = {black_nodes, kRunTreeNodes, kRunTreeRoot};

  // Both codes are complete prefix codes, so every index reaches a leaf; a hole would be a
  // defect of the tables and stops the program at load.
  for (std::uint32_t i = 0; i < (1u << kMaxModeCodeBits); ++i) {
    int used = 0;
    const std::int32_t leaf = Walk(mode_tree, i, kMaxModeCodeBits, &used);
    if (leaf < 0) std::abort();
    mode_table[i] = {static_cast<std::uint8_t>(leaf - kModeLeafBase),
                     static_cast<std::uint8_t>(used)};
  }
  for (int colour = 0; colour < 2; ++colour) {
    const CodeTree& tree = colour == 0 ? white_tree : black_tree;
    RunEntry* table = run_table[colour];
    auto entry = [&](std::uint32_t index) {
      int used = 0;
      const std::int32_t leaf = Walk(tree, index, kMaxRunCodeBits, &used);
      if (leaf < 0) std::abort();
      if (leaf == kErrorLeaf) return RunEntry{0, static_cast<std::uint8_t>(used), kError};
      const std::uint32_t run = run_lengths[colour][leaf];
      return RunEntry{static_cast<std::uint16_t>(run), static_cast<std::uint8_t>(used),
                      run >= 64 ? kMakeUp : kTerminating};
    };
    int next_sub = 1 << kRunRootBits;
    for (std::uint32_t root = 0; root < (1u << kRunRootBits); ++root) {
      // A prefix whose codes all fit in the root bits gives one entry for every continuation.
      bool longer = false;
      for (std::uint32_t rest = 0; rest < (1u << kRunSubBits); ++rest)
        longer = longer || entry(root << kRunSubBits | rest).bits > kRunRootBits;
      if (!longer) {
        table[root] = entry(root << kRunSubBits);
        continue;
      }
      if (next_sub + (1 << kRunSubBits) > kRunTableSize) std::abort();
      table[root] = RunEntry{static_cast<std::uint16_t>(next_sub), 0, kSubTable};
      for (std::uint32_t rest = 0; rest < (1u << kRunSubBits); ++rest)
        table[next_sub + static_cast<int>(rest)] = entry(root << kRunSubBits | rest);
      next_sub += 1 << kRunSubBits;
    }
  }
}

const Tables& Get() {
  static const Tables tables;
  return tables;
}

// Builds the trees while the library loads, so no decode pays for it and no two threads race
// to build them (the function-local static above would also be safe, this keeps it off the
// first image's path).
[[maybe_unused]] const Tables& kBuiltAtLoad = Get();

}  // namespace

const CodeTree& ModeTree() { return Get().mode_tree; }
const CodeTree& WhiteTree() { return Get().white_tree; }
const CodeTree& BlackTree() { return Get().black_tree; }
std::uint32_t RunLength(int colour, std::int32_t leaf) {
  return leaf >= 0 && leaf < kRunCodesPerColour ? Get().run_lengths[colour & 1][leaf] : 0;
}
const ModeEntry* ModeTable() { return Get().mode_table; }
const RunEntry* RunTable(int colour) { return Get().run_table[colour & 1]; }

}  // namespace g4
