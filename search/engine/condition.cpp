/*
 * Turns a search condition into a tree by recursive descent, one token ahead. Parse hands the text
 * to the tokenizer; ParseExpression folds operators to the left, and ParseOperand takes either a
 * bracketed expression, by calling back into ParseExpression, or one term, which MakeTerm packs
 * into literals and gap words. Each step leaves the tokenizer on the first token it did not
 * consume. A failure travels up as a null pointer, with its code in m_error.
 */
#include "search/engine/condition.h"

#include <utility>

namespace {

constexpr char16_t kFullWidthPlus = 0xFF0B;
constexpr char16_t kFullWidthBar = 0xFF5C;
constexpr char16_t kFullWidthMinus = 0xFF0D;
constexpr char16_t kFullWidthOpen = 0xFF08;
constexpr char16_t kFullWidthClose = 0xFF09;
constexpr char16_t kFullWidthQuestion = 0xFF1F;
constexpr char16_t kFullWidthStar = 0xFF0A;
constexpr char16_t kFullWidthHash = 0xFF03;

bool IsAnchor(char16_t c) { return c == u'#' || c == kFullWidthHash; }
bool IsOneWildcard(char16_t c) { return c == u'?' || c == kFullWidthQuestion; }
bool IsAnyWildcard(char16_t c) { return c == u'*' || c == kFullWidthStar; }
bool IsLiteral(char16_t c) { return !IsAnchor(c) && !IsOneWildcard(c) && !IsAnyWildcard(c); }

}  // namespace

// Must list the same characters as the operator cases in NextToken: one listed here alone would
// give an empty term there without moving m_pos.
bool CConditionTokenizer::IsOperatorOrBracket(char16_t c) {
  switch (c) {
    case u'+': case kFullWidthPlus:
    case u'|': case kFullWidthBar:
    case u'-': case kFullWidthMinus:
    case u'(': case kFullWidthOpen:
    case u')': case kFullWidthClose:
      return true;
    default:
      return false;
  }
}

// Copies the text, so the caller's buffer may go, and loads the first token, so Current() is valid
// before the first NextToken().
void CConditionTokenizer::SetText(std::u16string_view text) {
  m_text.assign(text);
  m_pos = 0;
  NextToken();
}

void CConditionTokenizer::FreeText() {
  m_text.clear();
  m_text.shrink_to_fit();
  m_pos = 0;
}

CConditionTokenizer::Token CConditionTokenizer::NextToken() {
  m_term.clear();
  if (m_pos >= m_text.size()) return m_token = kEnd;
  const char16_t c = m_text[m_pos];
  switch (c) {
    case u'+': case kFullWidthPlus: ++m_pos; return m_token = kBoth;
    case u'|': case kFullWidthBar: ++m_pos; return m_token = kEither;
    case u'-': case kFullWidthMinus: ++m_pos; return m_token = kButNot;
    case u'(': case kFullWidthOpen: ++m_pos; return m_token = kOpen;
    case u')': case kFullWidthClose: ++m_pos; return m_token = kClose;
    default: break;
  }
  const size_t begin = m_pos;
  while (m_pos < m_text.size() && !IsOperatorOrBracket(m_text[m_pos])) ++m_pos;
  m_term.assign(m_text, begin, m_pos - begin);
  return m_token = kTerm;
}

std::unique_ptr<ConditionNode> CConditionParser::Parse(std::u16string_view condition, int* error) {
  m_error = kConditionNoError;
  m_operators = 0;
  m_tokenizer.SetText(condition);
  std::unique_ptr<ConditionNode> tree = ParseExpression(0);
  // ParseExpression stops at the first token that is no operator; unless that is the end, as with
  // the ")" of "a)", the tree covers only part of the text and is dropped.
  if (tree && m_tokenizer.Current() != CConditionTokenizer::kEnd) {
    m_error = kConditionTrailingText;
    tree.reset();
  }
  m_tokenizer.FreeText();
  // Callers must test the pointer, not the code: "(a" gives null together with kConditionNoError.
  if (error != nullptr) *error = tree ? kConditionNoError : m_error;
  return tree;
}

std::unique_ptr<ConditionNode> CConditionParser::ParseExpression(int depth) {
  std::unique_ptr<ConditionNode> tree = ParseOperand(depth);
  if (!tree) return nullptr;
  for (;;) {
    int32_t kind;
    switch (m_tokenizer.Current()) {
      case CConditionTokenizer::kBoth: kind = ConditionNode::kBoth; break;
      case CConditionTokenizer::kEither: kind = ConditionNode::kEither; break;
      case CConditionTokenizer::kButNot: kind = ConditionNode::kButNot; break;
      default: return tree;
    }
    // Counted over the whole condition, not per bracket: in a chain like a+b+c every operator puts
    // the tree so far one level deeper on the left.
    if (++m_operators > kMaxDepth) {
      m_error = kConditionTooLarge;
      return nullptr;
    }
    m_tokenizer.NextToken();
    std::unique_ptr<ConditionNode> operand = ParseOperand(depth);
    if (!operand) return nullptr;
    auto node = std::make_unique<ConditionNode>();
    node->kind = kind;
    node->left = std::move(tree);
    node->right = std::move(operand);
    tree = std::move(node);
  }
}

std::unique_ptr<ConditionNode> CConditionParser::ParseOperand(int depth) {
  switch (m_tokenizer.Current()) {
    case CConditionTokenizer::kOpen: {
      if (depth >= kMaxDepth) {
        m_error = kConditionTooLarge;
        return nullptr;
      }
      m_tokenizer.NextToken();
      std::unique_ptr<ConditionNode> inner = ParseExpression(depth + 1);
      if (!inner) return nullptr;
      // An unclosed bracket gives no tree and leaves the error code as it was.
      if (m_tokenizer.Current() != CConditionTokenizer::kClose) return nullptr;
      m_tokenizer.NextToken();
      return inner;
    }
    case CConditionTokenizer::kTerm: {
      std::unique_ptr<ConditionNode> term = MakeTerm(m_tokenizer.TermText(), &m_error);
      if (!term) return nullptr;
      // Only after MakeTerm has copied the term, since NextToken clears the string TermText()
      // refers to.
      m_tokenizer.NextToken();
      return term;
    }
    default:
      m_error = kConditionMissingOperand;
      return nullptr;
  }
}

// Works in two passes: the first counts literals and runs to size the layout, the second fills it.
// The term "a?b*c#" gives 3 literals in 3 runs and the gap words 0x80000000, 0x00010001,
// 0x80000002 and 0x00000003; the last stays closed because of the "#".
std::unique_ptr<ConditionNode> CConditionParser::MakeTerm(std::u16string_view term, int* error) {
  int32_t literals = 0;
  int32_t runs = 0;
  bool in_run = false;
  for (size_t i = 0; i < term.size(); ++i) {
    const char16_t c = term[i];
    if (IsAnchor(c) && i != 0 && i + 1 != term.size()) {
      *error = kConditionMissingOperand;
      return nullptr;
    }
    if (IsLiteral(c)) {
      ++literals;
      if (!in_run) ++runs;
      in_run = true;
    } else {
      in_run = false;
    }
  }
  if (literals > kMaxLiterals) {
    *error = kConditionTooLarge;
    return nullptr;
  }

  auto node = std::make_unique<ConditionNode>();
  node->kind = ConditionNode::kTerm;
  node->layout.assign(static_cast<size_t>(runs) + 3, 0);
  node->layout[0] = literals;
  node->layout[1] = runs;
  node->text.reserve(static_cast<size_t>(literals) + term.size());

  uint32_t gap_open = 0;
  int32_t wildcards = 0;
  int32_t position = 0;  // literal index where the next run starts
  size_t word = 2;
  size_t i = 0;
  auto close_gap = [&](size_t at) -> bool {
    // A larger count would spill out of its 12-bit field into the bits above it. The start needs
    // no check here, as at most 1024 literals fit its 16 bits.
    if (wildcards > kMaxGapWildcards) return false;
    node->layout[at] = static_cast<int32_t>(
        gap_open | (static_cast<uint32_t>(wildcards) << ConditionNode::kWildcardShift) |
        static_cast<uint32_t>(position));
    return true;
  };
  while (i < term.size()) {
    const char16_t c = term[i];
    if (IsAnchor(c)) {
      ++i;
    } else if (IsAnyWildcard(c)) {
      // The order of wildcards within a gap is lost on purpose: "a?*b" and "a*?b" both mean one
      // character or more, and give the same word.
      gap_open = ConditionNode::kOpenGap;
      ++i;
    } else if (IsOneWildcard(c)) {
      ++wildcards;
      ++i;
    } else {
      if (!close_gap(word)) {
        *error = kConditionTooLarge;
        return nullptr;
      }
      ++word;
      gap_open = 0;
      wildcards = 0;
      while (i < term.size() && IsLiteral(term[i])) {
        node->text.push_back(term[i]);
        ++position;
        ++i;
      }
    }
  }
  // The gap after the last run. `word` has moved once per run, so it is now 2 + runs, the last
  // element; with no runs it is also the first.
  if (!close_gap(word)) {
    *error = kConditionTooLarge;
    return nullptr;
  }
  // Without an anchor at its start a term may begin anywhere, so the first gap is opened. The
  // empty() test comes first because front() needs a character.
  if (term.empty() || !IsAnchor(term.front())) {
    node->layout[2] = static_cast<int32_t>(static_cast<uint32_t>(node->layout[2]) |
                                           ConditionNode::kOpenGap);
  }
  if (term.empty() || !IsAnchor(term.back())) {
    node->layout[word] = static_cast<int32_t>(static_cast<uint32_t>(node->layout[word]) |
                                              ConditionNode::kOpenGap);
  }
  node->text.append(term);
  return node;
}
