/*
 * Does the server's file work through the Windows API: it judges a file by walking its access
 * list, draws folder names until a free one is found, and opens a file so that closing it deletes
 * it. The functions share no state. Each one reads the system's error code, where it needs it,
 * before making another call that could replace it.
 */
#include "tools/serve/host_system.h"

#include <windows.h>

#include <aclapi.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>

namespace vlnet::serve {

namespace {

// Whether an allowing entry's rights include reading the file's contents.
bool GrantsReading(ACCESS_MASK mask) {
    return (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)) != 0;
}

// The groups that stand for people other than the file's owner.
bool IsBroadGroup(PSID sid) {
    static constexpr std::array kinds{WinWorldSid,         WinAuthenticatedUserSid,
                                      WinBuiltinUsersSid,  WinBuiltinGuestsSid,
                                      WinAnonymousSid,     WinInteractiveSid,
                                      WinNetworkSid};
    // CreateWellKnownSid takes `size` as the room available and overwrites it with the length
    // used, so buffer and size are set afresh for each kind.
    for (const WELL_KNOWN_SID_TYPE kind : kinds) {
        std::array<BYTE, SECURITY_MAX_SID_SIZE> known{};
        DWORD size = static_cast<DWORD>(known.size());
        if (CreateWellKnownSid(kind, nullptr, known.data(), &size) &&
            EqualSid(sid, known.data())) {
            return true;
        }
    }
    return false;
}

} // namespace

bool PrivateEnough(const std::string &path, std::string &why) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        why = path + ": cannot be read";
        return false;
    }
    bool open = dacl == nullptr; // no list at all lets everyone in
    // The walk stops at the first entry that opens the file to a broad group. Deny entries are
    // passed over, not weighed against the allowing ones, so a file can be refused although a deny
    // entry would have kept the group out.
    for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            continue;
        }
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        // An inherit-only entry applies to children and not to the object that carries it, so it
        // says nothing about this file.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is the first word of an identifier stored inline at the entry's end, so its
        // address serves as the SID.
        open = GrantsReading(allowed->Mask) && IsBroadGroup(&allowed->SidStart);
    }
    // `dacl` points into `descriptor`, so this must come after the last look at an entry.
    LocalFree(descriptor);
    if (open) {
        why = path + " holds passwords and can be read by others: icacls \"" + path +
              "\" /inheritance:r /grant:r \"%USERNAME%\":F";
        return false;
    }
    return true;
}

// The user's temporary folder is the user's own; the name is drawn at random so that no other
// program of the user's guesses it.
std::string MakeScratchFolder(const std::filesystem::path &base, const std::string &purpose,
                              std::string &why) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The fixed parts take 24 of the 64 bytes (6 for the prefix, 1 dash, 16 hex digits, the
        // final NUL), which leaves 40 for `purpose`. A longer one would cut into the random
        // digits.
        char name[64];
        std::snprintf(name, sizeof name, "vlnet-%s-%08x%08x", purpose.c_str(), random(),
                      random());
        const std::filesystem::path folder = base / name;
        if (CreateDirectoryA(folder.string().c_str(), nullptr)) {
            return folder.string();
        }
        // Only a name already taken is worth another draw; other errors would just repeat.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    why = (base / ("vlnet-" + purpose)).string() + ": cannot be made";
    return {};
}

// Windows keeps an open file's name; the file goes when its last handle closes.
void OpenToSendOnce(const std::string &path, boost::beast::file &file,
                    boost::beast::error_code &error) {
    // Delete-on-close needs the DELETE right.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The code is read before DeleteFileA, which may set another. The file is deleted on this
        // path too, so a failed send leaves nothing behind.
        error.assign(static_cast<int>(GetLastError()), boost::system::system_category());
        DeleteFileA(path.c_str());
        return;
    }
    // From here `file` owns the handle, and closing it deletes the file.
    file.native_handle(handle);
    error = {};
}

} // namespace vlnet::serve
