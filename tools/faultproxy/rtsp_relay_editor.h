// What the fault proxy changes in the RTSP conversation it relays: the client ports of a SETUP's
// Transport header, so that the server sends its RTP to the proxy, and in the answer the client's
// ports back and the server's ports as the proxy's, so that what the client sends the server's
// RTP ports (resend requests, RTCP) passes the proxy too.
// Pure code: bytes of one direction in, the bytes to pass on out. Messages are followed by their
// header lines and Content-Length, interleaved frames ('$', channel, length) by their length, so
// a body or a frame is passed on untouched whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace faultproxy {

// A Transport header's "client_port=FIRST-SECOND" (or "server_port=...").
struct PortPair {
    uint16_t first;
    uint16_t second;
};
inline constexpr std::string_view kClientPort = "client_port=";
inline constexpr std::string_view kServerPort = "server_port=";
std::optional<PortPair> PortsOf(std::string_view transportLine, std::string_view parameter);
// The line with that parameter's value replaced.
std::string WithPorts(std::string_view transportLine, std::string_view parameter, PortPair ports);

class RtspRelayEditor {
public:
    // Called with each Transport header line (its line end included); returns the line to pass
    // on.
    using EditTransport = std::function<std::string(std::string_view line)>;

    explicit RtspRelayEditor(EditTransport edit) : edit_(std::move(edit)) {}
    // Appends to `out` what can be passed on after these bytes.
    void Feed(const uint8_t *data, size_t length, std::string &out);

private:
    // A line longer than this is not RTSP (the maker's devices also speak binary on the port):
    // it is passed on as it is.
    static constexpr size_t kLongestLine = 8192;
    enum class State { Start, Header, Body, Frame };

    void EndOfLine(std::string &out);

    EditTransport edit_;
    State state_ = State::Start;
    std::string line_;
    size_t contentLength_ = 0;
    size_t left_ = 0; // body or frame bytes still to pass
};

} // namespace faultproxy
