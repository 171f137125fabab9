// The few calls on files, folders and the clock of the day that differ between platforms; one
// implementation each in linux/ and win32/.
#pragma once

#include <ctime>
#include <string>

namespace vlnet {

bool IsDirectory(const std::string &path);
// Creates one folder; true when it exists afterwards (made now or before), else errno says why.
bool MakeDirectory(const std::string &path);
// The local time of day of `when`.
std::tm LocalTime(std::time_t when);

} // namespace vlnet
