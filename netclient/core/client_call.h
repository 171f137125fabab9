// The one shape of a per-client export: look the handle up in the registry, hold the client for
// the length of the call, and answer a handle that is not live (null, stopped, foreign) with the
// entry's own value for it, which differs per entry (0, -1, VLNET_STATE_NO_CLIENT, a null
// handle, or 1 from VLNET_ClientSetWnd, which never refused a handle). Used by exports.cpp and
// device_exports.cpp on the caller's thread.
#pragma once

#include "client_context.h"
#include "client_registry.h"

#include <type_traits>
#include <utility>

namespace vlnet {

// `use(client)` for a live handle, else `unknown`; the answer's type is the one `use` returns.
template <typename Use, typename Result = std::invoke_result_t<Use &, ClientContext &>>
Result WithClient(VLNET_HANDLE handle, std::type_identity_t<Result> unknown, Use &&use) {
    const ClientRef client = FindClient(handle);
    if (client == nullptr) {
        return unknown;
    }
    return use(*client);
}

// The same for the exports that answer nothing: a handle that is not live is passed over.
template <typename Use> void WithClient(VLNET_HANDLE handle, Use &&use) {
    if (const ClientRef client = FindClient(handle)) {
        use(*client);
    }
}

} // namespace vlnet
