/*
 * Does the server's file work with plain POSIX calls, each function standing alone and keeping no
 * state. Failures come back through `why` or `error`; none are thrown here.
 */
#include "tools/serve/host_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vlnet::serve {

bool PrivateEnough(const std::string &path, std::string &why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        why = path + ": cannot be read";
        return false;
    }
    // A single group or other bit is enough to refuse: 0640 fails on group read, 0600 and 0400
    // pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why = path + " holds passwords and can be read by others: chmod 600 " + path;
        return false;
    }
    return true;
}

std::string MakeScratchFolder(const std::filesystem::path &base, const std::string &purpose,
                              std::string &why) {
    // mkdtemp writes the chosen letters over the X's in place, so `pattern` is the finished path
    // afterwards.
    std::string pattern = (base / ("vlnet-" + purpose + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) { // made 0700
        why = pattern + ": cannot be made";
        return {};
    }
    return pattern;
}

void OpenToSendOnce(const std::string &path, boost::beast::file &file,
                    boost::beast::error_code &error) {
    file.open(path.c_str(), boost::beast::file_mode::scan, error);
    ::unlink(path.c_str()); // the open descriptor keeps the bytes until it is closed
}

} // namespace vlnet::serve
