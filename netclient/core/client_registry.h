// The registry of live clients: what a handle names.
//
// A handle is a number from a counter that is never reused, carried in the pointer-sized handle
// type; it is never an address. Each export looks its handle up and holds the shared reference
// it gets for the length of the call, so a concurrent stop cannot free the record under it; a
// handle not in the registry (stopped, never made, foreign) finds nothing, as a null one does.
//
// Closing: the stopping exports take the client out of the registry at once. On a host thread
// they stop it there (its threads joined); on one of the library's own threads (a callback) the
// stop goes to the closer thread, so no thread joins itself. The record is freed when the last
// reference goes, always after its threads have ended.
#pragma once

#include "vlnet.h"

#include <memory>

namespace vlnet {

struct ClientContext;

using ClientRef = std::shared_ptr<ClientContext>;

// Makes the record's handle live. The registry keeps a reference until the client is closed.
void RegisterClient(const ClientRef &client);
// The live client of a handle, or null (null, stale or foreign handle).
ClientRef FindClient(VLNET_HANDLE handle);
// Takes the client out of the registry; null when the handle was not live. The caller stops it.
ClientRef UnregisterClient(VLNET_HANDLE handle);

// Stops a client taken out of the registry: on a library thread through the closer thread, on
// any other thread at once. Its record goes with the last reference.
void CloseClient(ClientRef client);
// Ends the closer thread once every client handed to it is stopped (VLNET_Cleanup). Not from a
// library thread: there it does nothing.
void FinishClosing();

} // namespace vlnet
