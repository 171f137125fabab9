// A viewer's WebSocket, over TCP or TLS: its texts go to the gateway's message table, and what
// the gateway sends it waits in its ViewerQueue until the socket takes it. Lives on the server's
// thread; kept alive by its pending operations.
#pragma once

#include "tools/serve/gateway.h"
#include "tools/serve/viewer_queue.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

namespace vlnet::serve {

inline constexpr size_t kCommandLimit = 16384; // a WebSocket message from the page

inline uint32_t SteadyMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

template <class Stream> boost::beast::tcp_stream &Lowest(Stream &stream) {
    return boost::beast::get_lowest_layer(stream);
}

template <class Stream>
class ViewerSocket final : public ClosableViewer,
                           public std::enable_shared_from_this<ViewerSocket<Stream>> {
public:
    ViewerSocket(Stream &&stream, std::shared_ptr<Gateway> gateway)
        : ws_(std::move(stream)), gateway_(std::move(gateway)) {}

    void Accept(Request request) {
        namespace websocket = boost::beast::websocket;
        Lowest(ws_).expires_never(); // the WebSocket's own time-outs take over
        ws_.set_option(websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
        ws_.read_message_max(kCommandLimit);
        // A frame as one WebSocket frame, one write: split into 4 KiB pieces (Beast's default)
        // it took several system calls a viewer.
        ws_.auto_fragment(false);
        ws_.async_accept(request,
                         [self = this->shared_from_this()](boost::beast::error_code error) {
                             if (error) {
                                 return;
                             }
                             self->gateway_->AddViewer(self);
                             self->Read();
                         });
    }

    void Send(const SharedMessage &message) override {
        if (closed_) {
            return;
        }
        switch (queue_.Push(message, SteadyMs())) {
        case ViewerQueue::Offer::Disconnect:
            Close();
            return;
        case ViewerQueue::Offer::Skipped:
            return;
        case ViewerQueue::Offer::Queued:
            break;
        }
        if (!writing_) {
            WriteNext();
        }
    }

    void Close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        boost::beast::error_code ignored;
        Lowest(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        Lowest(ws_).cancel();
        gateway_->RemoveViewer(this);
    }

private:
    void Read() {
        ws_.async_read(in_, [self = this->shared_from_this()](boost::beast::error_code error,
                                                              size_t) {
            if (error) {
                self->Close();
                return;
            }
            if (self->ws_.got_text()) {
                self->gateway_->Command(self, boost::beast::buffers_to_string(self->in_.data()));
            } else {
                const auto bytes = self->in_.data();
                self->gateway_->Uplink(self.get(),
                                       {static_cast<const uint8_t *>(bytes.data()), bytes.size()});
            }
            self->in_.consume(self->in_.size());
            self->Read();
        });
    }

    void WriteNext() {
        // The queue holds the message until the write's end pops it: no copy of its pointer.
        const OutMessage *message = queue_.Peek();
        if (message == nullptr || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        ws_.binary(message->kind != OutMessage::Kind::Text);
        ws_.async_write(boost::asio::buffer(message->bytes),
                        [self = this->shared_from_this()](boost::beast::error_code error, size_t) {
                            self->queue_.Pop();
                            if (error) {
                                self->writing_ = false;
                                self->Close();
                                return;
                            }
                            self->WriteNext();
                        });
    }

    boost::beast::websocket::stream<Stream> ws_;
    std::shared_ptr<Gateway> gateway_;
    boost::beast::flat_buffer in_;
    ViewerQueue queue_;
    bool writing_ = false;
    bool closed_ = false;
};

} // namespace vlnet::serve
