/*
 * Answers the same questions for Windows with Win32 file handles, turning the paths into wide
 * strings first. A failure that has a reason carries GetLastError's number in `why`; the two
 * queries answer without one. Durability rests on FlushFileBuffers for the bytes alone, as the
 * folder step has nothing to do here.
 */
#include "archive/disk_system.h"

#include <filesystem>
#include <string>
#include <windows.h>

namespace vlnet::archive {

bool SyncFolder(const std::string &, std::string &) {
    return true; // NTFS logs its metadata; a folder has no handle to flush
}

std::optional<DiskSpace> QueryDiskSpace(const std::string &folder) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    const std::wstring wide = std::filesystem::path(folder).wstring();
    if (GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr) == 0) {
        return std::nullopt;
    }
    // The free figure is what the calling user may still take, so a quota lowers it.
    return DiskSpace{total.QuadPart, available.QuadPart};
}

bool SyncFile(const std::string &path, std::string &why) {
    // Flushing needs a handle that may write.
    const HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = path + ": cannot be opened (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // GetLastError must be read before CloseHandle, which may set another value.
    const bool done = FlushFileBuffers(file) != 0;
    if (!done) {
        why = path + ": cannot be flushed (error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(file);
    return done;
}

bool WriteFileSynced(const std::string &path, std::string_view text, std::string &why) {
    const HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_WRITE,
                                    0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = path + ": cannot be made (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD wrote = 0;
    // The terms run in order, so the flush comes only after the whole text was taken. The length
    // is cut to 32 bits for the call; a text of 4 GiB and 5 bytes would write 5, and the
    // comparison with its full size makes that a failure.
    const bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote,
                                nullptr) != 0 &&
                      wrote == text.size() && FlushFileBuffers(file) != 0;
    if (!done) {
        why = path + ": cannot be written (error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(file);
    return done;
}

bool FolderWritable(const std::string &folder) {
    // A probe file: Windows' read-only attribute on a folder says nothing about its files.
    const std::filesystem::path probe = std::filesystem::path(folder) / "vlnet-write-probe.tmp";
    // The handle's closing deletes the probe, so nothing is left in the folder; only the attempt
    // to make the file gives the answer.
    const HANDLE file = CreateFileW(probe.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace vlnet::archive
