// One HTTP connection, over TCP or TLS: its requests read with the size limits and a time-out,
// each handed to the gateway's routes and answered in turn; a WebSocket upgrade on /ws, from a
// page the access rules let in, becomes a ViewerSocket.
#pragma once

#include "tools/serve/viewer_socket.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <optional>

namespace vlnet::serve {

// Restarted at each step: the TLS handshake, the wait for and reading of a request, and the
// writing of a text reply. A kept-alive connection that sends nothing more therefore ends after 30
// seconds too.
inline constexpr auto kRequestTime = std::chrono::seconds(30);

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Nothing outside holds a session: each pending operation's handler carries a shared_ptr to it,
// and it is destroyed, closing its socket, once no handler is left. Read, OnRead, Write and Read
// again form a loop, so one request at a time is in work and nothing else reads or writes the
// stream meanwhile.
template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Stream &&stream, std::shared_ptr<Gateway> gateway)
        : stream_(std::move(stream)), gateway_(std::move(gateway)) {}

    // Needs the session to be owned by a shared_ptr already, since shared_from_this throws
    // otherwise; so it cannot be called from the constructor. A failed handshake starts nothing
    // more, and the session goes with its handler.
    void Run() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            Lowest(stream_).expires_after(kRequestTime);
            stream_.async_handshake(
                boost::asio::ssl::stream_base::server,
                [self = this->shared_from_this()](boost::beast::error_code error) {
                    if (!error) {
                        self->Read();
                    }
                });
        } else {
            Read();
        }
    }

private:
    void Read() {
        // A Beast parser takes a single message, so each request gets a fresh one; the limits
        // belong to the parser and have to be set again with it.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        Lowest(stream_).expires_after(kRequestTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](boost::beast::error_code error, size_t) {
                             self->OnRead(error);
                         });
    }

    // The result is a view into the request's own field and is valid only as long as the request
    // is; an absent field gives an empty view.
    static std::string_view Header(const Request &request, http::field field) {
        const auto value = request[field];
        return {value.data(), value.size()};
    }

    void OnRead(boost::beast::error_code error) {
        // The peer has closed, the operation was cancelled or the time ran out: nobody waits for
        // an answer, so none is written.
        if (error == http::error::end_of_stream || error == boost::asio::error::operation_aborted ||
            error == boost::beast::error::timeout) {
            Shutdown();
            return;
        }
        if (error) {
            // Malformed or too large: said so, and the connection ends.
            TextResponse refused = MakeError(http::status::bad_request, error.message());
            refused.keep_alive(false);
            Write(std::move(refused));
            return;
        }
        Request request = parser_->release();
        // These views point into the local request, so whatever outlives OnRead has to copy them.
        const RequestFacts facts{.host = Header(request, http::field::host),
                                 .origin = Header(request, http::field::origin),
                                 .cookie = Header(request, http::field::cookie),
                                 .authorization = Header(request, http::field::authorization),
                                 .tls = gateway_->Tls()};
        if (boost::beast::websocket::is_upgrade(request)) {
            if (request.target() != "/ws" ||
                gateway_->Access().Check(facts, true) != Verdict::Allowed) {
                TextResponse refused = MakeError(http::status::forbidden, "not allowed");
                refused.keep_alive(false);
                Write(std::move(refused));
                return;
            }
            // The stream moves to the ViewerSocket, so this session must not touch it again; with
            // no handler of its own pending, it ends here.
            std::make_shared<ViewerSocket<Stream>>(std::move(stream_), gateway_)
                ->Accept(std::move(request));
            return;
        }
        // Read now, because the reply may come after the request is gone. The callback keeps the
        // session alive until then and must be called once: a second call would overlap two writes
        // on one stream.
        const bool keepAlive = request.keep_alive();
        gateway_->Handle(request, facts, [self = this->shared_from_this(), keepAlive](Reply reply) {
            std::visit(
                [&](auto &response) {
                    response.keep_alive(keepAlive);
                    self->Write(std::move(response));
                },
                reply);
        });
    }

    template <class Response> void Write(Response &&response) {
        // async_write keeps only a reference to the message, so the handler holds it until the
        // last byte is out.
        auto held = std::make_shared<std::decay_t<Response>>(std::forward<Response>(response));
        if constexpr (std::is_same_v<std::decay_t<Response>, FileResponse>) {
            Lowest(stream_).expires_never(); // a long download is no stalled request
        } else {
            Lowest(stream_).expires_after(kRequestTime);
        }
        http::async_write(
            stream_, *held,
            [self = this->shared_from_this(), held](boost::beast::error_code error, size_t) {
                if (error || !held->keep_alive()) {
                    self->Shutdown();
                    return;
                }
                self->Read();
            });
    }

    void Shutdown() {
        boost::beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            // The TLS goodbye waits for the peer's own, so a silent peer gets five seconds; the
            // empty handler is there to keep the session alive meanwhile.
            Lowest(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](boost::beast::error_code) {});
        } else {
            stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    std::shared_ptr<Gateway> gateway_;
    // Kept across requests: bytes read past the end of one request are the start of the next.
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

} // namespace vlnet::serve
