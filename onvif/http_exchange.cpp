/*
 * Carries one HTTP POST from name lookup to a parsed answer on an io_context that lives for a
 * single call. Post builds an Exchange, starts it and runs the context. Each handler then starts
 * the next step: resolve, connect, write, read the header, read the body in pieces. Every path
 * ends in Done or Fail, which fill the result and close the socket. Post runs the context until no
 * handler is left before the Exchange is destroyed, because the handlers hold a plain pointer to
 * it.
 */
#include "onvif/http_exchange.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <memory>
#include <optional>

namespace onvif {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Picks the largest unit that divides the count exactly, so nothing is rounded: 1048576 gives "1
// MiB", 65536 gives "64 KiB", 1500 gives "1500 bytes". Zero divides by everything and gives "0
// MiB".
std::string BoundText(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20U) == 0) {
        return std::to_string(bytes >> 20U) + " MiB";
    }
    if (bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// The steps of one exchange, each started by the last one's end, all on one io_context.
struct Exchange {
    // Prepares the whole request before any I/O. The address is copied because the asynchronous
    // steps read it after the constructor has returned.
    Exchange(asio::io_context &context, const HttpRequest &request, std::size_t maxBodyBytes)
        : resolver(context), socket(context), address(request.address), bound(maxBodyBytes) {
        message.method(http::verb::post);
        message.target(request.address.target);
        message.version(11);
        // Only an IPv6 literal has a colon in its host. The Host field needs it in brackets, while
        // the resolver is given the bare form.
        const bool v6 = address.host.find(':') != std::string::npos;
        const std::string host = v6 ? "[" + address.host + "]" : address.host;
        // The default port is left out: "cam" with port 80 sends "cam", with port 8080 "cam:8080",
        // and "fe80::1" with 8080 "[fe80::1]:8080".
        message.set(http::field::host, address.port == "80" ? host : host + ":" + address.port);
        message.set(http::field::content_type, request.contentType);
        message.set(http::field::connection, "close");
        message.set(http::field::user_agent, "vlnet-onvif");
        if (!request.authorization.empty()) {
            message.set(http::field::authorization, request.authorization);
        }
        message.body() = request.body;
        // Derives Content-Length from the body, so it has to come after the body is set.
        message.prepare_payload();
        // With a bound of 1000 the parser takes up to 1001 bytes, so a body of exactly 1000 stays
        // clear of the parser's own limit.
        parser.body_limit(maxBodyBytes + 1); // the pieces are checked below as well
        parser.header_limit(64 * 1024);
    }

    void Start() {
        resolver.async_resolve(
            address.host, address.port,
            [this](boost::system::error_code error, const tcp::resolver::results_type &results) {
                if (error) {
                    return Fail("cannot resolve " + address.host);
                }
                Connect(results);
            });
    }

    // async_connect tries the resolved endpoints in turn until one accepts, so an error here means
    // that none did.
    void Connect(const tcp::resolver::results_type &results) {
        asio::async_connect(
            socket, results, [this](boost::system::error_code error, const tcp::endpoint &) {
                if (error) {
                    return Fail(error == asio::error::connection_refused
                                    ? "connection refused"
                                    : "cannot connect: " + error.message());
                }
                http::async_write(socket, message,
                                  [this](boost::system::error_code e, std::size_t) {
                                      if (e) {
                                          return Fail("cannot send: " + e.message());
                                      }
                                      Read();
                                  });
            });
    }

    // The header first: a declared length past the bound is refused before any of the body is
    // read. Then the body a piece at a time, each piece checked against the bound, so that an
    // answer without a length (or lying about it) is cut off there too. (Boost 1.74's response
    // parser lets a declared length past its body_limit through when the header and the body's
    // first bytes come in one read, so the bound is not left to it.)
    void Read() {
        http::async_read_header(socket, buffer, parser,
                                [this](boost::system::error_code error, std::size_t) {
                                    if (error) {
                                        return Failed(error);
                                    }
                                    // Empty when the answer declares no length; the check in
                                    // ReadBody is then the one that applies.
                                    const auto length = parser.content_length();
                                    if (length && *length > bound) {
                                        return Fail("answer too large");
                                    }
                                    ReadBody();
                                });
    }

    // Calls itself from its own handler until the parser has the complete message. The test at the
    // top also ends an answer without a body, for which no further read is started.
    void ReadBody() {
        if (parser.is_done()) {
            return Done();
        }
        http::async_read_some(socket, buffer, parser,
                              [this](boost::system::error_code error, std::size_t) {
                                  // Looked at before the error, so that a body past the bound is
                                  // reported as too large whatever ended the read.
                                  if (parser.get().body().size() > bound) {
                                      return Fail("answer too large");
                                  }
                                  if (error) {
                                      return Failed(error);
                                  }
                                  ReadBody();
                              });
    }

    // Gives the parser's and buffer's limit errors the same text as the explicit size checks,
    // since Post compares against exactly that text.
    void Failed(boost::system::error_code error) {
        if (error == http::error::body_limit || error == http::error::header_limit ||
            error == http::error::buffer_overflow) {
            return Fail("answer too large");
        }
        Fail("no answer: " + error.message());
    }

    // Takes the message out of the parser, which is finished after that. The header may repeat
    // WWW-Authenticate, one value per scheme or algorithm, so all of them are collected in order.
    void Done() {
        HttpAnswer answer;
        http::response<http::string_body> response = parser.release();
        answer.status = static_cast<int>(response.result_int());
        const auto [first, last] = response.equal_range(http::field::www_authenticate);
        for (auto field = first; field != last; ++field) {
            answer.challenges.emplace_back(field->value());
        }
        answer.body = std::move(response.body());
        result = std::move(answer);
        Close();
    }

    // The first result stays. After a timeout the cancelled steps come back here with an aborted
    // error, and must not replace the timeout text.
    void Fail(std::string text) {
        if (!result) {
            result = Result<HttpAnswer>(Failure{std::move(text)});
        }
        Close();
    }

    // Ends whatever step is pending: its handler is called with an error. The socket may never
    // have been connected, so errors from shutting it down mean nothing here.
    void Close() {
        boost::system::error_code ignored;
        resolver.cancel();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    tcp::resolver resolver;
    tcp::socket socket;
    HttpAddress address;
    std::size_t bound;
    http::request<http::string_body> message;
    // Carries bytes received beyond the header over to the body reads, so all reads must share it.
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Empty while the exchange is under way; Post takes an empty value after run_for as the
    // timeout.
    std::optional<Result<HttpAnswer>> result;
};

} // namespace

// The context is declared before the exchange and so destroyed after it, as the resolver and
// socket refer to it.
Result<HttpAnswer> Post(const HttpRequest &request, std::chrono::milliseconds timeout,
                        std::size_t maxBodyBytes) {
    asio::io_context context;
    auto exchange = std::make_unique<Exchange>(context, request, maxBodyBytes);
    exchange->Start();
    context.run_for(timeout);
    if (!exchange->result) {
        exchange->Fail("timed out after " + std::to_string(timeout.count()) + " ms");
        // A stopped context would return from run() at once, hence the restart.
        context.restart();
        context.run(); // the cancelled steps end
    }
    Result<HttpAnswer> result = std::move(*exchange->result);
    if (!result && result.error() == "answer too large") {
        return Failure{"answer too large (over " + BoundText(maxBodyBytes) + ")"};
    }
    return result;
}

} // namespace onvif
