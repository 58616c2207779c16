// The temporary print file and the page layout of a print.
#ifndef ETOVASK_DISPLAY_CONTROL_PRINT_FILE_H_
#define ETOVASK_DISPLAY_CONTROL_PRINT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace veldisp {

// The folder that holds "print.tmq": $XDG_RUNTIME_DIR when it names a folder, else a folder of
// our own in the temporary directory (created 0700, and refused when it is a symbolic link or
// belongs to someone else). Ends in "/". Empty when no such folder can be had.
std::string PrintFolder();
// PrintFolder() + "print.tmq", or empty.
std::string PrintFilePath();

// Creates or empties `path` (mode 0600, never following a symbolic link) and writes `size` bytes.
// False when the file cannot be created or written completely.
bool WritePrintFile(const std::string& path, const uint8_t* data, size_t size);
// Opens `path` for reading without following a symbolic link; -1 on failure.
int OpenPrintFile(const std::string& path);

// Where the image goes on the page: scaled to fit 80 % of the printable area, never more than six
// times its size, and centred. All in device pixels.
struct PrintLayout {
  float scale = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// False (and no layout) when the image or the page has no area.
bool ComputePrintLayout(int image_width, int image_height, int page_width, int page_height,
                        PrintLayout* out);

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_PRINT_FILE_H_
