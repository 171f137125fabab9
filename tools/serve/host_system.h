#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>

#include <filesystem>
#include <string>

// What the server needs of the operating system, one source file per platform.
namespace vlnet::serve {

// Secrets in a file others can read are no secrets: such a file is refused, as ssh refuses such
// a key. False, with the reason and how to mend it in `why`, when the file cannot be read or
// others may read it: on POSIX systems its group or other bits, on Windows an access list that
// lets everyone, the guests or all the machine's users read it.
bool PrivateEnough(const std::string &path, std::string &why);

// A new folder in `base` (the system's temporary folder) that only this user can enter, for
// what is made on disk before it is sent (exports, snapshots). Empty, with the reason in `why`,
// when none can be made.
std::string MakeScratchFolder(const std::filesystem::path &base, const std::string &purpose,
                              std::string &why);

// Opens a finished file of the scratch folder to be sent and lets its name go at once: its
// bytes stay readable through `file`, and nothing is left on disk once that is closed.
void OpenToSendOnce(const std::string &path, boost::beast::file &file,
                    boost::beast::error_code &error);

} // namespace vlnet::serve
