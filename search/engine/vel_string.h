// CVelString: the engine's growable UTF-16 string. Result documents are appended to piece by
// piece, so the buffer grows by at least half its size, in whole steps of 1024 units, and is
// copied only when it grows.
//
// Invariants: the text is always followed by a NUL unit; capacity counts the terminator, is a
// multiple of 1024 and never shrinks. When a buffer cannot be had the operation throws
// std::bad_alloc and the string keeps its previous text.
#ifndef ETOVASK_SEARCH_ENGINE_VEL_STRING_H_
#define ETOVASK_SEARCH_ENGINE_VEL_STRING_H_

#include <cstdint>
#include <cstring>
#include <string_view>

class CVelString {
 public:
  static constexpr int32_t kGrowStep = 1024;

  CVelString();
  CVelString(const CVelString& other);
  // Takes the other's buffer; the other is left empty, with a buffer of kGrowStep units.
  CVelString(CVelString&& other);
  explicit CVelString(const char16_t* text);
  explicit CVelString(std::u16string_view text);
  CVelString& operator=(const CVelString& other);
  // Exchanges the buffers: a buffer's room moves without its text being copied.
  CVelString& operator=(CVelString&& other) noexcept;
  void Swap(CVelString& other) noexcept;
  ~CVelString();

  // Makes room for n units, terminator included. A request beyond what an int32 capacity can
  // hold throws std::bad_alloc.
  void Reserve(int32_t n);

  int32_t GetLength() const { return m_length; }
  int32_t GetCapacity() const { return m_capacity; }
  void Empty();
  char16_t GetAt(int32_t i) const { return m_buffer[i]; }
  // Reserves n units unless n is -1; the returned text is terminated.
  const char16_t* GetBuffer(int32_t n = -1);
  const char16_t* c_str() const { return m_buffer; }
  std::u16string_view view() const { return {m_buffer, static_cast<size_t>(m_length)}; }

  void Assign(const CVelString& other) { Assign(other.view()); }
  void Assign(const char16_t* text);
  void Assign(std::u16string_view text);
  void AssignChar(char16_t unit);
  void Append(const CVelString& other) { Append(other.view()); }
  void Append(const char16_t* text);
  // Documents are written as many short pieces into a buffer that already has room, so that
  // case is handled here, inline; growing and self-overlapping sources go the long way.
  void Append(std::u16string_view text) {
    if (text.size() < static_cast<size_t>(m_capacity - m_length)) {
      // Room for the text and the terminator: the buffer does not move, so a source inside it
      // stays valid, and memmove copes with its overlapping the tail.
      if (!text.empty()) {
        std::memmove(m_buffer + m_length, text.data(), text.size() * sizeof(char16_t));
      }
      m_length += static_cast<int32_t>(text.size());
      m_buffer[m_length] = 0;
      return;
    }
    AppendGrowing(text);
  }
  void AppendChar(char16_t unit);
  void AppendInt(int32_t value);
  // Lengthens the text by n units for the caller to write, and returns where they start; the
  // text stays terminated after them. Until written they hold whatever the buffer held.
  char16_t* AppendRoom(int32_t n);
  // Shortens the text to its first `length` units (no more than it has).
  void Truncate(int32_t length);

  // <0, 0 or >0 as the C library compares, ASCII letters folded.
  int CompareNoCase(const char16_t* text) const;

 private:
  void AppendGrowing(std::u16string_view text);

  int32_t m_length = 0;
  char16_t* m_buffer = nullptr;
  int32_t m_capacity = 0;
};

#endif  // ETOVASK_SEARCH_ENGINE_VEL_STRING_H_
