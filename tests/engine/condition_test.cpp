/*
 * Exercises the search condition parser from text to tree, including the packed words that
 * describe each term and the token stream. The tree tests render a parsed condition in prefix
 * form, so grouping can be compared as a plain string. The refusal and limit tests check for a
 * null tree, and the limit cases sit on both sides of each boundary. The layout tests rebuild the
 * expected words with a small packing helper, then read some of them back through the node's
 * accessors.
 */
#include "search/engine/condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// The tree in prefix form, each term as written: "(+ (| a b) c)".
std::string Show(const ConditionNode* node) {
  // A refused condition has no tree, so it shows as "null" and a failed comparison still prints
  // something readable.
  if (node == nullptr) return "null";
  switch (node->kind) {
    case ConditionNode::kBoth: return "(+ " + Show(node->left.get()) + " " + Show(node->right.get()) + ")";
    case ConditionNode::kButNot: return "(- " + Show(node->left.get()) + " " + Show(node->right.get()) + ")";
    case ConditionNode::kEither: return "(| " + Show(node->left.get()) + " " + Show(node->right.get()) + ")";
    // A term's text holds its literals followed by the term as written, so skipping LiteralCount()
    // units leaves the written form. For "#1*#" the text is "1#1*#" with one literal, and the
    // result is "#1*#".
    default:
      return platform::Utf16ToUtf8(std::u16string_view(node->text).substr(
          static_cast<size_t>(node->LiteralCount())));
  }
}

std::string Parse(std::u16string_view text, int* error = nullptr) {
  CConditionParser parser;
  return Show(parser.Parse(text, error).get());
}

// Operators have no precedence over one another: "a|b+c" groups as (a|b)+c, and only brackets
// change that. Full-width operators and brackets act like the ASCII ones, a space belongs to the
// term, and full-width characters inside a term keep their written form in the tree's text.
TEST(ConditionParser, TreesGroupFromTheLeftWithEqualPrecedence) {
  struct Case {
    std::u16string condition;
    std::string tree;
  };
  const Case cases[] = {
      {u"a", "a"},
      {u"a+b|c", "(| (+ a b) c)"},
      {u"(a+b)|c", "(| (+ a b) c)"},
      {u"a+(b|c)", "(+ a (| b c))"},
      {u"a|b+c", "(+ (| a b) c)"},
      {u"a-b-c", "(- (- a b) c)"},
      {u"a\uFF0Bb", "(+ a b)"},
      {u"a\uFF5Cb\uFF0Dc", "(- (| a b) c)"},
      {u"\uFF08a\uFF09", "a"},
      {u"a b+c", "(+ a b c)"},
      {u"((a))", "a"},
      {u"#1*#", "#1*#"},
      {u"\uFF03\u4E00\uFF0A", "\xEF\xBC\x83\xE4\xB8\x80\xEF\xBC\x8A"},
  };
  for (const Case& c : cases) {
    // Preset to -1 so that the check below also shows that success writes the error code.
    int error = -1;
    EXPECT_EQ(Parse(c.condition, &error), c.tree) << platform::Utf16ToUtf8(c.condition);
    EXPECT_EQ(error, kConditionNoError);
  }
}

// A null tree does not imply an error code: an unclosed bracket, as in "(a", yields null with
// kConditionNoError, so callers must test the tree as well. A '#' between literals, as in "a#b",
// counts as a missing operand, while a bracket straight after a term is trailing text.
TEST(ConditionParser, RefusedConditionsReportTheirError) {
  struct Case {
    std::u16string condition;
    int error;
  };
  const Case cases[] = {
      {u"a(b)", kConditionTrailingText},
      {u"a)", kConditionTrailingText},
      {u"", kConditionMissingOperand},
      {u"+a", kConditionMissingOperand},
      {u"a+", kConditionMissingOperand},
      {u"()", kConditionMissingOperand},
      {u"a|(b+)", kConditionMissingOperand},
      {u"a#b", kConditionMissingOperand},
      {u"x+a\uFF03b", kConditionMissingOperand},
      {u"(a", kConditionNoError},
      {u"((a+b)", kConditionNoError},
      {std::u16string(1025, u'x'), kConditionTooLarge},
      {u"a" + std::u16string(4096, u'?') + u"b", kConditionTooLarge},
      {std::u16string(1025, u'(') + u"a" + std::u16string(1025, u')'), kConditionTooLarge},
  };
  for (const Case& c : cases) {
    int error = -1;
    CConditionParser parser;
    // Some inputs run to thousands of units, so failure messages show only the first 40.
    EXPECT_EQ(parser.Parse(c.condition, &error), nullptr)
        << platform::Utf16ToUtf8(c.condition.substr(0, 40));
    EXPECT_EQ(error, c.error) << platform::Utf16ToUtf8(c.condition.substr(0, 40));
  }
}

// The accepted maxima are 1024 literals, 4095 '?' between two literals, 1024 nested brackets and
// 1024 operators in a chain. One parser serves every call, so nothing counted in one Parse may
// carry over into the next.
TEST(ConditionParser, LimitsAcceptTheirLastValue) {
  CConditionParser parser;
  EXPECT_NE(parser.Parse(std::u16string(1024, u'x')), nullptr);
  EXPECT_NE(parser.Parse(u"a" + std::u16string(4095, u'?') + u"b"), nullptr);
  EXPECT_NE(parser.Parse(std::u16string(1024, u'(') + u"a" + std::u16string(1024, u')')),
            nullptr);
  std::u16string chain = u"a";
  for (int i = 0; i < 1024; ++i) chain += u"+a";
  EXPECT_NE(parser.Parse(chain), nullptr);
  // The 1025th operator, making 1026 terms, tips the chain over the limit.
  chain += u"+a";
  EXPECT_EQ(parser.Parse(chain), nullptr);
}

