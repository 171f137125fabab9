#include "codec_library.h"

#include "platform/debug_output.h"
#include "platform/shared_module.h"


extern "C" {
#include <libavcodec/version.h>
#include <libavutil/log.h>
}

#include <cstdlib>
#include <string>

namespace vlnet {

namespace {

// libavcodec writes every damaged slice to stderr, dozens of lines a second on a lossy link.
// Without VLNET_DEBUG, and when the level is still libav's default, only silence will do.
void QuietLibavcodec(void *module) {
    using GetLevel = int (*)();
    using SetLevel = void (*)(int);
    auto getLevel = reinterpret_cast<GetLevel>(SharedModuleSymbol(module, "av_log_get_level"));
    auto setLevel = reinterpret_cast<SetLevel>(SharedModuleSymbol(module, "av_log_set_level"));
    if (DebugOutputEnabled() || getLevel == nullptr || setLevel == nullptr ||
        getLevel() != AV_LOG_INFO) {
        return;
    }
    setLevel(AV_LOG_QUIET);
}

} // namespace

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
                                 : SharedModuleFile("avcodec", LIBAVCODEC_VERSION_MAJOR);
    if (file.empty()) {
        return false;
    }
    // A host that has libavcodec loaded already owns its logging; only a module we bring in
    // ourselves gets its log level set.
    const bool hostCopy = SharedModuleLoaded(file);
    void *module = OpenSharedModule(file);
    if (module == nullptr) {
        DebugOutput("libavcodec: %s not loaded\n", file.c_str());
        return false;
    }
    // Versions before 58 want their codecs registered first; later ones no longer have the call.
    using RegisterAll = void (*)();
    if (auto registerAll = reinterpret_cast<RegisterAll>(SharedModuleSymbol(module, "avcodec_register_all"))) {
        registerAll();
    }
    if (!hostCopy) {
        QuietLibavcodec(module);
    }
    lib.codecModule = module;
    return true;
}

void *LoadedLibavcodec() {
    auto &lib = Codecs();
    const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
    return LoadLibavcodec() ? lib.codecModule : nullptr;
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
    const int result = CloseSharedModule(lib.codecModule);
    lib.codecModule = nullptr;
    return result;
}

} // namespace vlnet
