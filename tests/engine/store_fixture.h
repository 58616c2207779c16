// Shared helpers of the storage tests: a fresh temporary folder per test, a message recorder,
// and a small writer-built dictionary laid out as config.ini describes it.
#ifndef ETOVASK_TESTS_ENGINE_STORE_FIXTURE_H_
#define ETOVASK_TESTS_ENGINE_STORE_FIXTURE_H_

#include <cstdint>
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

// Sets an environment variable for the duration of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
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

}  // namespace storetest

#endif  // ETOVASK_TESTS_ENGINE_STORE_FIXTURE_H_
