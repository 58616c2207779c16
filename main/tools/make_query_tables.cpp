// Writes the two lookup tables the query dialogs read beside the program: the radical chart's
// cells (scrollbushoubmp.dat) and the zhuyin keyboard's symbols (zhuyinUnicode.dat). They are made
// from the same chart lists the artwork is drawn from. Usage: make_query_tables OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "main/dialog_logic.h"
#include "resources/query_charts.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_query_tables: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_query_tables OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";

  std::vector<mainlogic::RadicalCell> cells;
  for (const resources::ChartCell& c : resources::RadicalChartLayout().cells) {
    mainlogic::RadicalCell r;
    r.X = resources::ChartCentreX(c);
    r.Y = resources::ChartCentreY(c);
    r.RadicalCode = c.code;
    r.CellIndex = c.preview_cell;
    cells.push_back(r);
  }

  std::vector<mainlogic::ZhuyinKey> keys;
  for (int i = 0; i < resources::kZhuyinSymbolKeys; ++i) {
    mainlogic::ZhuyinKey k;
    const char16_t cp = resources::kZhuyinKeys[static_cast<size_t>(i)].symbol;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
    for (int d = 0; d < 4; ++d) k.HexDigits[d] = hex[d];
    k.CodePoint = cp;
    k.KeyNumber = i + 1;
    keys.push_back(k);
  }

  const bool ok = Write(dir + mainlogic::kRadicalTableFile, mainlogic::EncodeRadicalTable(cells)) &&
                  Write(dir + mainlogic::kZhuyinTableFile, mainlogic::EncodeZhuyinTable(keys));
  return ok ? 0 : 1;
}
