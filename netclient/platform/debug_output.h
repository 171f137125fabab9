// The debugger-output sink: fixed texts about internal failures. Written to stderr when the
// environment variable VLNET_DEBUG is set, dropped otherwise. Never pass secrets to it.
#pragma once

#include "platform/printf_format.h"

namespace vlnet {

void DebugOutput(const char *format, ...) VLNET_PRINTF(1, 2);
// VLNET_DEBUG is set: the library's and its decoders' messages reach stderr.
bool DebugOutputEnabled();

} // namespace vlnet
