/*
 * Checks reading and writing of the product's registry values and of the Run values against a
 * registry store kept in a temporary folder. A fixture points the store there through an
 * environment variable and records message boxes, so a test can check both what was stored and
 * what the user would have been told. Readers and writers expect the product key to exist already;
 * OpenProductKey or the fixture's Put makes it.
 */
#include "search/product_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/messages.h"
#include "platform/registry.h"
#include "temp_dir.h"

using namespace velsearch;
using velsearch_test::ScopedEnv;
using velsearch_test::TempDir;

namespace {

// Member order matters: env_ takes its value from root_.path(), so root_ has to be declared first.
// Destruction runs in reverse, so the variable's scope ends before the folder object goes.
class ProductRegistryTest : public ::testing::Test {
 protected:
  TempDir root_;
  ScopedEnv env_{"ETOVASK_REGISTRY_ROOT", root_.path()};
  platform::RecordingMessageSink messages_;

  // Create also succeeds on a key that is already there, so a test may call this repeatedly to
  // overwrite a value. A failed ASSERT here leaves only this helper, not the test that called it.
  void Put(const char* name, const std::string& value) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(kProductKey), platform::RegStatus::kOk);
    ASSERT_EQ(key.SetString(name, value), platform::RegStatus::kOk);
  }
  // Uses Open rather than Create, so that asking doesn't itself make the key.
  bool ProductKeyExists() {
    platform::RegKey key;
    return key.Open(kProductKey) == platform::RegStatus::kOk;
  }
};

TEST_F(ProductRegistryTest, ReadersNeitherCreateNorComplainAboutAMissingKey) {
  std::string value = "untouched";
  EXPECT_FALSE(ReadVersion(&value));
  EXPECT_FALSE(ReadRootPath(&value));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(ProductKeyExists());
  EXPECT_TRUE(messages_.requests().empty());
  // Writers do not create it either.
  EXPECT_FALSE(WriteVersion("CLIENT"));
  EXPECT_FALSE(ProductKeyExists());
}

// The longest values accepted are 9 characters for Version and 259 for RootPath (a slash and 258
// letters); one more is refused without a message, and so is an empty Version.
TEST_F(ProductRegistryTest, ValuesAreReadWithinTheirLimits) {
  struct Case {
    const char* name;
    std::string stored;
    bool ok;
  } cases[] = {
      {"Version", "CLIENT", true},
      {"Version", std::string(9, 'V'), true},
      {"Version", std::string(10, 'V'), false},  // does not fit the value's buffer
      {"Version", "", false},
      {"RootPath", "/opt/etovask/", true},
      {"RootPath", "/" + std::string(258, 'r'), true},
      {"RootPath", "/" + std::string(259, 'r'), false},
  };
  for (const Case& c : cases) {
    Put(c.name, c.stored);
    std::string got;
    bool ok = std::string(c.name) == "Version" ? ReadVersion(&got) : ReadRootPath(&got);
    EXPECT_EQ(ok, c.ok) << c.name << " of " << c.stored.size();
    if (c.ok) {
      EXPECT_EQ(got, c.stored);
    }
  }
  EXPECT_TRUE(messages_.requests().empty());
}

TEST_F(ProductRegistryTest, OnlyPlainStringsAreRead) {
  struct Case {
    platform::RegType type;
    std::string data;
    bool ok;
  } cases[] = {
      {platform::RegType::kSz, "CLIENT", true},
      {platform::RegType::kExpandSz, "CLIENT", false},
      {platform::RegType::kBinary, "CLIENT", false},
      {platform::RegType::kDword, "1", false},
  };
  // The same value is overwritten with a new type on each pass, so a reader has to go by the
  // stored type and not by the text, which is the same CLIENT in three of the four cases.
  for (const char* name : {"Version", "RootPath"}) {
    for (const Case& c : cases) {
      platform::RegKey key;
      ASSERT_EQ(key.Create(kProductKey), platform::RegStatus::kOk);
      ASSERT_EQ(key.SetValue(platform::RegValue{name, c.type, c.data}), platform::RegStatus::kOk);
      std::string got = "untouched";
      const bool ok = std::string(name) == "Version" ? ReadVersion(&got) : ReadRootPath(&got);
      EXPECT_EQ(ok, c.ok) << name << " of type " << static_cast<int>(c.type);
      // A refused read must leave the caller's string as it was.
      EXPECT_EQ(got, c.ok ? c.data : "untouched") << name;
    }
  }
  EXPECT_TRUE(messages_.requests().empty());
}

TEST_F(ProductRegistryTest, WritersKeepTheKeyAndRunValues) {
  // The key has to be made first, since the writers fail without it.
  ASSERT_TRUE(OpenProductKey());
  EXPECT_TRUE(WriteRootPath("/opt/etovask/"));
  EXPECT_TRUE(WriteVersion("DESKTOP"));
  std::string got;
  ASSERT_TRUE(ReadVersion(&got));
  EXPECT_EQ(got, "DESKTOP");
  EXPECT_TRUE(WriteRootPath(""));
  EXPECT_FALSE(ReadRootPath(&got)) << "an empty RootPath reads as none";

  EXPECT_FALSE(DeleteRunValue("reg services")) << "no Run key yet";
  platform::RegKey run;
  ASSERT_EQ(run.Create(kRunKey), platform::RegStatus::kOk);
  EXPECT_TRUE(WriteRunValue("reg services", "/opt/etovask/vq_svr"));
  // Written in lower case and deleted in upper case: value names match regardless of case.
  EXPECT_TRUE(DeleteRunValue("REG SERVICES"));
  EXPECT_FALSE(DeleteRunValue("reg services")) << "already gone";
  EXPECT_TRUE(messages_.requests().empty());
}

TEST_F(ProductRegistryTest, CreatorNamesTheLevelThatFailed) {
  // A plain file where the maker's key should be: that level can be neither opened nor made.
  platform::RegKey software;
  ASSERT_EQ(software.Create("HKLM\\SOFTWARE"), platform::RegStatus::kOk);
  std::string folder = root_.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE";
  // Stops here if the folder isn't where the store is expected to keep it; otherwise the file
  // below would block nothing and the failure would mislead.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "store layout changed";
  std::ofstream(folder + "/Velnor") << "x";
  EXPECT_FALSE(OpenProductKey());
  // An ASSERT, because the lines below index the first request.
  ASSERT_EQ(messages_.requests().size(), 1u);
  EXPECT_EQ(messages_.requests()[0].text, u"Open key VELNOR error");
  EXPECT_EQ(messages_.requests()[0].caption, u"e-Tovask Dictionary");
  EXPECT_EQ(messages_.requests()[0].type, platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace
