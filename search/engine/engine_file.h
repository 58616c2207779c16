// Reading the engine's outside files (.vdb databases, Disk.id), opened with
// platform::OpenRegularFile.
#ifndef ETOVASK_SEARCH_ENGINE_ENGINE_FILE_H_
#define ETOVASK_SEARCH_ENGINE_ENGINE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Reads exactly `size` bytes at `offset`. False on an error or when the file ends first: never
// a zero-filled success.
bool ReadFileAt(int fd, uint64_t offset, void* dst, size_t size);

#endif  // ETOVASK_SEARCH_ENGINE_ENGINE_FILE_H_
