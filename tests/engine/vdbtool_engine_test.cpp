// vdbtool query and dump over a writer-built dictionary folder, run as the program itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store_fixture.h"

namespace {

// What one run left behind: status is the exit code, or -1 when no shell could be started or it
// did not end by exiting; out is standard output alone, byte for byte, so it may hold zero bytes.
struct ToolRun {
  int status;
  std::string out;
};

// Hands args to the shell as they stand, so callers must quote them. A missing program therefore
// shows as the shell's own status 127, not as -1.
ToolRun Vdbtool(const std::string& args) {
  const char* bin = std::getenv("ETOVASK_BIN_DIR");
  const std::string command = std::string(bin ? bin : ".") + "/vdbtool " + args + " 2>/dev/null";
  ToolRun run{-1, {}};
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  // pclose returns a wait status, not an exit code; WEXITSTATUS means something only after
  // WIFEXITED has said yes.
  const int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class VdbtoolEngine : public testing::Test {
 protected:
  void SetUp() override {
    storetest::WriteSmallDictionary(dir_);
    dir_.MakeDir("nodrive");
  }
  // The single quotes keep the shell from acting on characters such as # and *, so query itself
  // must hold no single quote. extra stays outside them and needs its own leading blank to arrive
  // as a separate argument.
  std::string Query(const std::string& query, const std::string& extra = "") {
    return "query '" + dir_.path() + "' '" + query + "'" + extra;
  }
  storetest::TempDir dir_;
  // A member, so that it lasts for the whole test: the tool is a child process and inherits the
  // environment of this one.
  storetest::ScopedEnv roots_{"ETOVASK_DISC_ROOTS", "/nonexistent-drive"};
};

// The sixth number selects fields by bit: 8388607 is 0x7FFFFF, bits 0 to 22, one for each of the
// record table's 23 columns. Field numbers in the document start at 1, so field 16 is column 15.
TEST_F(VdbtoolEngine, QueryPrintsTheDocument) {
  // Record 3 (万) with every field, as ExGetRecord asks for it.
  ToolRun r = Vdbtool(Query("1,3,0,0,1,8388607,0,0,3,1,0,0,0"));
  ASSERT_EQ(r.status, 0) << r.out;
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(r.out.rfind("<?xml version = \"1.0\" encoding = \"UTF-16\"?>\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("<row no = \"3\" resultno = \"1\"><field no=\"1\">4</field>"
                       "<field no=\"2\">0-4e07</field><field no=\"3\">万</field>"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("<field no=\"16\">wan4</field>"), std::string::npos);
  EXPECT_NE(r.out.find("tmpl0.xsl"), std::string::npos);

  // Stroke order starting with 1 then 5 (Mainland column 12): 七 and 万.
  r = Vdbtool(Query("1,2,0,0,12,98323,0,0,0,3,0,0,#15*#"));
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("<length>2</length>"), std::string::npos) << r.out;
  // no is the record number and resultno the place in the result, counted from 1, so record 2
  // comes first here.
  EXPECT_NE(r.out.find("<row no = \"2\" resultno = \"1\">"), std::string::npos);
  EXPECT_NE(r.out.find("<row no = \"3\" resultno = \"2\">"), std::string::npos);

  // Total strokes 3: five characters, first page of three.
  r = Vdbtool(Query("1,2,0,0,7,1,0,0,0,3,0,0,3"));
  // length counts all the hits, not the rows of the page: five found with three to a page leaves
  // two, hence the next element below.
  EXPECT_NE(r.out.find("<length>5</length>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<next/>"), std::string::npos);
}

TEST_F(VdbtoolEngine, BlobsAndNoAnswer) {
  // The sound whose key is wan4 (type 6): 6 bytes handed out as 4 units.
  ToolRun r = Vdbtool(Query("1,6,3,0,1,1,0,0,9,1,0,0,wan4", " --raw"));
  ASSERT_EQ(r.status, 0);
  // The explicit length is needed because the text ends in zero bytes. Four units are 8 bytes, so
  // two zeros follow the 6 bytes stored.
  EXPECT_EQ(r.out, std::string("RIFF\x04\x05\0\0", 8));
  r = Vdbtool(Query("1,6,3,0,1,1,0,0,9,1,0,0,wan4"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "blob of 8 bytes:\n52 49 46 46 04 05 00 00\n");
  // A blob request that is not valid gets the empty document, and it is shown as one.
  r = Vdbtool(Query("1,6,3,7,1,1,0,0,9,1,0,0,wan4"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("<?xml version = \"1.0\" encoding = \"UTF-16\"?>\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("<type>6</type> "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("blob of"), std::string::npos);
  r = Vdbtool(Query("1,99,0,0,1,1,0,0,0,1,0,0,x"));
  // A type the engine has no answer for gives status 3 and no output, unlike the invalid blob
  // request above, which still ends with 0.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  r = Vdbtool(Query("1,2,0,0,1,1,0,0,0,1,0,0,0-4e00", " --raw"));
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.out.size(), 4u);
  EXPECT_EQ(r.out.substr(0, 4), std::string("<\0?\0", 4));  // UTF-16LE, no byte-order mark
  EXPECT_EQ(Vdbtool("query").status, 2);
}

TEST_F(VdbtoolEngine, DumpListsDatabasesTablesAndColumns) {
  ToolRun r = Vdbtool("dump '" + dir_.path() + "'");
  ASSERT_EQ(r.status, 0);
  for (const char* line : {"database 0: dict.vdb (hard disk) transform variant: 2 tables",
                           "  table 0 record: 9 rows, 23 columns, 0 list items",
                           "    column 12 order_new: text, index full text",
                           "    column 0 char: char, index code table",
                           "database 1: disc1.vdb (data disc 1): not open",
                           "database 4: japan.vdb (hard disk): not open"}) {
    // Each line is looked for on its own, so the order of the listing is not checked. Databases
    // that are not open must be listed too, and do not change the exit status.
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

}  // namespace
