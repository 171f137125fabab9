// Client handles: numbers from a counter, never addresses and never handed out twice, so a
// stale handle can never name a later client (the registry, client_registry.h, says which are
// live).
#pragma once

#include "vlnet.h"

namespace vlnet {

// The handle a new record carries: the next number, never handed out before.
VLNET_HANDLE NextClientHandle();

} // namespace vlnet
