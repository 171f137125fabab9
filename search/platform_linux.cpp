// What the search asks of the system on Linux: the mounted disks (mountinfo, sysfs) and a
// file's times (statx, for the birth time).
#include "fixed_disks.h"
#include "record_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vlsearch {

bool IsRemovableDevice(const std::string &device) {
    // Sources such as "tmpfs" or "server:/export" are no block devices and have no flag to read.
    if (!device.starts_with("/dev/")) {
        return false;
    }
    std::error_code error;
    // Follows links such as those in /dev/mapper to the kernel's own node name, which is the name
    // sysfs uses.
    const std::filesystem::path node = std::filesystem::canonical(device, error);
    if (error) {
        return false;
    }
    const std::filesystem::path entry =
        std::filesystem::canonical("/sys/class/block" / node.filename(), error);
    if (error) {
        return false;
    }
    // A partition's flag is its whole disk's.
    const bool partition = std::filesystem::exists(entry / "partition", error);
    std::ifstream flag((partition ? entry.parent_path() : entry) / "removable");
    char value = '0';
    // A flag that cannot be read counts as not removable.
    return flag.get(value) && value == '1';
}

std::vector<std::string> FixedDiskRoots() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> roots;
    for (MountEntry &mount : ParseMountInfo(text.str())) {
        std::error_code error;
        if (!std::filesystem::is_directory(mount.rootPath, error)) {
            continue; // a single file bound into place
        }
        // Has to come before IsFixedDisk(), which reads the flag.
        mount.removable = IsRemovableDevice(mount.device);
        if (IsFixedDisk(mount) &&
            std::find(roots.begin(), roots.end(), mount.rootPath) == roots.end()) {
            roots.push_back(mount.rootPath);
        }
    }
    return roots;
}

bool FileTimes(const std::string &path, std::time_t &created, std::time_t &modified) {
    struct statx status {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME | STATX_MTIME, &status) != 0) {
        return false;
    }
    created =
        (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec;
    modified = status.stx_mtime.tv_sec;
    return true;
}

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

} // namespace vlsearch
