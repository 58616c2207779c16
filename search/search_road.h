// The two roads a request of the search control can travel: the local engine or the dictionary
// server. Both answer with the same documents, blocks and disc prompts, so the control's frame,
// readers and buffer hand-off never ask which road they are on.
#ifndef ETOVASK_SEARCH_SEARCH_ROAD_H_
#define ETOVASK_SEARCH_SEARCH_ROAD_H_

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velsearch {

// A result document as a road delivers it: nothing, or the text (its terminating NUL not
// included).
using Document = std::optional<std::u16string>;

// A byte block from the one allocator that the consumers of a buffer slot share with the control
// (malloc/free). Owns its bytes until release().
class Block {
 public:
  Block() = default;
  Block(void* data, uint32_t size) : data_(data), size_(size) {}
  ~Block() { std::free(data_); }
  Block(Block&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // A copy of `n` bytes; an empty block when n is 0 or memory runs out.
  static Block CopyOf(const void* bytes, size_t n);

  void* data() const { return data_; }
  uint32_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  void* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void* data_ = nullptr;
  uint32_t size_ = 0;
};

// The outcome of an image request.
struct ImageReply {
  enum Kind {
    kImage,    // `block` holds the image
    kText,     // `block` holds a UTF-16LE text in place of the image (the disc prompt)
    kNothing,  // no image, no text; also every failure of the connection
  };
  Kind kind = kNothing;
  Block block;
};

class SearchRoad {
 public:
  virtual ~SearchRoad() = default;

  // Prepares the road; `path` is the folder path the host passed (used by the local road only).
  virtual bool Initial(std::u16string_view path) = 0;

  // Searches: false when the road refused or failed; true with or without a document.
  virtual bool SearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool SearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t transform, int32_t start,
                              int32_t length, Document* doc) = 0;
  virtual bool SearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool SearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool SearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool SearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool SearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start,
                               int32_t length, Document* doc) = 0;
  virtual bool SearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool SearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) = 0;
  virtual bool GetRecord(int32_t record_no, Document* doc) = 0;
  virtual bool GetJapanVoice(char16_t character, Document* doc) = 0;

  virtual ImageReply GetImage(int32_t index, bool entry_image) = 0;
  virtual bool GetHeadBuff(int32_t index, int32_t bNew, Block* block) = 0;
  // True with an empty block when the reading has no recording (local road).
  virtual bool GetVoiceBuff(std::u16string_view reading, Block* block) = 0;
};

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_SEARCH_ROAD_H_
