// Libraries loaded at run time (libavcodec): dlopen on POSIX systems, LoadLibrary on Windows.
// A symbol is looked up in the module and in the libraries it was linked with, as dlsym does,
// so that one handle serves libavcodec and the libavutil it depends on.
#pragma once

#include <string>

namespace vlnet {

// The file name the platform gives a shared library of `name` ("avcodec") with major version
// `major`: libavcodec.so.59, avcodec-59.dll.
std::string SharedModuleFile(const std::string &name, int major);
// Null when the file cannot be loaded.
void *OpenSharedModule(const std::string &file);
// Whether the process has the file loaded already (a host's own copy).
bool SharedModuleLoaded(const std::string &file);
void *SharedModuleSymbol(void *module, const char *name);
// Releases the reference: 0 on success.
int CloseSharedModule(void *module);

} // namespace vlnet
