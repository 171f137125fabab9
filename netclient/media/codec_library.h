// The decoder libraries' process-wide state: the locks that serialise creating and destroying
// decoders (the libraries are not safe to create from several threads at once), and the
// libavcodec module loaded at run time. Decoding itself takes no lock.
#pragma once

#include <mutex>

namespace vlnet {

struct CodecLibrary {
    // Creating and destroying OpenH264 decoders, opening and closing libavcodec ones.
    std::recursive_mutex h264Lock;
    // Creating and destroying Motion JPEG decoders.
    std::recursive_mutex mjpegLock;
    // Loading libavcodec; also guards codecModule.
    std::recursive_mutex libavcodecLoadLock;
    void *codecModule = nullptr; // the loaded libavcodec; guarded by libavcodecLoadLock
};

CodecLibrary &Codecs();

// Loads libavcodec once per process under libavcodecLoadLock: "libavcodec.so.<major>" of the
// headers we build against, or the file named by VLNET_AVCODEC_LIBRARY when that is set (an empty
// value means "do not load"). Keeps the handle in Codecs().codecModule. True when loaded; after a
// failure every later call tries again.
bool LoadLibavcodec();
// The module, loaded if it was not: null when it cannot be.
void *LoadedLibavcodec();

// Library start: forgets, without unloading, any module of an earlier start.
void ForgetLibavcodec();
// Library clean-up: releases the module; the dlclose result (0 success), or -1 when none was
// loaded.
int UnloadLibavcodec();

} // namespace vlnet
