/*
 * Writes small INI files byte by byte and checks what the profile-style getters and the writer
 * make of them. A test puts raw bytes into a file, calls the getters or writer by path, then
 * compares the returned UTF-16 text or the file's bytes. Reader tests cover matching, defaults,
 * truncation, encodings and broken input; writer tests cover what must stay unchanged around an
 * edit.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/text.h"
#include "tests/platform/temp_dir.h"

namespace platform {
namespace {

// Every call to Write in one test goes to the same config.ini, so a later call replaces the
// earlier contents. GoogleTest builds a new fixture for each test, so files don't carry over
// through dir_.
class IniTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    const std::string path = dir_.path() + "/config.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed to the code under test.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Returns the bytes undecoded, so that line ends, byte order marks and encoding can be compared
  // exactly.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  TempDir dir_;
};

// The fallback "def" appears nowhere in the file, so it tells an absent key from one that is
// present but empty.
TEST_F(IniTest, ReadsWithProfileSemantics) {
  const std::string path = Write(
      "; comment\n"
      "[Config]\n"
      "  RootPath =  /opt/dict  \n"
      "Empty=\n"
      "Quoted=\"  spaced  \"\n"
      "Single='x'\n"
      "HalfQuote=\"abc\n"
      "Dup=first\n"
      "dup=second\n"
      "Count=  42abc\n"
      "NoEquals\n"
      "[ other ]\n"
      "RootPath=other\n"
      "[CONFIG]\n"
      "Later=from duplicate section\n"
      "Dup=third\n");
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* want;
  } cases[] = {
      {u"Config", u"RootPath", u"/opt/dict"},
      {u"config", u"ROOTPATH", u"/opt/dict"},            // names ignore case
      {u"Config", u"Empty", u""},                        // present but empty
      {u"Config", u"Quoted", u"  spaced  "},             // one pair of quotes stripped
      {u"Config", u"Single", u"x"},
      {u"Config", u"HalfQuote", u"\"abc"},
      {u"Config", u"Dup", u"first"},                     // first match wins
      {u"Config", u"Later", u"from duplicate section"},  // repeated sections are searched too
      {u"Config", u"NoEquals", u"def"},
      {u"Other", u"RootPath", u"other"},                 // section name trimmed
      {u"Config", u"Missing", u"def"},
      {u"Missing", u"RootPath", u"def"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, u"def", 256, path), c.want)
        << Utf16ToUtf8(c.section) << "/" << Utf16ToUtf8(c.key);
  }
  // Leading blanks are skipped and parsing stops at the first non-digit, giving 42. A missing or
  // empty value yields the default, but text without a leading number, such as /opt/dict, yields
  // 0.
  EXPECT_EQ(GetPrivateProfileInt(u"Config", u"Count", -1, path), 42);
  EXPECT_EQ(GetPrivateProfileInt(u"Config", u"Missing", -1, path), -1);
  EXPECT_EQ(GetPrivateProfileInt(u"Config", u"Empty", -1, path), -1);
  EXPECT_EQ(GetPrivateProfileInt(u"Config", u"RootPath", -1, path), 0);
}

TEST_F(IniTest, MissingOrUnreadableFileGivesDefault) {
  EXPECT_EQ(GetPrivateProfileString(u"A", u"B", u"dflt", 256, dir_.path() + "/none.ini"), u"dflt");
  EXPECT_EQ(GetPrivateProfileString(u"A", u"B", u"dflt", 256, dir_.path()), u"dflt");  // a folder
  EXPECT_EQ(GetPrivateProfileInt(u"A", u"B", 5, dir_.path() + "/none.ini"), 5);
}

// The size counts UTF-16 units including a terminator, so 3 leaves room for two. U+20000 takes two
// units: size 4 has room only for its first half and drops it, while size 5 fits "ab" plus the
// pair.
TEST_F(IniTest, TruncatesToSizeMinusOneOnCharacterBoundary) {
  // The literal is split because a hex escape would otherwise take the following "cd" as more
  // digits.
  const std::string path = Write("[S]\nK=ab\xF0\xA0\x80\x80" "cd\n");  // ab + U+20000 + cd
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 0, path), u"");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 1, path), u"");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 3, path), u"ab");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 4, path), u"ab");  // not half a pair
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 5, path), u"ab\U00020000");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"Missing", u"default", 4, path), u"def");
  // A default loses trailing blanks only.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"Missing", u"  d  ", 64, path), u"  d");
}

TEST_F(IniTest, ReadsCrlfAndUtf16AndBomFiles) {
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 64, Write("[S]\r\nK=v\r\nL=w\r\n")), u"v");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 64, Write("\xEF\xBB\xBF[S]\nK=\xE5\xAD\x97\n")),
            u"\u5B57");
  std::string utf16 = "\xFF\xFE";
  // A zero after each byte gives little-endian UTF-16, which holds for ASCII text only.
  for (char c : std::string("[S]\r\nK=v\r\n")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 64, Write(utf16)), u"v");
  // An odd trailing byte in a UTF-16 file is ignored, not read past.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 64, Write(utf16 + "x")), u"v");
}

// The explicit length 18 keeps the embedded NUL and also takes in the literal's own terminator.
TEST_F(IniTest, HostileFilesFailCleanly) {
  // Invalid UTF-8, NULs, unterminated sections, lone CRs: read without crashing.
  const std::string path = Write(std::string("[S\n\x80\xFF=\0\n[S]\rK=v\n[", 18));
  // A lone CR ends no line: "[S]\rK=v" stays one line, so K is not found.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"d", 64, path), u"d");
  // "[S" opens section S even without its bracket. Each invalid byte reads as one U+FFFD, and the
  // value is a single NUL rather than empty.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"\uFFFD\uFFFD", u"d", 64, path), std::u16string(u"\0", 1));
}

// Sections and keys match without case, but a replaced line takes the caller's spelling and loses
// its blanks: "y = 2" becomes "Y=two". A new key goes before the blank line that ends its section,
// a new section at the end of the file, both with the file's CRLF.
TEST_F(IniTest, WriterKeepsOtherLinesAndLineEnds) {
  const std::string path = Write("; keep me\r\n[A]\r\nx=1\r\ny = 2\r\n\r\n[B]\r\nz=3\r\n");
  ASSERT_TRUE(WritePrivateProfileString(u"a", u"Y", u"two", path));
  ASSERT_TRUE(WritePrivateProfileString(u"A", u"new", u"n", path));
  ASSERT_TRUE(WritePrivateProfileString(u"C", u"k", u"\u5B57", path));
  EXPECT_EQ(Read(path),
            "; keep me\r\n[A]\r\nx=1\r\nY=two\r\nnew=n\r\n\r\n[B]\r\nz=3\r\n[C]\r\nk=\xE5\xAD\x97\r\n");
  EXPECT_EQ(GetPrivateProfileString(u"C", u"K", u"", 64, path), u"\u5B57");
}

TEST_F(IniTest, WriterCreatesFileAndPreservesMode) {
  const std::string path = dir_.path() + "/new.ini";
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"K", u"v", path));
  EXPECT_EQ(Read(path), "[S]\nK=v\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"K", u"w", path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Read(path), "[S]\nK=w\n");
}

// Each case would read back differently if written: a line break would start another line, and key
// "K=1" with value "v" would come back as K holding "1=v". A refusal must leave the file's bytes
// untouched.
TEST_F(IniTest, WriterRefusesValuesThatWouldBreakTheFile) {
  const std::string path = Write("[S]\nK=v\n");
  struct Case {
    std::u16string section, key, value;
  } cases[] = {
      {u"S", u"K", u"a\nb"}, {u"S", u"K", u"a\rb"}, {u"S", u"K", std::u16string(u"a\0b", 3)},
      {u"S\n", u"K", u"v"},  {u"S", u"K\r", u"v"},  {u"S]", u"K", u"v"},
      {u"S", u"K=1", u"v"},  {u"S", u"", u"v"},     {u"", u"K", u"v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path))
        << Utf16ToUtf8(c.section) << "/" << Utf16ToUtf8(c.key);
  }
  EXPECT_EQ(Read(path), "[S]\nK=v\n");
  // Missing parent folders make the write fail.
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"K", u"v", dir_.path() + "/no/such/dir/x.ini"));
}

TEST_F(IniTest, WriterKeepsUtf16Encoding) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[S]\r\nK=v\r\n")) utf16 += std::string{c, '\0'};
  const std::string path = Write(utf16);
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"K", u"w", path));
  std::string want = "\xFF\xFE";
  for (char c : std::string("[S]\r\nK=w\r\n")) want += std::string{c, '\0'};
  EXPECT_EQ(Read(path), want);
}

}  // namespace
}  // namespace platform
