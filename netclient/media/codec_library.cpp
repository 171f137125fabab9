#include "codec_library.h"

#include "platform/debug_output.h"

#include <dlfcn.h>
#include <xvid.h>

extern "C" {
#include <libavcodec/version.h>
}

#include <cstdlib>
#include <string>

namespace vlnet {

CodecLibrary &Codecs() {
    static CodecLibrary library;
    return library;
}

bool LoadLibavcodec() {
    auto &lib = Codecs();
    const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
    if (lib.codecModule != nullptr) {
        return true;
    }
    // The struct layouts we use are those of our headers, so only that major version will do.
    const char *chosen = std::getenv("VLNET_AVCODEC_LIBRARY");
    const std::string file = chosen != nullptr
                                 ? std::string(chosen)
                                 : "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    if (file.empty()) {
        return false;
    }
    // Unloading is only a release of our reference: libavcodec and the libraries it pulls in
    // keep process-wide state that must outlive VLNET_Cleanup (and a later load reuses it).
    void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        DebugOutput("libavcodec: %s not loaded\n", file.c_str());
        return false;
    }
    // Versions before 58 want their codecs registered first; later ones no longer have the call.
    using RegisterAll = void (*)();
    if (auto registerAll = reinterpret_cast<RegisterAll>(dlsym(module, "avcodec_register_all"))) {
        registerAll();
    }
    lib.codecModule = module;
    return true;
}

void ForgetLibavcodec() {
    auto &lib = Codecs();
    const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
    lib.codecModule = nullptr;
}

int UnloadLibavcodec() {
    auto &lib = Codecs();
    const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
    if (lib.codecModule == nullptr) {
        return -1;
    }
    const int result = dlclose(lib.codecModule);
    lib.codecModule = nullptr;
    return result;
}

void InitialiseXvid() {
    xvid_gbl_init_t init{};
    init.version = XVID_MAKE_VERSION(1, 1, 3);
    init.cpu_flags = 0;
    init.debug = 0;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

} // namespace vlnet
