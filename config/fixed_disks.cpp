#include "fixed_disks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

namespace {

// Filesystems that hold no disk of their own, or live on another machine.
const QSet<QByteArray> &NotFixed() {
    static const QSet<QByteArray> types{
        // virtual and in memory
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "mqueue",
        "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs",
        "binfmt_misc", "efivarfs", "autofs", "rpc_pipefs", "nsfs", "selinuxfs",
        // read-only images and optical media
        "squashfs", "iso9660", "udf",
        // network
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs", "davfs", "lustre",
        "gfs2", "ocfs2"};
    return types;
}

// /sys/class/block/NAME/removable, or its whole disk's for a partition.
bool RemovableBlockDevice(const QByteArray &device) {
    if (!device.startsWith("/dev/")) {
        return false;
    }
    const QString name =
        QFileInfo(QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath()).fileName();
    if (name.isEmpty()) {
        return false;
    }
    const QString entry = QFileInfo("/sys/class/block/" + name).canonicalFilePath();
    if (entry.isEmpty()) {
        return false;
    }
    const QString disk = QFile::exists(entry + "/partition") ? QFileInfo(entry).path() : entry;
    QFile removable(disk + "/removable");
    return removable.open(QIODevice::ReadOnly) && removable.read(1) == "1";
}

} // namespace

bool IsFixedDisk(const MountEntry &mount) {
    if (mount.readOnly || mount.removable || NotFixed().contains(mount.fsType) ||
        mount.fsType.startsWith("fuse")) { // sshfs, gvfs, rclone and other user-space mounts
        return false;
    }
    // Boot partitions are mounted writable but hold no recordings.
    return mount.rootPath != "/boot" && !mount.rootPath.startsWith("/boot/");
}

QStringList FixedDiskRoots() {
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || !QFileInfo(volume.rootPath()).isDir()) {
            continue; // gone, or a single file bound into place
        }
        const MountEntry mount{volume.rootPath(), volume.device(), volume.fileSystemType(),
                               volume.isReadOnly(), RemovableBlockDevice(volume.device())};
        if (IsFixedDisk(mount) && !roots.contains(mount.rootPath)) {
            roots.append(mount.rootPath);
        }
    }
    return roots;
}
