/*
 * Turns the configuration into a listening port and a chain of accepts. MakeTlsContext and Listen
 * report failure through `why` before any connection is taken; AcceptConnections then keeps one
 * accept pending and renews it from its own handler. The handlers refer to the acceptor and the
 * TLS context without owning them, so both must outlive the loop.
 */
#include "tools/serve/listener.h"

#include "tools/serve/http_session.h"

namespace vlnet::serve {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::optional<ssl::context> MakeTlsContext(const ServeConfig &config, std::string &why) {
    if (config.certificate.empty()) {
        return std::nullopt;
    }
    std::optional<ssl::context> tls(std::in_place, ssl::context::tls_server);
    // Leaves TLS 1.2 and newer.
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    beast::error_code error;
    // The certificate goes first: OpenSSL checks the key against the one already loaded, so a key
    // that does not belong to it fails here, not at the first handshake. The key is tried only
    // after the chain has loaded, which keeps the first error for `why`.
    tls->use_certificate_chain_file(config.certificate, error);
    if (!error) {
        tls->use_private_key_file(config.privateKey, ssl::context::pem, error);
    }
    if (error) {
        why = "TLS: " + error.message();
        return std::nullopt;
    }
    return tls;
}

bool Listen(tcp::acceptor &acceptor, const ServeConfig &config, std::string &why) {
    beast::error_code error;
    // make_address reads numeric addresses and looks up no names, hence the special case for
    // "localhost", which means IPv4 loopback alone.
    const auto address = asio::ip::make_address(
        config.listenHost == "localhost" ? std::string("127.0.0.1") : config.listenHost, error);
    if (error) {
        why = config.listenHost + " is not an address to listen on";
        return false;
    }
    const tcp::endpoint endpoint(address, config.listenPort);
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Has to be set before the bind to count for it; on POSIX systems it lets a restarted
        // server bind while old connections still linger in TIME_WAIT.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        why = "cannot listen on " + config.listenHost + ":" + std::to_string(config.listenPort) +
              ": " + error.message();
        return false;
    }
    return true;
}

namespace {

void StartSession(tcp::socket socket, const std::shared_ptr<Gateway> &gateway, ssl::context *tls) {
    // A frame goes out at once: Nagle's wait for the page's delayed acknowledgement cost 40 ms
    // a frame.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    // The two branches make different session types; each session lives on through the handlers
    // that Run starts.
    if (tls != nullptr) {
        std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(stream), *tls), gateway)
            ->Run();
    } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(std::move(stream), gateway)->Run();
    }
}

} // namespace

void AcceptConnections(tcp::acceptor &acceptor, const std::shared_ptr<Gateway> &gateway,
                       ssl::context *tls) {
    // The connections' handlers run on the one server thread: on its executor itself, not a
    // strand each, whose queue and lock every write's handler went through.
    acceptor.async_accept(gateway->Io(),
                          [&acceptor, gateway, tls](beast::error_code error, tcp::socket socket) {
                              // Closing the acceptor cancels the pending accept, which is how the
                              // loop ends.
                              if (error == asio::error::operation_aborted) {
                                  return;
                              }
                              if (!error) {
                                  StartSession(std::move(socket), gateway, tls);
                              }
                              AcceptConnections(acceptor, gateway, tls);
                          });
}

} // namespace vlnet::serve
