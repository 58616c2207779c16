// "The system's ANSI code page": the narrow encoding at the controls' interface and the one in
// which the search control counts its input limits. A setting (ETOVASK_ACP, any iconv name),
// GB18030 by default, which like the double-byte code pages spends two bytes on a bopomofo
// symbol, a tone mark or a BMP ideograph.
#ifndef ETOVASK_PLATFORM_CODEPAGE_H_
#define ETOVASK_PLATFORM_CODEPAGE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The iconv name in force, read once from ETOVASK_ACP (default "GB18030").
const std::string& AnsiCodePage();

// Characters the code page cannot hold become "?" in either direction; never fails.
std::string ToAnsi(std::u16string_view text);
std::u16string FromAnsi(std::string_view bytes);
// Number of bytes ToAnsi(text) produces.
size_t AnsiLength(std::u16string_view text);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_CODEPAGE_H_
