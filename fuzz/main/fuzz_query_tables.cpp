// The query dialogs' table files: any bytes give a table or a clear refusal, and an accepted
// table answers every lookup from its own records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/dialog_logic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::vector<mainlogic::RadicalCell> cells;
  if (mainlogic::ParseRadicalTable(data, size, &cells, &error)) {
    if (cells.size() * mainlogic::kRadicalRecordSize != size) std::abort();
    if (mainlogic::EncodeRadicalTable(cells) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    for (const mainlogic::RadicalCell& c : cells) {
      const mainlogic::RadicalHit hit =
          mainlogic::RadicalAtPoint(cells, static_cast<float>(c.X), static_cast<float>(c.Y));
      if (hit.cell_index < 0 || hit.cell_index >= mainlogic::kRadicalPreviewCells) std::abort();
    }
    (void)mainlogic::FindRadicalCell(cells, u"4e00");
  } else if (!cells.empty() || error.empty()) {
    std::abort();
  }
  std::vector<mainlogic::ZhuyinKey> keys;
  if (mainlogic::ParseZhuyinTable(data, size, &keys, &error)) {
    for (int32_t k = -1; k <= 42; ++k)
      if (mainlogic::IndexToString(keys, k).size() > 1) std::abort();
  } else if (!keys.empty()) {
    std::abort();
  }
  return 0;
}
