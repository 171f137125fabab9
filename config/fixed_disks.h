// The record disks Config offers: mount points of local, writable, non-removable filesystems
// (what a Windows machine calls its fixed disks).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct MountEntry {
    QString rootPath;  // where it is mounted
    QByteArray device; // what is mounted ("/dev/sda1", "tmpfs", "server:/export")
    QByteArray fsType; // "ext4", "tmpfs", "nfs4"...
    bool readOnly = false;
    bool removable = false; // the block device says it is removable media
};

// Whether a mount is a disk to record on: not virtual (proc, tmpfs...), not a network share,
// not removable media, not read-only, and not a boot partition.
bool IsFixedDisk(const MountEntry &mount);

// The mounted fixed disks' root paths, in mount order.
QStringList FixedDiskRoots();
