#include "debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vlnet {

bool DebugOutputEnabled() {
    static const bool enabled = std::getenv("VLNET_DEBUG") != nullptr;
    return enabled;
}

void DebugOutput(const char *format, ...) {
    if (!DebugOutputEnabled()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace vlnet
