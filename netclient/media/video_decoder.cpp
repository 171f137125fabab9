#include "video_decoder.h"

#include "avcodec_h264_decoder.h"
#include "core/library_state.h"
#include "openh264_decoder.h"
#include "platform/debug_output.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/version.h>
}

#include <cstdlib>
#include <mutex>
#include <string>

namespace vlnet {

bool LoadLibavcodec() {
    auto &lib = Library();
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

// Both backends take their picture size and reference count from the stream itself.
std::unique_ptr<VideoDecoder> CreateH264Decoder(uint32_t /*streamWidth*/, uint32_t /*streamHeight*/,
                                                uint32_t /*bitRate*/, H264Backend *backend) {
    void *module = nullptr;
    {
        auto &lib = Library();
        const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
        if (LoadLibavcodec()) {
            module = lib.codecModule;
        }
    }
    if (backend != nullptr) {
        *backend = module != nullptr ? H264Backend::Libavcodec : H264Backend::OpenH264;
    }
    if (module != nullptr) {
        return CreateAvcodecH264Decoder(module);
    }
    return CreateOpenH264Decoder();
}

} // namespace vlnet
