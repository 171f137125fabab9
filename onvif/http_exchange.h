// The thin HTTP shell: one POST on a fresh connection, blocking the calling thread for at most
// `timeout` in all (resolve, connect, send, read), its answer bounded to `maxBodyBytes` (a longer
// one is refused as soon as its length is known or passes the bound, without reading the rest).
// Boost.Beast over Asio, an io_context of the call's own: any thread, any number at once.
#pragma once

#include "onvif/address.h"
#include "onvif/onvif_device.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace onvif {

struct HttpRequest {
    HttpAddress address;
    std::string contentType;
    std::string authorization; // empty: none
    std::string body;
};

struct HttpAnswer {
    int status = 0;
    std::vector<std::string> challenges; // every WWW-Authenticate value
    std::string body;
};

Result<HttpAnswer> Post(const HttpRequest &request, std::chrono::milliseconds timeout,
                        std::size_t maxBodyBytes);

} // namespace onvif
