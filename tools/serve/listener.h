// Where the server listens, and how: the TLS context from the configured certificate and key,
// the listening socket, and the accept loop that gives each connection its HttpSession.
//
// Threads: made on the main thread before the server's thread runs; the accept loop runs on it.
#pragma once

#include "tools/serve/gateway.h"
#include "tools/serve/serve_config.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vlnet::serve {

// Nothing, without a reason, when the configuration asks for no TLS; nothing, with the reason,
// when its files cannot be used.
std::optional<boost::asio::ssl::context> MakeTlsContext(const ServeConfig &config,
                                                        std::string &why);
// Binds and listens on the configured address; false, with the reason, when it cannot.
bool Listen(boost::asio::ip::tcp::acceptor &acceptor, const ServeConfig &config, std::string &why);
// Accepts connections until the acceptor is closed; `tls` null for plain HTTP.
void AcceptConnections(boost::asio::ip::tcp::acceptor &acceptor,
                       const std::shared_ptr<Gateway> &gateway, boost::asio::ssl::context *tls);

} // namespace vlnet::serve
