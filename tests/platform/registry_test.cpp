/*
 * Tests RegKey, which keeps registry keys as folders and their values in files below the folder
 * named by ETOVASK_REGISTRY_ROOT. The fixture points that variable at a fresh temporary folder for
 * each test, so tests share no stored state. The first tests cover lookup, value types, deletion,
 * odd names, bad paths and damaged files through the public calls, sometimes looking at the files
 * directly. HeldStoreTest seeds a store and then has a separate holder lock parts of it, or spoils
 * the root or the lock file, to show that writes finish or are refused without waiting. The last
 * test forks several writers onto one key.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/platform/lock_holder.h"
#include "tests/platform/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The environment variable is process-wide, so it is set before each test and cleared after it.
// Tests may change it midway, and keys opened afterwards are expected to follow the new root.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ETOVASK_REGISTRY_ROOT", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("ETOVASK_REGISTRY_ROOT"); }
  // The store's keys and values files; the writers' lock in the root is neither.
  size_t CountEntries() const {
    // Counts folders as well as files, at every depth: a hive with one key and no values counts as
    // 2.
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::end(it); ++it) {
      if (it->path() != dir_.path() + "/.writers.lock") ++n;
    }
    return n;
  }
  TempDir dir_;
};

// Has three levels below the hive, numbered from 0 in the failure reports: SOFTWARE is 0, Velnor
// is 1 and e-Tovask Dict is 2.
constexpr const char* kProduct = "HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict";

TEST_F(RegistryTest, CreateWriteReadIgnoringCase) {
  RegKey key;
  ASSERT_EQ(key.Create(kProduct), RegStatus::kOk);
  EXPECT_EQ(key.SetString("RootPath", "/opt/etovask/"), RegStatus::kOk);
  EXPECT_EQ(key.SetString("Version", "CLIENT"), RegStatus::kOk);
  EXPECT_EQ(key.SetString("version", "SERVER"), RegStatus::kOk);  // same value, other case
  // The largest 32-bit value, which a signed conversion on the way in or out would spoil.
  EXPECT_EQ(key.SetDword("Count", 4294967295u), RegStatus::kOk);

  RegKey reader;
  // Differs from kProduct in three ways at once: the hive's long name, the letter case and a
  // trailing backslash.
  ASSERT_EQ(reader.Open("hkey_local_machine\\software\\VELNOR\\E-TOVASK DICT\\"), RegStatus::kOk);
  EXPECT_EQ(reader.path(), kProduct);  // stored case is kept
  std::string s;
  EXPECT_EQ(reader.QueryString("ROOTPATH", &s), RegStatus::kOk);
  EXPECT_EQ(s, "/opt/etovask/");
  EXPECT_EQ(reader.QueryString("Version", &s), RegStatus::kOk);
  EXPECT_EQ(s, "SERVER");
  uint32_t d = 0;
  EXPECT_EQ(reader.QueryDword("count", &d), RegStatus::kOk);
  EXPECT_EQ(d, 4294967295u);
  // A number is not converted to text on reading; asking for the other type is an error of its
  // own, distinct from a missing value.
  EXPECT_EQ(reader.QueryString("Count", &s), RegStatus::kWrongType);
  EXPECT_EQ(reader.QueryString("Missing", &s), RegStatus::kNotFound);
  std::vector<RegValue> values;
  ASSERT_EQ(reader.EnumValues(&values), RegStatus::kOk);
  ASSERT_EQ(values.size(), 3u);
  // Values come back in the order they were first written: RootPath, Version, Count. Writing
  // "version" replaced the data in place and kept the first spelling of the name.
  EXPECT_EQ(values[1].name, "Version");

  // Creating again with other case opens the same key.
  RegKey again;
  ASSERT_EQ(again.Create("HKLM\\software\\velnor\\E-tovask dict"), RegStatus::kOk);
  EXPECT_EQ(again.path(), kProduct);
}

TEST_F(RegistryTest, ReadersNeverCreateAndCannotWrite) {
  RegKey key;
  EXPECT_EQ(key.Open(kProduct), RegStatus::kNotFound);
  EXPECT_EQ(key.Open(kProduct, RegKey::kWrite), RegStatus::kNotFound);
  EXPECT_FALSE(key.is_open());
  // Neither failed open, not even the one for writing, left a hive folder behind.
  EXPECT_EQ(CountEntries(), 0u);

  ASSERT_EQ(RegKey().Create(kProduct), RegStatus::kOk);
  ASSERT_EQ(key.Open(kProduct), RegStatus::kOk);
  EXPECT_EQ(key.SetString("Version", "CLIENT"), RegStatus::kAccessDenied);
  // "Version" does not exist yet, but the answer is kAccessDenied and not kNotFound: the key's
  // access mode is checked before the name is looked up.
  EXPECT_EQ(key.DeleteValue("Version"), RegStatus::kAccessDenied);
  EXPECT_EQ(key.DeleteKey("x"), RegStatus::kAccessDenied);
  RegKey writer;
  ASSERT_EQ(writer.Open(kProduct, RegKey::kWrite), RegStatus::kOk);
  EXPECT_EQ(writer.SetString("Version", "CLIENT"), RegStatus::kOk);
}

TEST_F(RegistryTest, CreateReportsTheLevelThatFailed) {
  // A file where the "Velnor" key would go cannot become a key (this holds for root too).
  ASSERT_EQ(RegKey().Create("HKLM\\SOFTWARE"), RegStatus::kOk);
  const std::string software = dir_.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE";
  std::ofstream(software + "/Velnor") << "in the way";
  RegKey key;
  // 99 is no possible level, so a Create that fails without reporting one shows up.
  int level = 99;
  EXPECT_NE(key.Create(kProduct, &level), RegStatus::kOk);
  EXPECT_EQ(level, 1);
  EXPECT_FALSE(key.is_open());
  // Creation stopped at the blocked level and did not go on to the one below it.
  EXPECT_FALSE(fs::exists(software + "/e-Tovask Dict"));

  // The hive itself failing counts as the first level.
  TempDir other;
  const std::string blocked = other.path() + "/file";
  std::ofstream(blocked) << "x";
  // The root is now a regular file, so no hive folder can be made inside it, and the report is
  // level 0 even though SOFTWARE was never tried.
  setenv("ETOVASK_REGISTRY_ROOT", blocked.c_str(), 1);
  EXPECT_NE(key.Create(kProduct, &level), RegStatus::kOk);
  EXPECT_EQ(level, 0);

  // Level by level from an open parent, as the product helpers do.
  setenv("ETOVASK_REGISTRY_ROOT", dir_.path().c_str(), 1);
  // The file in the way still stands, so SOFTWARE opens as an existing key and only the Velnor
  // step fails.
  RegKey hklm, sw, velnor;
  ASSERT_EQ(hklm.Open("HKLM", RegKey::kWrite), RegStatus::kOk);
  ASSERT_EQ(sw.Create(hklm, "SOFTWARE"), RegStatus::kOk);
  EXPECT_NE(velnor.Create(sw, "Velnor"), RegStatus::kOk);
}

TEST_F(RegistryTest, DeleteValueKeyAndTree) {
  RegKey key;
  ASSERT_EQ(key.Create(std::string(kProduct) + "\\Sub\\Deeper"), RegStatus::kOk);
  RegKey product;
  ASSERT_EQ(product.Open(kProduct, RegKey::kWrite), RegStatus::kOk);
  ASSERT_EQ(product.SetString("RootPath", "/x/"), RegStatus::kOk);
  EXPECT_EQ(product.DeleteValue("rootpath"), RegStatus::kOk);
  EXPECT_EQ(product.DeleteValue("rootpath"), RegStatus::kNotFound);
  // DeleteKey refuses a key that still has subkeys; Sub holds Deeper here. DeleteTree below is the
  // call that takes the subkeys along.
  EXPECT_EQ(product.DeleteKey("SUB"), RegStatus::kNotEmpty);
  EXPECT_EQ(product.DeleteKey("nope"), RegStatus::kNotFound);
  RegKey sub;
  ASSERT_EQ(sub.Open(product, "sub", RegKey::kWrite), RegStatus::kOk);
  EXPECT_EQ(sub.DeleteKey("deeper"), RegStatus::kOk);
  // Puts Deeper back, so that DeleteTree has a nested key to remove and not just an empty one.
  ASSERT_EQ(RegKey().Create(std::string(kProduct) + "\\Sub\\Deeper"), RegStatus::kOk);
  EXPECT_EQ(product.DeleteTree("Sub"), RegStatus::kOk);
  EXPECT_EQ(RegKey().Open(std::string(kProduct) + "\\Sub"), RegStatus::kNotFound);
}

TEST_F(RegistryTest, AwkwardNamesRoundTrip) {
  RegKey parent;
  ASSERT_EQ(parent.Create("HKCU\\Test"), RegStatus::kOk);
  // Names that a file system would misread if used as they are: a separator, a leading dot and the
  // parent folder. The others add an escape-like sign, a control character and non-ASCII bytes.
  const std::string names[] = {"a/b", ".hidden", "..", "100%", "tab\there", "\xE5\xAD\x97 key"};
  for (const std::string& n : names) {
    RegKey k;
    ASSERT_EQ(k.Create(parent, n), RegStatus::kOk) << n;
    // Value names and data are arbitrary bytes, separators and escapes included.
    const std::string data = "line1\nline2\t\\x41\r" + std::string(1, '\0') + n;
    ASSERT_EQ(k.SetString(n + "\\\t\n", data), RegStatus::kOk);
    RegKey r;
    ASSERT_EQ(r.Open(parent, n), RegStatus::kOk);
    std::string got;
    ASSERT_EQ(r.QueryString(n + "\\\t\n", &got), RegStatus::kOk);
    EXPECT_EQ(got, data);
  }
  std::vector<std::string> subkeys;
  ASSERT_EQ(parent.EnumSubkeys(&subkeys), RegStatus::kOk);
  // An equal count shows that no two names were folded into one folder and that listing skips none
  // of them.
  EXPECT_EQ(subkeys.size(), std::size(names));
  // Nothing escaped the key's folder.
  for (const auto& e : fs::directory_iterator(dir_.path() + "/HKEY_CURRENT_USER/Test")) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  RegKey k;
  // In order: an empty path, an unknown hive, an empty component right after the hive, an empty
  // component further down, and a path without a hive.
  for (const char* p : {"", "HKXX\\A", "HKLM\\\\A", "HKLM\\A\\\\B", "SOFTWARE\\Velnor"}) {
    EXPECT_EQ(k.Open(p), RegStatus::kInvalid) << p;
    EXPECT_EQ(k.Create(p), RegStatus::kInvalid) << p;
  }
  // A key name may have at most 255 bytes: 256 is refused and 255 is accepted.
  EXPECT_EQ(k.Create("HKLM\\" + std::string(256, 'a')), RegStatus::kInvalid);
  EXPECT_EQ(k.Create("HKLM\\" + std::string(255, 'a')), RegStatus::kOk);
  // The hive's folder and the one accepted key; the refused calls made nothing.
  EXPECT_EQ(CountEntries(), 2u);
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
  RegKey k;
  // HKCR has no folder of its own. It is another name for HKLM\Software\Classes, so the key made
  // here is read back through the machine path.
  ASSERT_EQ(k.Create("HKCR\\ETOVASK.SampleCtrl.1\\CLSID"), RegStatus::kOk);
  ASSERT_EQ(k.SetString("", "{0}"), RegStatus::kOk);
  RegKey r;
  ASSERT_EQ(r.Open("HKLM\\Software\\Classes\\etovask.samplectrl.1\\clsid"), RegStatus::kOk);
  std::string v;
  EXPECT_EQ(r.QueryString("", &v), RegStatus::kOk);
  EXPECT_EQ(v, "{0}");
}

TEST_F(RegistryTest, DamagedValuesFileLosesOnlyTheDamagedLines) {
  RegKey k;
  ASSERT_EQ(k.Create("HKLM\\Damaged"), RegStatus::kOk);
  const std::string file = dir_.path() + "/HKEY_LOCAL_MACHINE/Damaged/.values";
  // Written by hand to put one kind of damage on each line: a missing data field, an unknown type,
  // an unknown escape, an escape cut short, a number one above the 32-bit maximum, a number with a
  // letter in it, and a name that is already taken.
  std::ofstream(file, std::ios::binary)
      << "etovask-registry 1\n"
         "sz\tGood\tvalue\n"
         "sz\tNoData\n"
         "bogus\tX\ty\n"
         "sz\tBadEscape\tab\\q\n"
         "sz\tCutEscape\tab\\x4\n"
         "dword\tBig\t4294967296\n"
         "dword\tNotNum\t12a\n"
         "sz\tgood\tduplicate\n"
         "sz\tLast\tno newline";
  std::vector<RegValue> values;
  ASSERT_EQ(k.EnumValues(&values), RegStatus::kOk);
  // Only Good and Last survive. Of two names that differ just in case the first line wins, so
  // "duplicate" is dropped, and a last line without a newline still counts.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].data, "value");
  EXPECT_EQ(values[1].data, "no newline");
  // A writer rewrites the file whole; no temporary file is left behind.
  ASSERT_EQ(k.SetString("New", "n"), RegStatus::kOk);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_.path() + "/HKEY_LOCAL_MACHINE/Damaged")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Oversized and non-regular values files fail cleanly.
  fs::resize_file(file, 8 * 1024 * 1024);
  // An oversized file is refused as a whole. The write fails too instead of replacing values it
  // could not read.
  EXPECT_EQ(k.EnumValues(&values), RegStatus::kIoError);
  EXPECT_EQ(k.SetString("X", "y"), RegStatus::kIoError);
  fs::remove(file);
  fs::create_directory(file);
  std::string s;
  EXPECT_NE(k.QueryString("Good", &s), RegStatus::kOk);
}

TEST_F(RegistryTest, ShellFoldersAnswerWithFreedesktopFolders) {
  setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  RegKey user;
  // This key was never created. Opening it for reading still works, because its values are worked
  // out from the environment when they are asked for.
  ASSERT_EQ(user.Open("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
            RegStatus::kOk);
  std::string v;
  EXPECT_EQ(user.QueryString("Start Menu", &v), RegStatus::kOk);
  // XDG_DATA_HOME with "/applications" added.
  EXPECT_EQ(v, "/home/u/.data/applications");
  RegKey machine;
  const std::string path =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  ASSERT_EQ(machine.Open(path), RegStatus::kOk);
  EXPECT_EQ(machine.QueryString("Common Start Menu", &v), RegStatus::kOk);
  EXPECT_EQ(v, "/usr/local/share/applications");
  EXPECT_EQ(machine.QueryString("Personal", &v), RegStatus::kNotFound);
  EXPECT_EQ(CountEntries(), 0u);  // answering created nothing
  RegKey writer;
  // Writing needs a key that is really stored, so the worked-out folder does not count as one
  // here.
  EXPECT_EQ(writer.Open(path, RegKey::kWrite), RegStatus::kNotFound);
  EXPECT_FALSE(writer.is_open());

  // A value in the store wins.
  RegKey w;
  ASSERT_EQ(w.Create(path), RegStatus::kOk);
  ASSERT_EQ(w.SetString("Common Start Menu", "/tmp/menu"), RegStatus::kOk);
  // Opened again after the key was created, so that the reader sees the stored key.
  ASSERT_EQ(machine.Open(path), RegStatus::kOk);
  EXPECT_EQ(machine.QueryString("common start menu", &v), RegStatus::kOk);
  EXPECT_EQ(v, "/tmp/menu");
  // TearDown clears only the registry root, so this variable has to be cleared here to keep it
  // from later tests.
  unsetenv("XDG_DATA_HOME");
}


// The changes setup, UnInstall and regsvr32 make, in the order they make them.
RegStatus WriteLikeTheInstaller() {
  // Runs until the first failure and returns that status; later steps are skipped. It needs the
  // ImageKey value and the {OLD} class to exist, which HeldStoreTest::SetUp provides, because
  // deleting something missing gives kNotFound.
  RegKey product, classes, server, empty;
  RegStatus s = product.Create(kProduct);
  if (s == RegStatus::kOk) s = product.SetString("RootPath", "/opt/e-Tovask/");
  if (s == RegStatus::kOk) s = product.SetString("Version", "CLIENT");
  if (s == RegStatus::kOk) s = product.DeleteValue("ImageKey");
  if (s == RegStatus::kOk) s = server.Create("HKCR\\CLSID\\{NEW}\\InprocServer32");
  if (s == RegStatus::kOk) s = server.SetString("", "/opt/e-Tovask/libVelPlay.so");
  if (s == RegStatus::kOk) s = classes.Open("HKCR\\CLSID", RegKey::kWrite);
  if (s == RegStatus::kOk) s = classes.DeleteTree("{OLD}");
  if (s == RegStatus::kOk) s = empty.Create(product, "Empty");
  if (s == RegStatus::kOk) s = product.DeleteKey("Empty");
  return s;
}

// Seeds the store with what WriteLikeTheInstaller deletes. The tests below also call SetUp
// themselves at the start of each case, after emptying the folder.
class HeldStoreTest : public RegistryTest {
 protected:
  void SetUp() override {
    // Must come first: it points the registry at the temporary folder, and the keys below would
    // otherwise go elsewhere.
    RegistryTest::SetUp();
    // Another user must be able to reach the store to hold its folders, as on a real machine.
    ::chmod(dir_.path().c_str(), 0755);
    RegKey key;
    ASSERT_EQ(key.Create(kProduct), RegStatus::kOk);
    ASSERT_EQ(key.SetString("ImageKey", "Key of the pages"), RegStatus::kOk);
    ASSERT_EQ(key.Create("HKCR\\CLSID\\{OLD}\\InprocServer32"), RegStatus::kOk);
    ASSERT_EQ(key.SetString("", "/opt/e-Tovask/libVelDisp.so"), RegStatus::kOk);
  }
  std::string Hklm() const { return dir_.path() + "/HKEY_LOCAL_MACHINE"; }
  std::string WritersLock() const { return dir_.path() + "/.writers.lock"; }
};

// Whatever of the store another user holds, root's writes go through at once. (Run as an
// ordinary user the holder is the store's owner, who may hold the writers' lock itself; it is
// left out then.)
TEST_F(HeldStoreTest, WritesNeverWaitForAnyoneWhoHoldsTheStoresFolders) {
  struct Case {
    const char* what;
    // A function and not a list, so the paths are gathered after SetUp has made the files.
    // "Everything it can open" depends on what exists at that moment.
    std::function<std::vector<std::string>()> paths;
  };
  const std::string product = Hklm() + "/SOFTWARE/Velnor/e-Tovask Dict";
  const std::string clsid = Hklm() + "/SOFTWARE/Classes/CLSID";
  const Case cases[] = {
      {"the product key's folder", [&] { return std::vector<std::string>{product}; }},
      {"its values file", [&] { return std::vector<std::string>{product + "/.values"}; }},
      {"the CLSID folder", [&] { return std::vector<std::string>{clsid}; }},
      {"a class's folder", [&] { return std::vector<std::string>{clsid + "/{OLD}"}; }},
      {"the store's root", [&] { return std::vector<std::string>{dir_.path()}; }},
      {"the hive's folder", [&] { return std::vector<std::string>{Hklm()}; }},
      {"everything it can open", [&] {
         std::vector<std::string> all = lock_test::EverythingIn(dir_.path());
         if (!lock_test::RunningAsRoot()) std::erase(all, WritersLock());
         return all;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For the first case the store is already seeded by the framework's own call; doing it again
    // just opens the same keys and rewrites the same values.
    SetUp();
    const std::vector<std::string> paths = c.paths();
    lock_test::LockHolder holder(paths);
    ASSERT_TRUE(holder.started());
    // Confirms that the locks are really held. Without this, a holder that got nothing would let
    // the case pass without testing anything.
    for (size_t i = 0; i < paths.size(); ++i) {
      // Another user can open all but the writers' lock.
      EXPECT_EQ(holder.holds(i), paths[i] != WritersLock()) << paths[i];
    }
    EXPECT_EQ(WriteLikeTheInstaller(), RegStatus::kOk);
    // Checked before Release, since the point is that the writes finished while the holder was
    // still there.
    EXPECT_TRUE(holder.outlasted()) << "a write waited for the holder";
    holder.Release();
    RegKey key;
    std::string value;
    ASSERT_EQ(key.Open(kProduct), RegStatus::kOk);
    EXPECT_EQ(key.QueryString("RootPath", &value), RegStatus::kOk);
    EXPECT_EQ(value, "/opt/e-Tovask/");
    EXPECT_EQ(key.QueryString("ImageKey", &value), RegStatus::kNotFound);
    EXPECT_EQ(key.Open("HKCR\\CLSID\\{OLD}"), RegStatus::kNotFound);
    ASSERT_EQ(key.Open("HKCR\\CLSID\\{NEW}\\InprocServer32"), RegStatus::kOk);
    EXPECT_EQ(key.QueryString("", &value), RegStatus::kOk);
    EXPECT_EQ(value, "/opt/e-Tovask/libVelPlay.so");
    EXPECT_EQ(LastRegistryProblem(), "");
    // Nothing but the writers' lock is left behind, and nobody else can open it.
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link would fail the S_ISREG check instead of
    // being followed.
    ASSERT_EQ(::lstat(WritersLock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The next case starts from a fresh store.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  }
}

// A store whose root or writers' lock someone else could have made, replaced or could hold is
// not written, and the writer says why at once instead of waiting; readers go on reading it.
TEST_F(HeldStoreTest, APlantedRootOrLockIsRefusedAtOnce) {
  struct Case {
    const char* what;
    // Set where the case gives a file to another user, which an ordinary user may not do; such
    // cases are skipped then.
    bool needs_root;
    std::function<void()> plant;
  };
  const std::string root = dir_.path();
  const std::string lock = WritersLock();
  // Replaces the writers' lock with one of the given mode and owner. The mode is set again with
  // fchmod because open() applies the umask: under 077 a wanted 0644 would come out as 0600, which
  // is the mode of a proper lock.
  auto own_lock = [&](mode_t mode, uid_t uid) {
    fs::remove(lock);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    if (uid != ::geteuid()) ASSERT_EQ(::fchown(fd, uid, lock_test::kNogroup), 0);
    ::close(fd);
  };
  const Case cases[] = {
      {"a root anyone may write", false, [&] { ::chmod(root.c_str(), 01777); }},
      {"a root its group may write", false, [&] { ::chmod(root.c_str(), 0775); }},
      {"a lock others may open", false, [&] { own_lock(0644, ::geteuid()); }},
      {"a lock its group may open", false, [&] { own_lock(0640, ::geteuid()); }},
      {"a lock that is a link", false, [&] {
         fs::remove(lock);
         // The target gets the right owner and mode 0600, so being a link is the only thing left
         // to refuse.
         std::ofstream(root + "/elsewhere") << "";
         ::chmod((root + "/elsewhere").c_str(), 0600);
         fs::create_symlink(root + "/elsewhere", lock);
       }},
      {"a lock that is a folder", false, [&] {
         fs::remove(lock);
         fs::create_directory(lock);
       }},
      {"a lock that is a pipe", false, [&] {
         fs::remove(lock);
         // Opening a pipe for reading or writing alone can block until the other end is opened, so
         // this case also checks that the refusal does not hang.
         ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
       }},
      {"a lock of another user's", true, [&] { own_lock(0600, lock_test::kNobody); }},
      {"a root of another user's", true,
       [&] { ASSERT_EQ(::chown(root.c_str(), lock_test::kNobody, lock_test::kNogroup), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !lock_test::RunningAsRoot()) continue;
    SetUp();  // makes the writers' lock as the store's owner
    // Comes after SetUp, because seeding needs a store that still accepts writes.
    c.plant();
    // Whoever can, holds everything in the store, the planted lock included.
    lock_test::LockHolder holder(lock_test::EverythingIn(root));
    ASSERT_TRUE(holder.started());
    RegKey key;
    // Opening for writing still succeeds; the refusal comes with the first change. The same holds
    // for the CLSID key below.
    ASSERT_EQ(key.Open(kProduct, RegKey::kWrite), RegStatus::kOk);
    EXPECT_EQ(key.SetString("RootPath", "/planted/"), RegStatus::kAccessDenied);
    // The problem text must name the store's path, so that a user can tell which folder to put
    // right.
    EXPECT_NE(LastRegistryProblem().find(root), std::string::npos) << LastRegistryProblem();
    int level = 99;
    EXPECT_EQ(RegKey().Create(std::string(kProduct) + "\\New", &level), RegStatus::kAccessDenied);
    // SOFTWARE and the levels under it exist, but the store is refused before the first level is
    // walked, so level 0 is reported and not that of New.
    EXPECT_EQ(level, 0);
    EXPECT_EQ(key.DeleteValue("ImageKey"), RegStatus::kAccessDenied);
    EXPECT_EQ(RegKey().Open("HKCR\\CLSID", RegKey::kWrite), RegStatus::kOk);
    RegKey classes;
    ASSERT_EQ(classes.Open("HKCR\\CLSID", RegKey::kWrite), RegStatus::kOk);
    EXPECT_EQ(classes.DeleteTree("{OLD}"), RegStatus::kAccessDenied);
    EXPECT_EQ(classes.DeleteKey("{OLD}"), RegStatus::kAccessDenied);
    EXPECT_TRUE(holder.outlasted()) << "a refused write waited for the holder";
    holder.Release();
    // Nothing changed, and readers read on.
    std::string value;
    ASSERT_EQ(key.Open(kProduct), RegStatus::kOk);
    EXPECT_EQ(key.QueryString("ImageKey", &value), RegStatus::kOk);
    EXPECT_EQ(key.QueryString("RootPath", &value), RegStatus::kNotFound);
    EXPECT_EQ(key.Open(std::string(kProduct) + "\\New"), RegStatus::kNotFound);
    // The deepest key of the tree still opens, so the refused DeleteTree did not remove part of it
    // before giving up.
    EXPECT_EQ(key.Open("HKCR\\CLSID\\{OLD}\\InprocServer32"), RegStatus::kOk);
    // Put right, the store is written again.
    ASSERT_EQ(::chown(root.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // remove_all and not remove, so that it works for each kind of planted lock. The next write
    // makes a new one.
    fs::remove_all(lock);
    ASSERT_EQ(key.Open(kProduct, RegKey::kWrite), RegStatus::kOk);
    EXPECT_EQ(key.SetString("RootPath", "/opt/e-Tovask/"), RegStatus::kOk);
    // A successful write leaves no earlier problem text behind.
    EXPECT_EQ(LastRegistryProblem(), "");
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  }
  // A root another user made for a store still to come: nothing is made in it.
  if (lock_test::RunningAsRoot()) {
    const std::string planted = root + "/planted";
    ASSERT_TRUE(fs::create_directory(planted));
    ASSERT_EQ(::chown(planted.c_str(), lock_test::kNobody, lock_test::kNogroup), 0);
    setenv("ETOVASK_REGISTRY_ROOT", planted.c_str(), 1);
    int level = 99;
    EXPECT_EQ(RegKey().Create(kProduct, &level), RegStatus::kAccessDenied);
    EXPECT_EQ(level, 0);
    // Not even the writers' lock was made, so the owner is checked before anything is written.
    EXPECT_TRUE(fs::is_empty(planted));
    setenv("ETOVASK_REGISTRY_ROOT", root.c_str(), 1);
  }
}

// Writers of the same key from several processes lose none of each other's values.
TEST_F(RegistryTest, WritersOfOneKeyFromManyProcessesLoseNothing) {
  // Made before forking, so the children only open the key and the test is about values alone.
  ASSERT_EQ(RegKey().Create(kProduct), RegStatus::kOk);
  constexpr int kWriters = 4;
  constexpr int kValues = 40;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit. Going on would fork more writers and run the parent's
    // checks and fixture cleanup, and a plain exit would flush stdio buffers copied from the
    // parent.
    if (pid == 0) {
      RegKey key;
      if (key.Open(kProduct, RegKey::kWrite) != RegStatus::kOk) _exit(1);
      for (int v = 0; v < kValues; ++v) {
        // Names are unique across processes, such as "w2v17", so no writer replaces another's
        // value on purpose.
        const std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
        if (key.SetString(name, name) != RegStatus::kOk) _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    // All children are waited for before the values are read; an exit status of 1 means that an
    // open or a write failed.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegKey key;
  std::vector<RegValue> values;
  ASSERT_EQ(key.Open(kProduct), RegStatus::kOk);
  ASSERT_EQ(key.EnumValues(&values), RegStatus::kOk);
  // 4 writers with 40 values each give 160. Each write replaces the whole values file, so two
  // overlapping read-and-rewrite rounds would show up here as a smaller count.
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValues));
}

}  // namespace
}  // namespace platform
