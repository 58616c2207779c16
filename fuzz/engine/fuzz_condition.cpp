// Conditions from outside: the parser must give a well-formed tree or none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "search/engine/condition.h"

namespace {

// Returns the height of the subtree, a lone term counting as 1, and traps on the first broken
// rule.
int Check(const ConditionNode* node) {
  if (node->kind == ConditionNode::kTerm) {
    const int32_t literals = node->LiteralCount();
    const int32_t runs = node->RunCount();
    // The sizes are checked before the loop below asks for any gap word.
    if (literals < 0 || runs < 0 || node->layout.size() != static_cast<size_t>(runs) + 3 ||
        node->text.size() < static_cast<size_t>(literals)) {
      __builtin_trap();
    }
    // Runs start in order inside the literals, and the last word closes at L.
    int32_t previous = -1;
    for (int32_t s = 0; s <= runs; ++s) {
      const int32_t start = ConditionNode::RunStart(node->GapWord(s));
      // Starts must strictly rise: with 3 literals and 2 runs, 0, 2, 3 pass but 0, 0, 3 trap.
      // Starting from -1 lets the first run begin at 0.
      if (start <= previous || start > literals) __builtin_trap();
      previous = start;
    }
    if (ConditionNode::RunStart(node->GapWord(runs)) != literals) __builtin_trap();
    return 1;
  }
  if (!node->left || !node->right) __builtin_trap();
  const int depth = 1 + std::max(Check(node->left.get()), Check(node->right.get()));
  // Tested only after both children return, so it checks the parser's depth limit but does not
  // bound this recursion.
  if (depth > CConditionParser::kMaxDepth + 2) __builtin_trap();
  return depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  CConditionParser parser;
  int error = 0;
  auto tree = parser.Parse(text, &error);
  // A null tree counts as a refusal and passes, whatever the error code.
  if (tree) Check(tree.get());
  return 0;
}
