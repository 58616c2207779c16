/*
 * Checks that message boxes pass through a replaceable sink that supplies the answer, so code that
 * asks questions can run without a user. The sink is shared by all callers, so a test that
 * replaces it has to put the earlier one back.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Messages, BoxTypeAndAnswerValuesAreKept) {
  // Callers combine and compare these as plain numbers, which match the Win32 ones.
  EXPECT_EQ(MB_OK, 0u);
  EXPECT_EQ(MB_OKCANCEL, 1u);
  EXPECT_EQ(MB_YESNO, 4u);
  EXPECT_EQ(IDOK, 1);
  EXPECT_EQ(IDCANCEL, 2);
  EXPECT_EQ(IDYES, 6);
  EXPECT_EQ(IDNO, 7);
}

// Icon bits don't affect the answer: a Yes/No box gives IDYES with a warning icon too. The text
// reaches stderr as UTF-8.
TEST(Messages, DefaultSinkAnswersTheFirstButton) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ShowMessageBox(u"hello", u"cap", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(ShowMessageBox(u"go?", u"cap", MB_OKCANCEL | MB_ICONQUESTION), IDOK);
  EXPECT_EQ(ShowMessageBox(u"\u5B57?", u"", MB_YESNO | MB_ICONWARNING), IDYES);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cap: hello"), std::string::npos);
  EXPECT_NE(err.find("\xE5\xAD\x97?"), std::string::npos);
}

TEST(Messages, RecorderCapturesAndAnswersThenRestores) {
  {
    RecordingMessageSink rec;
    rec.QueueAnswer(IDNO);
    EXPECT_EQ(ShowMessageBox(u"Quit?", u"eTovask", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(ShowMessageBox(u"Again?", u"eTovask", MB_YESNO), IDYES);  // script ran out
    {
      // The inner recorder takes over until its scope ends, so the outer one records three
      // requests, not four, and "after inner" is r[2].
      RecordingMessageSink inner;
      ShowMessageBox(u"inner", u"", MB_OK);
      EXPECT_EQ(inner.requests().size(), 1u);
    }
    ShowMessageBox(u"after inner", u"", MB_OK);
    const auto r = rec.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].text, u"Quit?");
    EXPECT_EQ(r[0].caption, u"eTovask");
    EXPECT_EQ(r[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(r[2].text, u"after inner");
  }
  // The default sink is back: it writes to stderr.
  testing::internal::CaptureStderr();
  ShowMessageBox(u"back", u"", MB_OK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("back"), std::string::npos);
}

TEST(Messages, SetMessageSinkReturnsThePreviousOne) {
  int calls = 0;
  // The lambda refers to a local counter, so it must be uninstalled before the test returns.
  // IDCANCEL differs from the default sink's answer, which proves this one was asked.
  MessageSink old = SetMessageSink([&](const MessageRequest&) { ++calls; return IDCANCEL; });
  EXPECT_EQ(ShowMessageBox(u"x", u"", MB_OKCANCEL), IDCANCEL);
  MessageSink mine = SetMessageSink(old);
  EXPECT_TRUE(static_cast<bool>(mine));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
