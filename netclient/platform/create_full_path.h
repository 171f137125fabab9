// CreateFullPath: makes sure the directory part of a file path exists, creating every missing
// level below the first component. The separator is '/' when the path has one, else '\'.
// Called by the recording and snapshot exports on the caller's thread.
#pragma once

namespace vlnet {

bool CreateFullPath(const char *path);

} // namespace vlnet
