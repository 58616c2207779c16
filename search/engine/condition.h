// Condition expressions of full-text searches: terms combined with "+" (both), "|" (either) and
// "-" (but not), grouped by brackets, with "?", "*" and the anchor "#" inside a term. Every
// operator, bracket, wildcard and anchor also has a full-width form that works alike.
//
// The parser builds a tree of ConditionNodes that the full-text index evaluates into a
// CRecordNumberSet. Operators have equal precedence and group from the left: a|b+c is (a|b)+c.
#ifndef ETOVASK_SEARCH_ENGINE_CONDITION_H_
#define ETOVASK_SEARCH_ENGINE_CONDITION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ConditionNode {
  enum Kind : int32_t { kBoth = 0, kButNot = 1, kEither = 2, kTerm = 3 };

  // Layout word fields: where a run starts in the literals, the "?" count of the gap before it,
  // and whether that gap may also hold any number of further characters.
  static constexpr uint32_t kStartMask = 0xFFFF;
  static constexpr int kWildcardShift = 16;
  static constexpr uint32_t kWildcardMask = 0xFFF;
  static constexpr uint32_t kOpenGap = 0x80000000u;

  int32_t kind = kTerm;
  // Operators: the two operands.
  std::unique_ptr<ConditionNode> left;
  std::unique_ptr<ConditionNode> right;
  // Terms: the literal characters in order, followed by the whole term as written.
  std::u16string text;
  // Terms: L (literal count), R (run count), then R + 1 gap words: word s < R is the gap before
  // run s, word R the gap after the last run (its start field holds L).
  std::vector<int32_t> layout;

  int32_t LiteralCount() const { return layout[0]; }
  int32_t RunCount() const { return layout[1]; }
  uint32_t GapWord(int32_t s) const { return static_cast<uint32_t>(layout[2 + s]); }
  static int32_t RunStart(uint32_t word) { return static_cast<int32_t>(word & kStartMask); }
  static int32_t GapWildcards(uint32_t word) {
    return static_cast<int32_t>((word >> kWildcardShift) & kWildcardMask);
  }
  static bool GapOpen(uint32_t word) { return (word & kOpenGap) != 0; }
  std::u16string_view Literals() const {
    return std::u16string_view(text).substr(0, static_cast<size_t>(LiteralCount()));
  }
};

// Codes the parser reports for a condition that gives no tree (the values of the system error
// codes callers were written against).
enum ConditionError : int {
  kConditionNoError = 0,       // also: an open bracket that is never closed
  kConditionTrailingText = 1,  // text left after a complete expression: a(b), a)
  kConditionMissingOperand = 2,  // +a, a+, (), empty; or "#" inside a term
  kConditionTooLarge = 6,      // a term of more than 1024 literals, a gap of more than 4095 "?",
                               // or brackets and operators nested too deep
};

class CConditionTokenizer {
 public:
  enum Token : int32_t {
    kEnd = 1,
    kBoth = 10,
    kEither = 11,
    kButNot = 12,
    kOpen = 13,
    kClose = 14,
    kTerm = 17,
  };

  virtual ~CConditionTokenizer() = default;

  void SetText(std::u16string_view text);
  Token NextToken();
  void FreeText();

  Token Current() const { return m_token; }
  const std::u16string& TermText() const { return m_term; }

  // Operators and brackets, ASCII or full-width; they end a term.
  static bool IsOperatorOrBracket(char16_t c);

 private:
  Token m_token = kEnd;
  std::u16string m_term;
  std::u16string m_text;
  size_t m_pos = 0;
};

class CConditionParser {
 public:
  // Deeper nesting than this (brackets plus chained operators) is refused, so that neither the
  // parser nor the evaluation of the tree can exhaust the stack.
  static constexpr int kMaxDepth = 1024;
  static constexpr int32_t kMaxLiterals = 1024;
  static constexpr int32_t kMaxGapWildcards = 0xFFF;

  virtual ~CConditionParser() = default;

  // The tree, owned by the caller, or null; `error` (if given) receives the ConditionError.
  std::unique_ptr<ConditionNode> Parse(std::u16string_view condition, int* error = nullptr);

  // Builds the node of one term as written; null with `error` set when the term is refused.
  static std::unique_ptr<ConditionNode> MakeTerm(std::u16string_view term, int* error);

 private:
  std::unique_ptr<ConditionNode> ParseExpression(int depth);
  std::unique_ptr<ConditionNode> ParseOperand(int depth);

  CConditionTokenizer m_tokenizer;
  int m_error = kConditionNoError;
  // Operator nodes so far; with the bracket depth it bounds the height of the tree.
  int m_operators = 0;
};

#endif  // ETOVASK_SEARCH_ENGINE_CONDITION_H_
