// config.ini, Disk.id and the data discs: what the configuration yields, which disc is
// recognised, and how hard-disk and disc databases are opened and retried.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "platform/text.h"
#include "search/engine/database_config.h"
#include "search/engine/database_list.h"
#include "search/engine/query_request.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"
#include "store_fixture.h"

namespace {

using storetest::MessageRecorder;
using storetest::ScopedEnv;
using storetest::TempDir;

// A missing count means one database, so without a SYSTEM section DATABASE2 is ignored, while a
// count that has no digits or is below one yields none. An absent FILENAME still becomes ".vdb",
// but a refused one leaves the name empty. The room is 255 characters with the extension: 251 + 4
// fits, 252 + 4 does not. A transform name of 128 characters is dropped without affecting the file
// name beside it.
TEST(EngineConfig, ReadsSectionsWithDefaultsAndBounds) {
  struct Case {
    const char* what;
    std::string ini;  // "" writes no file at all
    std::vector<DatabaseConfig> expected;
  };
  const std::u16string long_name(252, u'n');
  const std::vector<Case> cases = {
      {"no file", "", {{u".vdb", u"", 0, 0}}},
      {"no SYSTEM section", "[DATABASE1]\nFILENAME=a\nPOSITION=HD\n[DATABASE2]\nFILENAME=b\n",
       {{u"a.vdb", u"", 1, 0}}},
      {"position compared ignoring case",
       "[SYSTEM]\nDATABASE=4\n[DATABASE1]\nPOSITION=hd\n[DATABASE2]\nPOSITION=Hd\n"
       "[DATABASE3]\nPOSITION=HDD\n[DATABASE4]\nPOSITION=CD\nCD= 2x\n",
       {{u".vdb", u"", 1, 0}, {u".vdb", u"", 1, 0}, {u".vdb", u"", 0, 0}, {u".vdb", u"", 0, 2}}},
      {"count below one", "[SYSTEM]\nDATABASE=-3\n[DATABASE1]\nFILENAME=a\n", {}},
      {"count without digits", "[SYSTEM]\nDATABASE=x\n", {}},
      {"names that leave the folder are refused",
       "[SYSTEM]\nDATABASE=4\n[DATABASE1]\nFILENAME=../etc/x\n[DATABASE2]\nFILENAME=/abs\n"
       "[DATABASE3]\nFILENAME=a..b\n[DATABASE4]\nFILENAME=ok_name\nTransform=Variant\n",
       {{u"", u"", 0, 0}, {u"", u"", 0, 0}, {u"", u"", 0, 0}, {u"ok_name.vdb", u"Variant", 0, 0}}},
      {"names longer than their room are refused",
       "[SYSTEM]\nDATABASE=2\n[DATABASE1]\nFILENAME=" + std::string(252, 'n') +
           "\n[DATABASE2]\nFILENAME=" + std::string(251, 'n') + "\nTransform=" +
           std::string(128, 't') + "\n",
       {{u"", u"", 0, 0}, {std::u16string(251, u'n') + u".vdb", u"", 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.ini.empty()) dir.Write("config.ini", c.ini);
    EngineConfig config = ReadEngineConfig(dir.File("config.ini"));
    EXPECT_EQ(config.template_folder, platform::Utf8ToUtf16(dir.path()) + u"/Template/");
    // The sizes must agree before the loop indexes both lists, hence an assertion that ends the
    // test.
    ASSERT_EQ(config.databases.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(config.databases[i].file_name, c.expected[i].file_name) << i;
      EXPECT_EQ(config.databases[i].transform_name, c.expected[i].transform_name) << i;
      EXPECT_EQ(config.databases[i].on_hard_disk, c.expected[i].on_hard_disk) << i;
      EXPECT_EQ(config.databases[i].disc_number, c.expected[i].disc_number) << i;
    }
  }
}

TEST(EngineConfig, DatabaseCountIsCapped) {
  TempDir dir;
  dir.Write("config.ini", "[SYSTEM]\nDATABASE=2147483647\n");
  // The count is cut to kMaxDatabases instead of the whole configuration being refused.
  EXPECT_EQ(ReadEngineConfig(dir.File("config.ini")).databases.size(), size_t(kMaxDatabases));
}

// The default pair 0xFF, 0xFE is the UTF-16 little-endian byte order mark. A case passes other
// values to show that the two bytes are skipped without being compared.
std::vector<uint8_t> Bytes(const std::u16string& text, uint8_t b0 = 0xFF, uint8_t b1 = 0xFE) {
  std::vector<uint8_t> out = {b0, b1};
  std::vector<uint8_t> t = vdbwriter::Utf16Le(text);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

// After two leading bytes the text holds five comma-separated fields, the fourth being the disc
// number that must equal the wanted one. Digits are range-checked before the comparison:
// 4294967297 is 2^32 + 1 and would pass for disc 1 if it were cut to 32 bits.
TEST(DiskId, RecognisesExactlyTheWantedDisc) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int wanted;
    bool ok;
  };
  std::vector<uint8_t> odd = vdbwriter::DiskIdBytes(1);
  // One extra byte leaves half a UTF-16 unit at the end, which is enough to refuse the file.
  odd.push_back(0);
  std::vector<uint8_t> big = vdbwriter::DiskIdBytes(1);
  big.resize(1025, 0);
  std::vector<uint8_t> max = vdbwriter::DiskIdBytes(1);
  // Zero padding up to 1024 bytes does no harm, because the text ends at its first NUL.
  max.resize(1024, 0);
  const std::vector<Case> cases = {
      {"disc 2 with a line break", vdbwriter::DiskIdBytes(2), 2, true},
      {"is not disc 1", vdbwriter::DiskIdBytes(2), 1, false},
      {"no line break", vdbwriter::DiskIdBytes(1, u""), 1, true},
      {"any leading bytes", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,1,TORVENA", 0, 0), 1, true},
      {"maker in lower case", Bytes(u"velnor,TOVASK1.0,2000-10-1,1,TORVENA"), 1, false},
      {"blanks before the number", Bytes(u"VELNOR,TOVASK1.0,2000-10-1, +1,TORVENA\r\n"), 1, true},
      {"blank before the comma", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,1 ,TORVENA"), 1, false},
      {"mark followed by more words", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,1,TORVENA x"), 1, true},
      {"mark too long", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,1,TORVENAX"), 1, false},
      {"fifth field missing", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,1,"), 1, false},
      {"four fields", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,1"), 1, false},
      {"empty field", Bytes(u"VELNOR,,2000-10-1,1,TORVENA"), 1, false},
      {"number too large", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,99999999999,TORVENA"), 1, false},
      {"number wraps to 1 in 32 bits", Bytes(u"VELNOR,TOVASK1.0,2000-10-1,4294967297,TORVENA"),
       1, false},
      {"text after a NUL is not read", Bytes(std::u16string(u"VELNOR,TOVASK1.0,2000-10-1,1,") +
                                             u'\0' + u"TORVENA"),
       1, false},
      {"odd length", odd, 1, false},
      {"1025 bytes", big, 1, false},
      {"1024 bytes", max, 1, true},
      {"2 bytes", {0xFF, 0xFE}, 1, false},
      {"empty", {}, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDiskId(c.bytes.data(), c.bytes.size(), c.wanted), c.ok) << c.what;
  }
}

TEST(DiskId, EveryDriveIsExamined) {
  TempDir dir;
  const std::string a = dir.MakeDir("drive_a"), b = dir.MakeDir("drive b");
  dir.Write("drive b/Disk.id", vdbwriter::DiskIdBytes(1));
  {
    ScopedEnv roots("ETOVASK_DISC_ROOTS", a + ":" + b);
    // FindCdRoot gives the first drive without asking for a Disk.id, whereas CheckDiscId and
    // FindDisc go on to the second one.
    EXPECT_EQ(FindCdRoot(), a + "/");
    EXPECT_EQ(DiscRoots().size(), 2u);
    EXPECT_TRUE(CheckDiscId(1));  // the disc sits in the second drive
    DiscLocation found;
    ASSERT_TRUE(FindDisc(1, &found));
    EXPECT_EQ(found.root, b + "/");
    EXPECT_FALSE(CheckDiscId(2));
  }
  {
    // The trailing colons leave empty entries in the list, which must not disturb the search of
    // the real drive.
    ScopedEnv roots("ETOVASK_DISC_ROOTS", b + "::");
    EXPECT_TRUE(CheckDiscId(1));
    EXPECT_FALSE(CheckDiscId(2));
  }
  std::filesystem::rename(dir.File("drive b/Disk.id"), dir.File("drive b/DISK.ID"));
  ScopedEnv roots("ETOVASK_DISC_ROOTS", b);
  EXPECT_TRUE(CheckDiscId(1));  // found ignoring case, as on a disc
  // This overrides the value set by roots above, and the two are undone in reverse order at the
  // end of the scope.
  ScopedEnv none("ETOVASK_DISC_ROOTS", "");
  EXPECT_EQ(FindCdRoot(), "");
  EXPECT_FALSE(CheckDiscId(1));
}

TEST(DiskId, OpticalDrivesComeFromMountinfoInOrder) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 11:0 / /media/user/DICT\\040DISC rw,nosuid shared:7 - iso9660 /dev/sr0 ro\n"
      "41 22 11:1 / /mnt/second ro - udf /dev/sr1 ro\n"
      "42 22 0:5 / /dev/cd rw - tmpfs /dev/cdrom rw\n"
      "bad line without separator\n"
      "43 22 7:0 / /snap/x ro - squashfs /dev/loop0 ro";
  // Mount points come back in table order, with the \040 escape decoded to a blank and a slash
  // added. The iso9660 and udf lines count by type, and the tmpfs line counts in spite of its
  // type, while ext4 and squashfs on a loop device do not. The udf line has no shared field, so
  // the type has to be found from the lone dash and not from a fixed column. The line without a
  // dash is skipped.
  EXPECT_EQ(OpticalMountPoints(mountinfo),
            (std::vector<std::string>{"/media/user/DICT DISC/", "/mnt/second/", "/dev/cd/"}));
  EXPECT_TRUE(OpticalMountPoints("").empty());
}

// Replaces the mount table for the duration of a test; `text` may change meanwhile.
class ScopedMountTable {
 public:
  ScopedMountTable() : text_(std::make_shared<std::string>()) {
    // The source holds its own reference to the string, so it stays valid independently of this
    // object, and it reads the text anew on each call. Mount can therefore change the table
    // without installing a source again.
    auto text = text_;
    previous_ = SetMountInfoSource([text] { return *text; });
  }
  // Putting the earlier source back keeps one test's mounts from reaching the next.
  ~ScopedMountTable() { SetMountInfoSource(previous_); }
  // Optical mounts at these folders, in this order, after a hard-disk root.
  void Mount(const std::vector<std::string>& folders) {
    *text_ = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    // Numbers the lines so that each mount has its own id and device: two folders become 40 on
    // /dev/loop0 and 41 on /dev/loop1.
    int n = 0;
    for (const std::string& folder : folders) {
      *text_ += std::to_string(40 + n) + " 22 11:" + std::to_string(n) + " / " + folder +
                " ro,nosuid - iso9660 /dev/loop" + std::to_string(n) + " ro\n";
      ++n;
    }
  }

 private:
  std::shared_ptr<std::string> text_;
  // What SetMountInfoSource returned at construction, held for the destructor to reinstall.
  MountInfoSource previous_;
};

TEST(DiskId, AnUnrelatedImageMountedFirstDoesNotHideTheDisc) {
  TempDir dir;
  const std::string image = dir.MakeDir("image"), disc = dir.MakeDir("disc");
  dir.Write("image/readme.txt", std::string("an unrelated ISO image"));
  dir.Write("disc/Disk.id", vdbwriter::DiskIdBytes(2));
  // The roots must come from the mount table here, not from the variable that other tests set.
  ScopedEnv no_roots("ETOVASK_DISC_ROOTS");
  ScopedMountTable mounts;
  mounts.Mount({image, disc});
  EXPECT_EQ(DiscRoots(), (std::vector<std::string>{image + "/", disc + "/"}));
  EXPECT_TRUE(CheckDiscId(2));
  EXPECT_FALSE(CheckDiscId(1));
  mounts.Mount({image});
  // The disc folder still exists with its Disk.id, but it is no longer mounted, so the table has
  // to be consulted again on each check.
  EXPECT_FALSE(CheckDiscId(2));
}

// A disc database: table 0 book pages, table 1 entry images.
std::vector<uint8_t> DiscFile(uint8_t mark) {
  // Builds a small valid database in which the mark is the first byte of each image, so a later
  // read can show which file it came from.
  vdbwriter::DatabaseBuilder b;
  for (const char16_t* name : {u"page", u"entry"}) {
    auto& t = b.AddTable(name);
    t.AddColumn(u"number", vdb::kStorageNumber, vdb::kIndexSorted);
    t.AddColumn(u"image", vdb::kStorageBlob);
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, 5);
    t.SetBlob(r, 1, {mark, 1, 2});
  }
  return b.Build();
}

// Loads the small dictionary's configuration and opens its first disc's database, which must
// be in a drive by then. nullptr when it does not open.
CVdbDatabase* OpenFirstDisc(const TempDir& dir, CDatabaseList* list) {
  list->LoadConfig(dir.File("config.ini"));
  // The order matters: OpenDiscDatabase has to create the entry before OpenDatabase can return it.
  // Its true result only says that the right disc was recognised, so OpenDatabase may still give
  // nullptr. Index 1 is the second database, as the list counts from 0.
  return list->OpenDiscDatabase(1) ? list->OpenDatabase(1) : nullptr;
}

bool ReadImage(const CVdbDatabase& db, std::vector<uint8_t>* out) {
  QueryRequest q;
  // Column 1 is the image in DiscFile's tables. The other members keep their defaults, which lead
  // to the row written there.
  q.column = 1;
  return db.ReadBlob(q, out);
}

TEST(DatabaseList, OpensHardDiskDatabasesAtLoadAndSaysSoOnceForAMissingFile) {
  TempDir dir;
  storetest::WriteSmallDictionary(dir);
  // Pointing the roots at a folder that does not exist keeps a real drive on the test machine out
  // of the result.
  ScopedEnv roots("ETOVASK_DISC_ROOTS", dir.File("no-drive"));
  MessageRecorder messages;
  CDatabaseList list;
  // Loading succeeds even though one hard-disk file is missing.
  EXPECT_TRUE(list.LoadConfig(dir.File("config.ini")));
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.TemplateFolder(), platform::Utf8ToUtf16(dir.path()) + u"/Template/");
  for (int i : {0, 3, 5}) EXPECT_NE(list.OpenDatabase(i), nullptr) << i;
  EXPECT_EQ(list.Entry(1), nullptr);  // disc databases wait for a request
  EXPECT_EQ(list.Entry(2), nullptr);
  ASSERT_NE(list.Entry(4), nullptr);  // japan.vdb is missing: kept, unopened
  EXPECT_EQ(list.OpenDatabase(4), nullptr);
  // One message in all: the failure is reported during loading, and asking for database 4 again
  // adds nothing.
  EXPECT_EQ(messages.texts(), std::vector<std::u16string>{u"Can't Open Database file"});
  EXPECT_EQ(list.OpenDatabase(6), nullptr);
  EXPECT_EQ(list.OpenDatabase(-1), nullptr);
  // The transform table of the dictionary widens 万 to 萬.
  EXPECT_EQ(list.OpenDatabase(0)->Table(0)->ExpandVariants(u'万', 1), u"万萬");
}

TEST(DatabaseList, DiscDatabasesOpenOnDemandAndAFailedOpenIsKeptUntilTheDiscChanges) {
  TempDir dir;
  storetest::WriteSmallDictionary(dir);
  const std::string drive = dir.MakeDir("drive");
  ScopedEnv roots("ETOVASK_DISC_ROOTS", drive);
  MessageRecorder messages;
  CDatabaseList list;
  list.LoadConfig(dir.File("config.ini"));
  // Later checks count from here, so the message about japan.vdb is not mistaken for one about the
  // disc.
  const size_t at_load = messages.texts().size();  // japan.vdb is missing from the hard disk

  EXPECT_FALSE(list.OpenDiscDatabase(1));  // no disc
  EXPECT_EQ(list.Entry(1), nullptr);

  dir.Write("drive/Disk.id", vdbwriter::DiskIdBytes(1));
  EXPECT_FALSE(list.OpenDiscDatabase(2));  // the other disc
  // Right disc, but disc1.vdb is not on it: the failed database is kept, so three requests
  // bring one message, not three.
  for (int request = 0; request < 3; ++request) EXPECT_TRUE(list.OpenDiscDatabase(1));
  const CVdbDatabase* failed = list.Entry(1);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(list.OpenDatabase(1), nullptr);
  ASSERT_EQ(messages.texts().size(), at_load + 1);
  EXPECT_EQ(messages.texts().back(), u"Can't Open Database file");
  // The same disc is not tried again.
  dir.Write("drive/DISC1.VDB", DiscFile(0xA1));  // names on a disc are found ignoring case
  // The file is there now, but Disk.id has not changed, so the failed entry stays in place.
  EXPECT_TRUE(list.OpenDiscDatabase(1));
  EXPECT_EQ(list.Entry(1), failed);
  EXPECT_EQ(list.OpenDatabase(1), nullptr);

  // Another disc of the same number (another Disk.id) is.
  std::filesystem::remove(dir.File("drive/Disk.id"));
  // The other line ending alters the bytes of Disk.id while its number stays 1, so the disc is
  // still accepted but counts as a different one.
  dir.Write("drive/Disk.id", vdbwriter::DiskIdBytes(1, u"\n"));
  EXPECT_TRUE(list.OpenDiscDatabase(1));
  CVdbDatabase* db = list.OpenDatabase(1);
  ASSERT_NE(db, nullptr);
  std::vector<uint8_t> image;
  ASSERT_TRUE(ReadImage(*db, &image));
  EXPECT_EQ(image[0], 0xA1);

  // Disc out: the same object finds nothing and the disc is not recognised.
  std::filesystem::rename(drive, dir.File("shelf"));
  EXPECT_FALSE(CheckDiscId(1));
  // Renaming the folder stands for taking the disc out. The db pointer stays valid and only its
  // reads fail, so holders need not drop it.
  EXPECT_FALSE(ReadImage(*db, &image));
  // Disc back in: the same object serves again without reopening.
  std::filesystem::rename(dir.File("shelf"), drive);
  EXPECT_TRUE(CheckDiscId(1));
  ASSERT_TRUE(ReadImage(*db, &image));
  EXPECT_EQ(image[0], 0xA1);
  EXPECT_EQ(list.OpenDatabase(1), db);
  EXPECT_TRUE(list.OpenDiscDatabase(1));  // an open database is never replaced
  EXPECT_EQ(list.OpenDatabase(1), db);
  // Neither the successful open nor the reads without a disc add a message to the one from the
  // first failure.
  EXPECT_EQ(messages.texts().size(), at_load + 1);
}

TEST(DatabaseList, ADiscDatabaseReadsFromWhereverItsDiscIsMountedNow) {
  TempDir dir;
  storetest::WriteSmallDictionary(dir);
  const std::string first = dir.MakeDir("media/DISC"), image = dir.MakeDir("media/image");
  dir.Write("media/DISC/Disk.id", vdbwriter::DiskIdBytes(1));
  dir.Write("media/DISC/disc1.vdb", DiscFile(0xA1));
  ScopedEnv no_roots("ETOVASK_DISC_ROOTS");
  ScopedMountTable mounts;
  mounts.Mount({first});
  MessageRecorder messages;
  CDatabaseList list;
  CVdbDatabase* db = OpenFirstDisc(dir, &list);
  ASSERT_NE(db, nullptr);
  std::vector<uint8_t> image_bytes;
  ASSERT_TRUE(ReadImage(*db, &image_bytes));

  // Taken out, and put back in: mounted at another folder, after an unrelated image.
  const std::string second = dir.File("media/DISC1");
  std::filesystem::rename(first, second);
  // The disc now has a new path and a later place in the table, so a read can succeed only by
  // looking up the disc again, not by reusing the path from the open.
  mounts.Mount({image, second});
  EXPECT_TRUE(CheckDiscId(1));
  // Emptied so that bytes left from the first read cannot satisfy the check below.
  image_bytes.clear();
  ASSERT_TRUE(ReadImage(*db, &image_bytes));
  EXPECT_EQ(image_bytes[0], 0xA1);
  EXPECT_EQ(list.OpenDatabase(1), db);
}

TEST(DatabaseList, ShortOrForeignFilesStayUnopenedWithoutAMessage) {
  TempDir dir;
  dir.Write("config.ini", "[SYSTEM]\nDATABASE=2\n[DATABASE1]\nFILENAME=short\nPOSITION=HD\n"
                          "[DATABASE2]\nFILENAME=other\nPOSITION=HD\n");
  dir.Write("short.vdb", std::vector<uint8_t>(511, 0));
  std::vector<uint8_t> other = DiscFile(1);
  // The file would open as built, so this one changed byte is the reason it is refused.
  other[2] = 'X';
  dir.Write("other.vdb", other);
  MessageRecorder messages;
  CDatabaseList list;
  list.LoadConfig(dir.File("config.ini"));
  EXPECT_EQ(list.OpenDatabase(0), nullptr);
  EXPECT_EQ(list.OpenDatabase(1), nullptr);
  // Both files exist and can be read, so nothing is reported, unlike a file that is missing.
  EXPECT_TRUE(messages.texts().empty());
}

// Runs `run` on a thread of its own. Should it wait on the FIFO, the FIFO's write end is opened
// to let it go, so that the fault fails the test instead of hanging the suite.
bool FinishesWithoutAWriter(const std::string& fifo, const std::function<void()>& run) {
  // The async policy forces a separate thread. A deferred task would not start until wait, and
  // wait_for would never report it ready.
  std::future<void> done = std::async(std::launch::async, run);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  // Opening the write end releases a reader blocked in open, and closing it gives that reader end
  // of file. With O_NONBLOCK the open fails at once if no reader is there, so the rescue cannot
  // hang either.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  // The caller's lambda refers to its local variables, so the thread must have finished before
  // this returns.
  done.wait();
  return false;
}

TEST(SpecialFiles, AFifoNamedLikeADatabaseOrDiskIdNeverBlocks) {
  TempDir dir;
  const std::string drive = dir.MakeDir("drive");
  ScopedEnv roots("ETOVASK_DISC_ROOTS", drive);
  MessageRecorder messages;

  ASSERT_EQ(::mkfifo(dir.File("t.vdb").c_str(), 0600), 0);
  CVdbDatabase db;
  DatabaseConfig config;
  config.file_name = u"t.vdb";
  config.on_hard_disk = 1;
  // Starts as true so that the check below passes only if Open really returned false.
  bool opened = true;
  EXPECT_TRUE(FinishesWithoutAWriter(dir.File("t.vdb"),
                                     [&] { opened = db.Open(dir.File("t.vdb"), config); }));
  EXPECT_FALSE(opened);
  // A FIFO is reported like a missing file, not passed over in silence like a short or foreign
  // one.
  EXPECT_EQ(messages.texts(), std::vector<std::u16string>{u"Can't Open Database file"});

  ASSERT_EQ(::mkfifo(dir.File("drive/Disk.id").c_str(), 0600), 0);
  bool found = true;
  // Disk.id is looked for on every check, so a FIFO of that name must be turned down without
  // waiting for a writer.
  EXPECT_TRUE(FinishesWithoutAWriter(dir.File("drive/Disk.id"), [&] { found = CheckDiscId(1); }));
  EXPECT_FALSE(found);
}

TEST(SpecialFiles, ADiscDatabaseReplacedByAFifoFailsItsReads) {
  TempDir dir;
  storetest::WriteSmallDictionary(dir);
  const std::string drive = dir.MakeDir("drive");
  dir.Write("drive/Disk.id", vdbwriter::DiskIdBytes(1));
  dir.Write("drive/disc1.vdb", DiscFile(0xA1));
  ScopedEnv roots("ETOVASK_DISC_ROOTS", drive);
  MessageRecorder messages;
  CDatabaseList list;
  CVdbDatabase* db = OpenFirstDisc(dir, &list);
  ASSERT_NE(db, nullptr);

  // The database was opened while this was a regular file. The swap happens under the same name,
  // so the kind of file has to be checked again when reading, not just at the open.
  std::filesystem::remove(dir.File("drive/disc1.vdb"));
  ASSERT_EQ(::mkfifo(dir.File("drive/disc1.vdb").c_str(), 0600), 0);
  std::vector<uint8_t> image;
  bool read = true;
  EXPECT_TRUE(FinishesWithoutAWriter(dir.File("drive/disc1.vdb"),
                                     [&] { read = ReadImage(*db, &image); }));
  // The read reports failure to its caller, and the database object itself is left in the list.
  EXPECT_FALSE(read);
}

}  // namespace