constexpr uint32_t kOpen = 0x80000000u;
// Packs one gap word: bit 31 is the open flag, the wildcard count starts at bit 16, and the low 16
// bits hold the start. Gap(2, 1, false) is 0x00020001.
uint32_t Gap(uint32_t wildcards, uint32_t start, bool open) {
  return (open ? kOpen : 0) | (wildcards << 16) | start;
}

// R runs of literals have R + 1 gap words, one before each run and one after the last. Each start
// is the offset in the literals where the next run begins, and the final one equals L. '?' adds to
// the count, '*' opens the gap, and an outer gap is open unless '#' closes it; a '*' beside the
// '#' keeps it open. So "a?c" gives runs at 0 and 1, with a closed one-wildcard gap between them.
TEST(ConditionParser, TermLayoutWords) {
  struct Case {
    std::u16string term;
    std::u16string literals;
    std::vector<uint32_t> layout;  // L, R, then the gap words
  };
  const Case cases[] = {
      {u"abc", u"abc", {3, 1, Gap(0, 0, true), Gap(0, 3, true)}},
      {u"#abc", u"abc", {3, 1, Gap(0, 0, false), Gap(0, 3, true)}},
      {u"abc#", u"abc", {3, 1, Gap(0, 0, true), Gap(0, 3, false)}},
      {u"#abc#", u"abc", {3, 1, Gap(0, 0, false), Gap(0, 3, false)}},
      {u"#abc*#", u"abc", {3, 1, Gap(0, 0, false), Gap(0, 3, true)}},
      {u"a?c", u"ac", {2, 2, Gap(0, 0, true), Gap(1, 1, false), Gap(0, 2, true)}},
      {u"a??b*c",
       u"abc",
       {3, 3, Gap(0, 0, true), Gap(2, 1, false), Gap(0, 2, true), Gap(0, 3, true)}},
      {u"#1*#", u"1", {1, 1, Gap(0, 0, false), Gap(0, 1, true)}},
      {u"#?*12??#", u"12", {2, 1, Gap(1, 0, true), Gap(2, 2, false)}},
      {u"\uFF03a\uFF1F\uFF1Fb\uFF0A\uFF03",
       u"ab",
       {2, 2, Gap(0, 0, false), Gap(2, 1, false), Gap(0, 2, true)}},
      {u"*?", u"", {0, 0, Gap(1, 0, true)}},
      {u"#", u"", {0, 0, Gap(0, 0, false)}},
      {u" ab ", u" ab ", {4, 1, Gap(0, 0, true), Gap(0, 4, true)}},
  };
  for (const Case& c : cases) {
    CConditionParser parser;
    auto tree = parser.Parse(c.term);
    ASSERT_NE(tree, nullptr) << platform::Utf16ToUtf8(c.term);
    // Fatal, because the layout checks below apply only to a term node.
    ASSERT_EQ(tree->kind, ConditionNode::kTerm);
    EXPECT_EQ(tree->text, c.literals + c.term) << platform::Utf16ToUtf8(c.term);
    EXPECT_EQ(tree->Literals(), c.literals);
    std::vector<uint32_t> layout(tree->layout.begin(), tree->layout.end());
    EXPECT_EQ(layout, c.layout) << platform::Utf16ToUtf8(c.term);
  }
}

TEST(ConditionParser, LayoutAccessorsReadTheWords) {
  CConditionParser parser;
  auto tree = parser.Parse(u"a??b*c");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->LiteralCount(), 3);
  EXPECT_EQ(tree->RunCount(), 3);
  EXPECT_EQ(ConditionNode::GapWildcards(tree->GapWord(1)), 2);
  EXPECT_EQ(ConditionNode::RunStart(tree->GapWord(1)), 1);
  EXPECT_FALSE(ConditionNode::GapOpen(tree->GapWord(1)));
  EXPECT_TRUE(ConditionNode::GapOpen(tree->GapWord(2)));
  EXPECT_EQ(ConditionNode::RunStart(tree->GapWord(3)), 3);
}

TEST(ConditionTokenizer, TermsRunUpToOperatorsAndBrackets) {
  CConditionTokenizer tokenizer;
  tokenizer.SetText(u"ab c\uFF0B(d?)");
  // SetText already stands on the first token, so it is recorded before any NextToken call. The
  // loop then records the end token too, which is why the kinds finish with 1.
  std::vector<int> kinds{tokenizer.Current()};
  std::vector<std::u16string> terms{tokenizer.TermText()};
  while (tokenizer.Current() != CConditionTokenizer::kEnd) {
    kinds.push_back(tokenizer.NextToken());
    terms.push_back(tokenizer.TermText());
  }
  EXPECT_EQ(kinds, (std::vector<int>{17, 10, 13, 17, 14, 1}));
  EXPECT_EQ(terms[0], u"ab c");
  EXPECT_EQ(terms[3], u"d?");
  // The end stays the end.
  EXPECT_EQ(tokenizer.NextToken(), CConditionTokenizer::kEnd);
}

}  // namespace
