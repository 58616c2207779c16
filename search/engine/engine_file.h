// Opening and reading the engine's outside files (.vdb databases, Disk.id). A path may name
// anything, a FIFO or a device included; the open never waits and keeps only regular files.
#ifndef ETOVASK_SEARCH_ENGINE_ENGINE_FILE_H_
#define ETOVASK_SEARCH_ENGINE_ENGINE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// A read-only descriptor of the regular file at `path` and its size, or -1. `extra_flags` are
// added to the open (O_NOFOLLOW, say). Opening a FIFO for reading would wait for a writer, so
// the open is non-blocking and the type is checked on the descriptor before anything is read.
int OpenRegularFile(const std::string& path, int extra_flags, uint64_t* size);

// Reads exactly `size` bytes at `offset`. False on an error or when the file ends first: never
// a zero-filled success.
bool ReadFileAt(int fd, uint64_t offset, void* dst, size_t size);

#endif  // ETOVASK_SEARCH_ENGINE_ENGINE_FILE_H_
