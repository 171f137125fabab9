/*
 * Turns the text of a mount table into entries and judges whether an entry is a disk to record on.
 * Neither step asks the system anything, so a caller has to fill in `removable` between parsing
 * and judging, as the text does not tell it.
 */
#include "fixed_disks.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vlsearch {

namespace {

// Filesystems that hold no disk of their own, or live on another machine.
constexpr std::array<std::string_view, 40> kNotFixed{
    // virtual and in memory
    "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "mqueue",
    "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs",
    "binfmt_misc", "efivarfs", "autofs", "rpc_pipefs", "nsfs", "selinuxfs",
    // read-only images and optical media
    "squashfs", "iso9660", "udf",
    // network
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs", "davfs", "lustre",
    "gfs2", "ocfs2", "virtiofs"};

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow, or the backslash is kept as it is. "\040" gives 0 * 64 +
        // 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + long(i) + 1, field.begin() + long(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Compares whole items between commas, so "ro" is not found in "rw,errors=remount-ro".
bool HasOption(std::string_view options, std::string_view option) {
    size_t start = 0;
    while (start <= options.size()) {
        // Without a further comma the item ends with the text; `start` then becomes size + 1 and
        // ends the loop.
        const size_t end = std::min(options.find(',', start), options.size());
        if (options.substr(start, end - start) == option) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

bool IsFixedDisk(const MountEntry &mount) {
    // The prefix takes in "fuseblk" and subtypes such as "fuse.sshfs".
    if (mount.readOnly || mount.removable || mount.fsType.starts_with("fuse") ||
        std::find(kNotFixed.begin(), kNotFixed.end(), mount.fsType) != kNotFixed.end()) {
        return false;
    }
    // Boot partitions are mounted writable but hold no recordings.
    return mount.rootPath != "/boot" && !mount.rootPath.starts_with("/boot/");
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) {
            parts.push_back(part);
        }
        // The number of optional fields varies, so type, source and super options can only be
        // found from the "-" that ends them.
        const auto dash = std::find(parts.begin(), parts.end(), "-");
        if (parts.size() < 6 || dash == parts.end() || parts.end() - dash < 4 ||
            dash - parts.begin() < 6) {
            continue;
        }
        MountEntry mount;
        mount.rootPath = Unescape(parts[4]);
        mount.fsType = dash[1];
        mount.device = Unescape(dash[2]);
        // Either the mount or the filesystem under it can be read-only, each with its own option
        // list.
        mount.readOnly = HasOption(parts[5], "ro") || HasOption(dash[3], "ro");
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

} // namespace vlsearch
