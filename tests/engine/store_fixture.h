// Shared helpers of the storage tests: a fresh temporary folder per test, a message recorder,
// and a small writer-built dictionary laid out as config.ini describes it.
#ifndef ETOVASK_TESTS_ENGINE_STORE_FIXTURE_H_
#define ETOVASK_TESTS_ENGINE_STORE_FIXTURE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/writer/vdb_writer.h"

namespace storetest {

// A folder under $TMPDIR removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const;
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string MakeDir(const std::string& name) const;

 private:
  std::string path_;
};

// Records message boxes instead of showing them, for the duration of a test.
class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  const std::vector<std::u16string>& texts() const { return *texts_; }

 private:
  std::shared_ptr<std::vector<std::u16string>> texts_;
  platform::MessageSink previous_;
};

// Sets (or, without a value, removes) an environment variable for the duration of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  explicit ScopedEnv(const char* name);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::vector<int32_t> ToVector(const CRecordNumberSet& set);

// Opens `bytes` as a hard-disk database written to `dir`/name.
std::unique_ptr<CVdbDatabase> OpenBytes(const TempDir& dir, const std::vector<uint8_t>& bytes,
                                        const std::string& name = "t.vdb",
                                        const std::u16string& transform = u"");

// The dictionary record table in small: 23 columns laid out as the main database has them, with
// a handful of characters, plus the variant table, glyph and sound databases. Writes
// config.ini and the .vdb files into `dir`.
void WriteSmallDictionary(const TempDir& dir);

// ---- Files written byte by byte from the layout, for fixtures that must not come from the
// project's own writer (which could share a misreading with the reader). ----

// A file image that grows as fields are put into it.
class Image {
 public:
  void U8(size_t at, uint8_t v);
  void U16(size_t at, uint16_t v);
  void I32(size_t at, int32_t v);
  // Junk that a reader must not look at: never NUL, so it cannot pass for an end of text.
  void Junk(size_t at, size_t n);
  // A UTF-16LE name, its NUL, then junk up to the end of its field of `room` bytes.
  void Name(size_t at, const std::u16string& name, size_t room);
  void Text(size_t at, const std::u16string& text);
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Reach(size_t n);
  std::vector<uint8_t> bytes_;
};

inline constexpr size_t kTableDescriptors = 28;  // the table header and the column count
inline constexpr size_t kColumnDescriptor = 284;

struct ColumnLayout {
  std::u16string name;
  int32_t storage;
  int32_t heap_start;  // written only for heap kinds; junk otherwise
  int32_t index_kind;
  int32_t index_offset;
  int32_t index_size;
};

// The table header and column descriptors at `t`; the descriptor fields no reader looks at get
// junk.
void PutTableHead(Image* f, size_t t, int32_t rows, int32_t heap, int32_t heap_size,
                  int32_t item_list, int32_t items, const std::vector<ColumnLayout>& columns);

// Full-text index data at `s`: N = starts.size() - 1 records with record starts `starts`, the
// sub-record flag `flag` (no sub-record table), the character directory, then each code unit's
// postings as given. Returns where the data ends.
size_t PutFullText(Image* f, size_t s, const std::vector<uint32_t>& starts,
                   const std::map<char16_t, std::vector<uint32_t>>& postings, int32_t flag);

}  // namespace storetest

#endif  // ETOVASK_TESTS_ENGINE_STORE_FIXTURE_H_
