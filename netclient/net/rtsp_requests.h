// The request texts the client sends, as the maker's devices expect them (their header names and
// order, their User-Agent), with the Authorization line once a challenge has been answered.
// Standard servers take the same texts. Pure; any thread.
#pragma once

#include "net/rtsp_auth.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vlnet::rtsp {

std::string DescribeRequest(std::string_view uri, int cseq, const Auth *auth);
// transport: 0 RTP over UDP with the client ports, 1 interleaved on the connection. Digest
// answers name `uri` (the presentation), as the maker's devices expect; qop answers name the
// track.
std::string SetupRequest(std::string_view uri, std::string_view trackUrl, int cseq, int transport,
                         uint16_t clientPort, int interleavedBase, std::string_view sessionId,
                         const Auth *auth);
// The keep-alive of a standard server's session.
std::string OptionsRequest(std::string_view uri, int cseq, std::string_view sessionId,
                           const Auth *auth);
std::string PlayRequest(std::string_view uri, int cseq, std::string_view sessionId,
                        const Auth *auth);
std::string TeardownRequest(std::string_view uri, int cseq, std::string_view sessionId,
                            const Auth *auth);

} // namespace vlnet::rtsp
