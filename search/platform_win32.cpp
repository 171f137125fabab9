// What the search asks of the system on Windows: the fixed drives and a file's times.
#include "fixed_disks.h"
#include "record_search.h"

#include <windows.h>

namespace vlsearch {

// Here `device` is a drive's root with its trailing backslash, not a device path as on Linux.
bool IsRemovableDevice(const std::string &device) {
    return GetDriveTypeA(device.c_str()) == DRIVE_REMOVABLE;
}

std::vector<std::string> FixedDiskRoots() {
    std::vector<std::string> roots;
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Bit 0 stands for A:, so C: is tested with 1 << 2 = 4.
        if ((drives & (1U << (letter - 'A'))) == 0) {
            continue;
        }
        const std::string root = std::string(1, letter) + ":\\";
        if (GetDriveTypeA(root.c_str()) == DRIVE_FIXED) {
            roots.push_back(root);
        }
    }
    return roots;
}

namespace {

std::time_t UnixTime(const FILETIME &time) {
    // 100 ns steps since 1601.
    const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    // 1970-01-01 counted in these steps. A file time of 116444736010000000 leaves 10000000 steps,
    // which is second 1.
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
    // An earlier time would wrap around in the unsigned subtraction, so it becomes 0.
    return ticks < kUnixEpoch ? 0 : static_cast<std::time_t>((ticks - kUnixEpoch) / 10000000);
}

} // namespace

bool FileTimes(const std::string &path, std::time_t &created, std::time_t &modified) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    created = UnixTime(data.ftCreationTime);
    modified = UnixTime(data.ftLastWriteTime);
    return true;
}

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    // Microsoft's localtime_s takes the result first and the time second, the reverse of C11's
    // function of that name.
    localtime_s(&local, &time);
    return local;
}

} // namespace vlsearch
