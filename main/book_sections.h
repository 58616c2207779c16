// The printed book's sections, as the browse menu lists them: section k runs from page
// kBookSections[k].first to kBookSections[k].last, both included. Seventeen pages between
// sections (72, 168, 222, ...) belong to none and are never browsed. Shared by the browse logic
// and the artwork generator, which labels the menu strips from these ranges.
#ifndef ETOVASK_MAIN_BOOK_SECTIONS_H_
#define ETOVASK_MAIN_BOOK_SECTIONS_H_

#include <array>

namespace mainlogic {

struct BookSection {
  int first;
  int last;
};

inline constexpr int kBookSectionCount = 49;

inline constexpr std::array<BookSection, kBookSectionCount> kBookSections = {{
    {1, 5},       {6, 6},       {7, 10},      {11, 12},     {13, 40},     {41, 49},
    {50, 66},     {67, 71},     {73, 90},     {91, 122},    {123, 167},   {169, 221},
    {223, 244},   {245, 274},   {275, 305},   {307, 338},   {339, 372},   {373, 409},
    {411, 465},   {467, 486},   {487, 507},   {509, 564},   {565, 600},   {601, 664},
    {665, 695},   {697, 722},   {723, 768},   {769, 825},   {827, 873},   {875, 914},
    {915, 972},   {973, 1014},  {1015, 1072}, {1073, 1105}, {1107, 1129}, {1131, 1188},
    {1189, 1238}, {1239, 1292}, {1293, 1343}, {1345, 1398}, {1399, 1430}, {1431, 1463},
    {1465, 1505}, {1507, 1538}, {1539, 1544}, {1545, 1576}, {1577, 1583}, {1585, 1631},
    {1633, 1683},
}};

// The page view steps only through the body of the book.
inline constexpr int kFirstBookPage = 75;
inline constexpr int kLastBookPage = 1631;

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_BOOK_SECTIONS_H_
