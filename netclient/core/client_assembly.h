// Assembling a client's objects around its record, starting their threads, and taking them
// apart again. All four run on the host's thread (the creating and stopping exports).
#pragma once

#include "pipeline/av_source.h"

namespace vlnet {

struct ClientContext;

// What a source of this client is given: its conduits, display, parts, event sink and settings.
SourceBinding SourceBindingOf(ClientContext &client);

// Creates the two conduits, the source for the client's kind and the audio player, then starts
// the source (which creates its display). False at the first step that fails.
bool BuildClient(ClientContext &client);
// Starts the audio player's thread, then the source's thread.
bool StartClient(ClientContext &client);
// Ends every thread of the client: conduits aborted first so that no thread stays blocked.
void StopClient(ClientContext &client);
} // namespace vlnet
