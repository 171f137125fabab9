#include "platform/shared_module.h"

#include <dlfcn.h>

namespace vlnet {

std::string SharedModuleFile(const std::string &name, int major) {
    return "lib" + name + ".so." + std::to_string(major);
}

void *OpenSharedModule(const std::string &file) {
    // Unloading only releases our reference: libavcodec and the libraries it pulls in keep
    // process-wide state that must outlive the library's clean-up (a later load reuses it).
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

bool SharedModuleLoaded(const std::string &file) {
    void *loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded == nullptr) {
        return false;
    }
    dlclose(loaded);
    return true;
}

void *SharedModuleSymbol(void *module, const char *name) { return dlsym(module, name); }

int CloseSharedModule(void *module) { return dlclose(module); }

} // namespace vlnet
