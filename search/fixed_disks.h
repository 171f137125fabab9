// The record disks of this machine: mount points of local, writable, non-removable filesystems
// (what Windows calls its fixed disks). Shared by Config, Replay and `vlnet find`; Qt-free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlsearch {

struct MountEntry {
    std::string rootPath; // where it is mounted
    std::string device;   // what is mounted ("/dev/sda1", "tmpfs", "server:/export")
    std::string fsType;   // "ext4", "tmpfs", "nfs4"...
    bool readOnly = false;
    bool removable = false; // the block device says it holds removable media
};

// Whether a mount is a disk to record on: not virtual (proc, tmpfs...), not a network share or
// a user-space (FUSE) mount, not removable media, not read-only, and not a boot partition.
bool IsFixedDisk(const MountEntry &mount);

// The mounts listed in a /proc/PID/mountinfo text, in its order (`removable` left false).
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Whether the block device (a /dev path) is removable media, from sysfs (Linux); whether the
// drive (a root such as "E:\\") is removable (Windows).
bool IsRemovableDevice(const std::string &device);

// The machine's fixed disks' mount points, in mount order, each once.
std::vector<std::string> FixedDiskRoots();

} // namespace vlsearch
