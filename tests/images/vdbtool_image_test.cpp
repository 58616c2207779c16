// vdbtool image-encode / image-decode as a user runs them: PGM in, buffer out, and back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// POSIX has the program itself declare environ; Run hands it to posix_spawn so that the tool
// inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// Sixteen characters, as is the wrong key in the failure cases, so that case differs in content
// and not in length.
constexpr char kKey[] = "vdbtool-test-key";

class VdbtoolImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so the pattern must be a writable array.
    char pattern[] = "/tmp/etovask-images-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs vdbtool with `args`; returns the exit status and the stderr text.
  int Run(std::vector<std::string> args, std::string* err = nullptr) {
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    const std::string tool = std::string(bin ? bin : ".") + "/vdbtool";
    const std::string err_path = (dir_ / "stderr.txt").string();
    // The tool's name goes in before argv is filled: argv points into these strings, and a later
    // insertion would move them.
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 goes to a file truncated on each run, so err holds the text of this run alone.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (err) *err = ReadText(err_path);
    // A tool ended by a signal gives -1, which matches neither of the expected statuses 0 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static void Write(const fs::path& p, const std::string& data) {
    // The temporary stream closes at the end of the statement, so the data is in the file before a
    // tool is started on it.
    std::ofstream(p, std::ios::binary) << data;
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

std::string Pgm(std::uint32_t w, std::uint32_t h, const std::vector<int>& levels) {
  std::string s = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int v : levels) s.push_back(static_cast<char>(v));
  return s;
}

TEST_F(VdbtoolImage, GreyAndMonoRoundTrip) {
  std::mt19937 rng(5);
  struct Case {
    const char* flag;
    std::vector<int> palette;
  };
  for (const Case& c : {Case{"--grey", {0, 85, 170, 255}}, Case{"--mono", {0, 255}}}) {
    // 37 is no multiple of 8 (4 * 8 + 5), so at one bit per pixel a row ends inside a byte.
    const std::uint32_t w = 37, h = 11;
    std::vector<int> levels(w * h);
    for (int& v : levels) v = c.palette[rng() % c.palette.size()];
    const std::string pgm = Pgm(w, h, levels);
    Write(Path("in.pgm"), pgm);
    ASSERT_EQ(Run({"image-encode", "--key", kKey, c.flag, Path("in.pgm"), Path("buffer")}), 0);
    ASSERT_EQ(Run({"image-decode", "--key", kKey, c.flag, Path("buffer"), Path("out.pgm")}), 0);
    // The comparison covers the header too, so decoding has to write it exactly as Pgm does.
    EXPECT_EQ(ReadText(Path("out.pgm")), pgm) << c.flag;
  }
}

TEST_F(VdbtoolImage, FailuresExitTwoWithOneLine) {
  Write(Path("in.pgm"), Pgm(2, 2, {0, 85, 170, 255}));
  ASSERT_EQ(Run({"image-encode", "--key", kKey, "--grey", Path("in.pgm"), Path("buffer")}), 0);
  Write(Path("garbage"), std::string(100, 'x'));
  Write(Path("truncated"), ReadText(Path("buffer")).substr(0, 20));
  // P6 marks a colour PPM, not the P5 grey map that Pgm writes.
  Write(Path("not.pgm"), "P6\n1 1\n255\nabc");

  const std::vector<std::vector<std::string>> cases = {
      {"image-decode", "--key", kKey, "--grey", Path("garbage"), Path("out.pgm")},
      {"image-decode", "--key", kKey, "--grey", Path("truncated"), Path("out.pgm")},
      {"image-decode", "--key", "other-key-123456", "--grey", Path("buffer"), Path("out.pgm")},
      {"image-decode", "--key", "short", "--grey", Path("buffer"), Path("out.pgm")},
      {"image-decode", "--key", kKey, Path("buffer"), Path("out.pgm")},
      {"image-decode", "--key", kKey, "--mono", Path("missing"), Path("out.pgm")},
      {"image-encode", "--key", kKey, "--grey", Path("not.pgm"), Path("b2")},
  };
  for (const auto& args : cases) {
    std::string err;
    EXPECT_EQ(Run(args, &err), 2) << args[4];
    EXPECT_FALSE(err.empty());
    // The first newline must be the last character. An empty text would pass too, as npos equals 0
    // - 1 in size_t, hence the check before.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
  EXPECT_FALSE(fs::exists(Path("out.pgm")));
}

}  // namespace
