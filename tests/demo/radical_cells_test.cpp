// Every radical form the demo dictionary's records carry, Mainland and traditional, has a cell on
// the radical chart: the table the build writes beside the program finds it, so the information
// page can show the radical and the radical dialog can search by it. Runs over the full
// dictionary's records, built from the same public data the demo builder reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "main/dialog_logic.h"
#include "platform/text.h"
#include "tools/demo/demo_builder.h"
#include "tools/demo/demo_records.h"
#include "tools/demo/unihan.h"

namespace {

std::u16string Hex(char16_t c) { return platform::Format(u"%04x", {static_cast<int>(c)}); }

TEST(RadicalCells, EveryRadicalFormOfTheRecordsHasACell) {
  const demo::DemoOptions paths;
  if (!std::filesystem::exists(paths.radical_table) || !std::filesystem::exists(paths.stroke_table))
    GTEST_SKIP() << "the Unihan radical table or the stroke-order table is not installed";
  const char* bin = std::getenv("ETOVASK_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  std::vector<mainlogic::RadicalCell> table;
  std::string error;
  ASSERT_TRUE(mainlogic::ReadRadicalTable(bin, &table, &error)) << error;

  demo::UnihanTable unihan;
  demo::StrokeTable strokes;
  demo::RadicalTable radicals;
  ASSERT_TRUE(demo::LoadUnihan(paths.unihan_dir, &unihan, &error)) << error;
  ASSERT_TRUE(demo::LoadStrokeOrders(paths.stroke_table, &strokes, &error)) << error;
  ASSERT_TRUE(demo::LoadRadicals(paths.radical_table, &radicals, &error)) << error;
  const std::vector<demo::DemoCharacter> chars = demo::BuildCharacters(unihan, strokes, radicals, false);

  // Fields 6 and 9: the radical in Mainland and in traditional form, one character each.
  std::map<char16_t, int> uses;  // form -> characters written with it
  int mainland_only = 0;         // characters whose Mainland radical differs from the traditional
  for (const demo::DemoCharacter& c : chars) {
    for (int field : {5, 8}) {
      const std::u16string& form = c.fields[size_t(field)];
      ASSERT_EQ(form.size(), 1u) << "U+" << std::hex << unsigned(c.code);
      ++uses[form[0]];
    }
    if (c.fields[5] != c.fields[8]) ++mainland_only;
  }
  // The Mainland forms are in use: far more than a handful of characters take them.
  EXPECT_GT(mainland_only, 1000);
  for (const auto& [form, count] : uses) {
    EXPECT_GE(mainlogic::FindRadicalCell(table, Hex(form)), 0)
        << platform::Utf16ToUtf8(std::u16string(1, form)) << " (" << count << " characters) has no cell";
  }
  // And every simplified form Unicode lists, whether or not this Unihan uses it yet.
  for (const auto& [number, form] : radicals.simplified) {
    EXPECT_GE(mainlogic::FindRadicalCell(table, Hex(static_cast<char16_t>(form))), 0) << "radical " << number << "'";
  }
}

}  // namespace
