// The few calls on files, folders and the clock of the day that differ between platforms; one
// implementation each in linux/ and win32/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace vlnet {

bool IsDirectory(const std::string &path);
// Creates one folder; true when it exists afterwards (made now or before), else errno says why.
bool MakeDirectory(const std::string &path);
// The local time of day of `when`.
std::tm LocalTime(std::time_t when);

// A file opened for reading, in binary and not inherited by child processes: its descriptor,
// or -1.
int OpenForReading(const char *path);
// The same, for reading and writing in place (a repair).
int OpenForUpdate(const char *path);
void CloseDescriptor(int fd);
// The file's size in bytes; 0 when it cannot be learned.
int64_t FileSize(int fd);
// Reads up to n bytes at `offset`, with no shared file position (other threads may read the
// same descriptor): the count read, 0 at the end, -1 on failure.
int64_t ReadAt(int fd, void *buffer, size_t n, int64_t offset);
// Writes up to n bytes at `offset`: the count written, -1 on failure.
int64_t WriteAt(int fd, const void *data, size_t n, int64_t offset);
// Cuts the file to `size` bytes.
bool Truncate(int fd, int64_t size);
// Waits until what was written has reached the disk.
bool SyncToDisk(int fd);
// Starts writing the range of the stream's file to the disk now rather than after the system's
// own delay, without waiting for it.
void StartWriteBack(std::FILE *file, uint64_t from, uint64_t length);

} // namespace vlnet
