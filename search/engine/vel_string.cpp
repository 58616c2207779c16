/*
 * Keeps one owned, NUL-terminated buffer per string and routes text changes through a few
 * primitives. The default constructor allocates the first buffer, and the other constructors
 * delegate to it, so Assign, Swap and Reserve can rely on a non-null pointer. Assign and the
 * growing half of Append check the size, rescue a source lying in their own buffer, call Reserve,
 * and only then write the units, the length and the terminator.
 */
#include "search/engine/vel_string.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/text.h"
#include "search/engine/engine_memory.h"

namespace {

// A null pointer counts as empty text, which lets the pointer overloads below accept null.
size_t TextLength(const char16_t* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

// Not cleared: every unit up to the terminator is written before it is read.
char16_t* AllocateUnits(int32_t units) {
  return static_cast<char16_t*>(
      EngineAllocateUninitialized(static_cast<size_t>(units) * sizeof(char16_t)));
}

// The largest capacity step that still fits an int32.
constexpr int32_t kMaxCapacity = (INT32_MAX / CVelString::kGrowStep) * CVelString::kGrowStep;

}  // namespace

CVelString::CVelString() {
  m_buffer = AllocateUnits(kGrowStep);
  m_capacity = kGrowStep;
  m_buffer[0] = 0;
}

// Once the delegated constructor has finished, the destructor runs even if Assign throws, so the
// first buffer is not leaked.
CVelString::CVelString(const CVelString& other) : CVelString() { Assign(other.view()); }

// Allocates a buffer to hand to the source, so it can throw and is not noexcept; a growing
// std::vector therefore copies these strings instead of moving them.
CVelString::CVelString(CVelString&& other) : CVelString() { Swap(other); }

CVelString& CVelString::operator=(CVelString&& other) noexcept {
  Swap(other);
  return *this;
}

void CVelString::Swap(CVelString& other) noexcept {
  std::swap(m_length, other.m_length);
  std::swap(m_buffer, other.m_buffer);
  std::swap(m_capacity, other.m_capacity);
}

CVelString::CVelString(const char16_t* text) : CVelString() { Assign(text); }

CVelString::CVelString(std::u16string_view text) : CVelString() { Assign(text); }

CVelString& CVelString::operator=(const CVelString& other) {
  if (this != &other) Assign(other.view());
  return *this;
}

CVelString::~CVelString() { EngineFree(m_buffer); }

void CVelString::Reserve(int32_t n) {
  if (n <= m_capacity) return;
  // Tested before any arithmetic, so the rounding up to a whole step cannot leave the int32 range.
  if (n >= kMaxCapacity) throw std::bad_alloc();
  const int32_t capacity = static_cast<int32_t>(std::min<uint64_t>(
      kMaxCapacity, GrownCapacity(static_cast<uint64_t>(m_capacity), static_cast<uint64_t>(n),
                                  kGrowStep)));
  // The new buffer is obtained before the old one is touched, so a throw here leaves the text as
  // it was.
  char16_t* buffer = AllocateUnits(capacity);
  std::memcpy(buffer, m_buffer, static_cast<size_t>(m_length) * sizeof(char16_t));
  buffer[m_length] = 0;
  EngineFree(m_buffer);
  m_buffer = buffer;
  m_capacity = capacity;
}

void CVelString::Empty() {
  m_length = 0;
  m_buffer[0] = 0;
}

const char16_t* CVelString::GetBuffer(int32_t n) {
  // Reserve ignores requests that already fit. The returned pointer is good only until the buffer
  // is next replaced.
  if (n != -1) Reserve(n);
  return m_buffer;
}

void CVelString::Assign(const char16_t* text) {
  Assign(std::u16string_view(text == nullptr ? u"" : text, TextLength(text)));
}

void CVelString::Assign(std::u16string_view text) {
  if (text.size() >= static_cast<size_t>(kMaxCapacity)) throw std::bad_alloc();
  // The source may live in this very buffer; copy it out before the buffer can move.
  if (text.data() >= m_buffer && text.data() < m_buffer + m_capacity) {
    // The second call sees a source outside the buffer, so the recursion goes one level deep.
    const std::u16string copy(text);
    Assign(std::u16string_view(copy));
    return;
  }
  Reserve(static_cast<int32_t>(text.size()) + 1);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(m_buffer, text.data(), text.size() * sizeof(char16_t));
  m_length = static_cast<int32_t>(text.size());
  m_buffer[m_length] = 0;
}

void CVelString::AssignChar(char16_t unit) { Assign(std::u16string_view(&unit, 1)); }

void CVelString::Append(const char16_t* text) {
  Append(std::u16string_view(text == nullptr ? u"" : text, TextLength(text)));
}

void CVelString::AppendGrowing(std::u16string_view text) {
  // Subtracting from the limit avoids overflowing m_length plus the size. With length 1000 and
  // capacity 1024, 23 units stay on the inline path, while 24 come here because the terminator
  // needs unit 1025.
  if (text.size() >= static_cast<size_t>(kMaxCapacity - m_length)) throw std::bad_alloc();
  if (text.data() >= m_buffer && text.data() < m_buffer + m_capacity) {
    const std::u16string copy(text);
    Append(std::u16string_view(copy));
    return;
  }
  Reserve(m_length + static_cast<int32_t>(text.size()) + 1);
  if (!text.empty()) {
    std::memcpy(m_buffer + m_length, text.data(), text.size() * sizeof(char16_t));
  }
  m_length += static_cast<int32_t>(text.size());
  m_buffer[m_length] = 0;
}

void CVelString::AppendChar(char16_t unit) { Append(std::u16string_view(&unit, 1)); }

void CVelString::AppendInt(int32_t value) { Append(platform::Decimal(value).view()); }

char16_t* CVelString::AppendRoom(int32_t n) {
  if (n < 0 || n >= kMaxCapacity - m_length) throw std::bad_alloc();
  Reserve(m_length + n + 1);
  // Taken after Reserve, which may have moved the buffer; a later growth makes this pointer stale.
  char16_t* room = m_buffer + m_length;
  m_length += n;
  m_buffer[m_length] = 0;
  return room;
}

void CVelString::Truncate(int32_t length) {
  // A negative length, or one that would not shorten the text, changes nothing.
  if (length < 0 || length >= m_length) return;
  m_length = length;
  m_buffer[m_length] = 0;
}

int CVelString::CompareNoCase(const char16_t* text) const {
  return platform::CompareNoCase(view(), std::u16string_view(text == nullptr ? u"" : text,
                                                             TextLength(text)));
}
