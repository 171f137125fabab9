#include "rtsp_session.h"

#include "core/client_context.h"
#include "core/library_state.h"
#include "net/socket.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using vlnet::Load;
using vlnet::Store;
namespace rtsp = vlnet::rtsp;

namespace {

void CloseSocket(int &sock) {
    if (sock >= 0) {
        shutdown(sock, SHUT_RDWR); // wakes a thread blocked on it
        close(sock);
        sock = -1;
    }
}

// Text that is no answer reads as one without status or headers: it fails every judgement.
rtsp::Answer Parsed(const std::string &text) {
    return rtsp::ParseAnswer(text).value_or(rtsp::Answer{});
}

bool SetTimeout(int sock, int option, int ms) {
    timeval value{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    return setsockopt(sock, SOL_SOCKET, option, &value, sizeof value) == 0;
}

} // namespace

void CRtspSession::Init(ClientContext *owner) {
    client = owner;
    CloseAll();
    {
        const std::lock_guard<std::mutex> guard(lock);
        aborted = false;
    }
    sessionId.clear();
    uri.clear();
}

int CRtspSession::OpenSockets() {
    CloseAll();
    const vlnet::AddressList addresses = vlnet::ResolveHost(client->host, Load(client->port));
    if (!addresses) {
        return -2;
    }
    family = addresses->ai_family;
    std::memcpy(&peer, addresses->ai_addr, addresses->ai_addrlen);
    peerLength = addresses->ai_addrlen;
    const std::lock_guard<std::mutex> guard(lock);
    if (aborted) {
        return -1;
    }
    controlSocket = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (client->params.transport == VLNET_TRANSPORT_RTSP_UDP) {
        videoRtpSocket = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        audioRtpSocket = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    }
    const bool udp = client->params.transport == VLNET_TRANSPORT_RTSP_UDP;
    if (controlSocket < 0 || (udp && (videoRtpSocket < 0 || audioRtpSocket < 0))) {
        CloseSocket(controlSocket);
        CloseSocket(videoRtpSocket);
        CloseSocket(audioRtpSocket);
        return -1;
    }
    return 0;
}

bool CRtspSession::SetTimeouts(int recvMs, int sendMs) {
    const std::lock_guard<std::mutex> guard(lock);
    return controlSocket >= 0 && SetTimeout(controlSocket, SO_RCVTIMEO, recvMs) &&
           SetTimeout(controlSocket, SO_SNDTIMEO, sendMs);
}

bool CRtspSession::Connect() {
    const int flags = fcntl(controlSocket, F_GETFL, 0);
    if (flags < 0 || fcntl(controlSocket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    if (connect(controlSocket, reinterpret_cast<const sockaddr *>(&peer), peerLength) != 0 &&
        errno != EINPROGRESS) {
        return false;
    }
    pollfd wait{controlSocket, POLLOUT, 0};
    const int seconds = vlnet::Library().connectTimeoutSec.load();
    int error = 0;
    socklen_t size = sizeof error;
    if (poll(&wait, 1, seconds * 1000) <= 0 ||
        getsockopt(controlSocket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        return false;
    }
    return fcntl(controlSocket, F_SETFL, flags) == 0;
}

bool CRtspSession::Exchange(const std::string &request, std::string &answer) {
    ++cseq;
    if (send(controlSocket, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    // Read until the answer is whole: headers and body may come in several segments.
    answer.clear();
    char chunk[2048];
    while (rtsp::CompleteAnswerLength(answer) == 0) {
        if (answer.size() > kAnswerMax) {
            return false;
        }
        const ssize_t got = recv(controlSocket, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        answer.append(chunk, static_cast<size_t>(got));
    }
    // Interleaved media may follow the PLAY answer in the same segment.
    const size_t whole = rtsp::CompleteAnswerLength(answer);
    if (answer.size() > whole) {
        splitter.Feed(reinterpret_cast<const uint8_t *>(answer.data()) + whole,
                      answer.size() - whole);
        answer.resize(whole);
    }
    return true;
}

bool CRtspSession::BindFrom(int sock, uint16_t first, uint16_t *bound) const {
    // Ports are tried in steps of two (RTP on even ports) up to the end of the range.
    for (uint32_t port = first; port + 1 <= 65535; port += 2) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_any;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            length = sizeof *v6;
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_ANY);
            v4->sin_port = htons(static_cast<uint16_t>(port));
            length = sizeof *v4;
        }
        if (bind(sock, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            *bound = static_cast<uint16_t>(port);
            return true;
        }
    }
    return false;
}

bool CRtspSession::Authenticate(const rtsp::Challenge &challenge, std::string &request) {
    // Credentials in the address's URL stand in when the client names none.
    const bool fromUrl = client->params.userName[0] == '\0' && !client->urlUser.empty();
    const std::string user = fromUrl ? client->urlUser : std::string(client->params.userName);
    const std::string password =
        fromUrl ? client->urlPassword : std::string(client->params.password);
    if (challenge.digest) {
        if (!challenge.complete) {
            return false;
        }
        auth = rtsp::Auth{};
        auth.user = user;
        auth.password = password;
        auth.realm = challenge.realm;
        auth.nonce = challenge.nonce;
        auth.opaque = challenge.opaque;
        if (challenge.qopAuth) {
            auth.scheme = rtsp::Auth::Scheme::DigestQop;
            auth.cnonce = rtsp::ClientNonce();
        }
    } else if (challenge.basic) {
        auth = rtsp::Auth{};
        auth.user = user;
        auth.password = password;
        auth.scheme = rtsp::Auth::Scheme::Basic;
    } else {
        return true; // the first request goes again unchanged
    }
    request = rtsp::DescribeRequest(uri, cseq, &auth);
    return true;
}

int CRtspSession::Start() {
    videoServerPort = audioServerPort = 0;
    authRequired = false;
    cseq = 1;
    splitter = rtsp::InterleavedSplitter{};
    codecConfig.clear();
    foreignServer = false;
    keepAliveMs = 0;
    uri = !client->presentationUrl.empty()
              ? client->presentationUrl
              : "rtsp://" + std::string(client->host) + ":" + std::to_string(Load(client->port)) +
                    "/" + std::to_string(client->params.channel);
    if (!SetTimeouts(5000, 5000) || !Connect()) {
        return 0;
    }
    std::string text;
    std::string request = rtsp::DescribeRequest(uri, cseq, nullptr);
    if (!Exchange(request, text)) {
        return 0;
    }
    rtsp::Answer answer = Parsed(text);
    const auto applyGeometry = [&](const rtsp::Answer &parsed) {
        if (const auto geometry = rtsp::BannerGeometry(parsed)) {
            Store(client->streamWidth, geometry->width);
            Store(client->streamHeight, geometry->height);
            Store(client->frameRate, geometry->frameRate);
            Store(client->bitRate, geometry->bitRate);
        }
    };
    if (rtsp::HasMakerBanner(answer)) {
        Store(client->serverBanner, 1);
    }
    foreignServer = rtsp::IsForeignServer(answer);
    applyGeometry(answer);
    if (answer.status == 401) {
        authRequired = true;
        const auto challenge = rtsp::ParseChallenge(answer);
        if (!challenge || !Authenticate(*challenge, request)) {
            return 0;
        }
        if (!Exchange(request, text)) {
            return 0;
        }
        answer = Parsed(text);
        if (answer.status != 200) {
            return -1;
        }
    } else if (answer.status != 200) {
        return 0;
    }
    applyGeometry(answer);
    const rtsp::Description description = rtsp::ParseDescription(answer);
    videoTrackId = description.videoTrack;
    audioTrackId = description.audioTrack;
    Store(client->videoCodec, description.videoCodec);
    Store(client->audioCodec, description.audioCodec);
    if (description.videoCodec == VLNET_VIDEO_H264) {
        codecConfig = rtsp::ParameterSetsAnnexB(
            rtsp::FmtpParameter(description.video.fmtp, "sprop-parameter-sets"));
    } else if (description.videoCodec == VLNET_VIDEO_MPEG4) {
        codecConfig = rtsp::HexBytes(rtsp::FmtpParameter(description.video.fmtp, "config"));
    }
    if (StandardServer()) {
        // No banner geometry: the description's frame rate and bandwidth stand in.
        if (description.frameRate > 0) {
            Store(client->frameRate, description.frameRate);
        }
        if (description.bandwidthKbps > 0) {
            Store(client->bitRate, description.bandwidthKbps * 1024);
        }
    }
    // The maker's "trackID=" controls; otherwise each track's own control.
    const std::string base = description.contentBase.empty() ? uri : description.contentBase;
    const std::string videoUrl = videoTrackId != 0
                                     ? rtsp::MakerTrackUrl(uri, videoTrackId)
                                     : rtsp::ResolveControl(description.video.control, base);
    std::string audioUrl;
    if (audioTrackId != 0) {
        audioUrl = rtsp::MakerTrackUrl(uri, audioTrackId);
    } else if (videoTrackId == 0 && description.audio.present && description.audioKnown) {
        audioUrl = rtsp::ResolveControl(description.audio.control, base);
    }

    const int transport = client->params.transport;
    if (transport == VLNET_TRANSPORT_RTSP_UDP) {
        const int buffer = 524288;
        if (!SetTimeout(videoRtpSocket, SO_RCVTIMEO, 5000) ||
            setsockopt(videoRtpSocket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
            !BindFrom(videoRtpSocket, kVideoPortBase, &videoClientPort)) {
            return 0;
        }
    }
    if (!Exchange(
            rtsp::SetupRequest(uri, videoUrl, cseq, transport, videoClientPort, 0, "", AuthFor()),
            text) ||
        (answer = Parsed(text)).status != 200) {
        return 0;
    }
    sessionId = rtsp::ParseSessionId(answer);
    if (foreignServer || rtsp::NamesSessionTimeout(answer)) {
        keepAliveMs = static_cast<uint32_t>(rtsp::ParseSessionTimeout(answer)) * 500;
    }
    if (transport == VLNET_TRANSPORT_RTSP_UDP) {
        videoServerPort = rtsp::ParseServerPort(answer);
        const int buffer = 65536;
        if (!SetTimeout(audioRtpSocket, SO_RCVTIMEO, 5000) ||
            setsockopt(audioRtpSocket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
            !BindFrom(audioRtpSocket, kAudioPortBase, &audioClientPort)) {
            return 0;
        }
    }
    if (!audioUrl.empty()) {
        if (!Exchange(rtsp::SetupRequest(uri, audioUrl, cseq, transport, audioClientPort, 2,
                                         sessionId, AuthFor()),
                      text) ||
            (answer = Parsed(text)).status != 200) {
            return 0;
        }
        if (transport == VLNET_TRANSPORT_RTSP_UDP) {
            audioServerPort = rtsp::ParseServerPort(answer);
        }
    }
    if (!Exchange(rtsp::PlayRequest(uri, cseq, sessionId, AuthFor()), text)) {
        return 0;
    }
    return Parsed(text).status == 200 ? 1 : 0;
}

bool CRtspSession::SendKeepAlive() {
    const std::lock_guard<std::mutex> guard(lock);
    if (controlSocket < 0) {
        return false;
    }
    if (client->params.transport == VLNET_TRANSPORT_RTSP_UDP) {
        char drain[2048];
        while (recv(controlSocket, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    const std::string request = rtsp::OptionsRequest(uri, cseq, sessionId, AuthFor());
    ++cseq;
    return send(controlSocket, request.data(), request.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(request.size());
}

bool CRtspSession::TearDown() {
    const std::lock_guard<std::mutex> guard(lock);
    if (controlSocket < 0) {
        vlnet::DebugOutput("CRtspSession::TearDown return\n");
        return false;
    }
    vlnet::DebugOutput("CRtspSession::TearDown\n");
    SetTimeout(controlSocket, SO_SNDTIMEO, 500);
    SetTimeout(controlSocket, SO_RCVTIMEO, 500);
    std::string answer;
    if (!Exchange(rtsp::TeardownRequest(uri, cseq, sessionId, AuthFor()), answer) ||
        Parsed(answer).status != 200) {
        vlnet::DebugOutput("CRtspSession::TearDown return\n");
        return false;
    }
    return true;
}

bool CRtspSession::TearDownNoWait() {
    const std::lock_guard<std::mutex> guard(lock);
    if (controlSocket < 0) {
        return false;
    }
    SetTimeout(controlSocket, SO_SNDTIMEO, 500);
    const std::string request = rtsp::TeardownRequest(uri, cseq, sessionId, AuthFor());
    ++cseq;
    return send(controlSocket, request.data(), request.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(request.size());
}

int CRtspSession::ReadInterleaved(uint8_t *buffer, size_t capacity, size_t *length) {
    while (true) {
        while (const auto unit = splitter.Next()) {
            if (unit->data.size() > capacity) {
                continue; // larger than the caller can take: read and dropped
            }
            std::memcpy(buffer, unit->data.data(), unit->data.size());
            *length = unit->data.size();
            return unit->channel;
        }
        uint8_t chunk[16384]; // several media packets a call
        const ssize_t got = recv(controlSocket, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return -1;
        }
        splitter.Feed(chunk, static_cast<size_t>(got));
    }
}

void CRtspSession::Abort(bool control) {
    const std::lock_guard<std::mutex> guard(lock);
    aborted = true;
    for (const int sock : {videoRtpSocket, audioRtpSocket}) {
        if (sock >= 0) {
            shutdown(sock, SHUT_RDWR);
        }
    }
    if (control && controlSocket >= 0) {
        shutdown(controlSocket, SHUT_RDWR);
    }
}

void CRtspSession::CloseMedia() {
    const std::lock_guard<std::mutex> guard(lock);
    CloseSocket(videoRtpSocket);
    CloseSocket(audioRtpSocket);
}

void CRtspSession::CloseControl() {
    const std::lock_guard<std::mutex> guard(lock);
    CloseSocket(controlSocket);
}

void CRtspSession::CloseAll() {
    CloseMedia();
    CloseControl();
}
