/*
 * Runs an RTSP session over real sockets, with the protocol's decisions left to
 * rtsp::Conversation. Init comes first, then OpenSockets, then Start, which asks the conversation
 * for its next step, carries it out and reports the result until the stream plays or the attempt
 * ends. After that ReadInterleaved delivers media that shares the control connection. `lock`
 * guards the conversation, the abort flag and the opening and closing of sockets; Start connects,
 * sends and receives without it, so that Abort can get in and wake a blocked call.
 */
#include "rtsp_session.h"

#include "net/rtsp_answer.h"
#include "net/socket.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"

#include <cerrno>
#include <chrono>
#include <cstring>

using vlnet::Store;
namespace rtsp = vlnet::rtsp;
using Step = rtsp::Conversation::Step;
using Missing = rtsp::Conversation::Missing;

namespace {

// Called with `lock` held. The handle is set to -1, so a second call does nothing and other
// methods can see that the socket is gone.
void Discard(int &sock) {
    if (sock >= 0) {
        vlnet::ShutdownSocket(sock); // wakes a thread blocked on it
        vlnet::CloseSocket(sock);
        sock = -1;
    }
}

} // namespace

void CRtspSession::Init(const vlnet::RtspSessionConfig &settings,
                        vlnet::StreamDescription *learned) {
    config = settings;
    stream = learned;
    // Before the guard, because CloseAll takes `lock` itself and a std::mutex cannot be locked
    // twice by one thread.
    CloseAll();
    {
        const std::lock_guard<std::mutex> guard(lock);
        // An abort stays in force until this point: OpenSockets refuses to make sockets while the
        // flag is set.
        aborted = false;
        conversation = rtsp::Conversation{};
    }
    pending.clear();
    early.clear();
}

// Returns 0 when the sockets are there, -2 when the host cannot be resolved and -1 when a stop
// came first or a socket could not be made. The connection itself is made later, in Start.
int CRtspSession::OpenSockets() {
    CloseAll();
    // The lookup can take long, so it runs without `lock`; an abort that comes meanwhile is
    // noticed below.
    const vlnet::AddressList addresses = vlnet::ResolveHost(config.host.c_str(), config.port);
    if (!addresses) {
        RecordFailure(rtsp::HostNotFound(config.host));
        return -2;
    }
    // The first address found is the one used, and its family also decides how the media sockets
    // are made and bound.
    family = addresses->ai_family;
    std::memcpy(&peer, addresses->ai_addr, addresses->ai_addrlen);
    peerLength = addresses->ai_addrlen;
    std::unique_lock<std::mutex> guard(lock);
    // Abort can shut down just the sockets that exist. Testing the flag under the same lock that
    // covers their making leaves no gap: a stop is either seen here or finds the sockets.
    if (aborted) {
        return -1;
    }
    controlSocket = vlnet::OpenSocket(family, SOCK_STREAM, IPPROTO_TCP);
    if (config.transport == VLNET_TRANSPORT_RTSP_UDP) {
        videoRtpSocket = vlnet::OpenSocket(family, SOCK_DGRAM, IPPROTO_UDP);
        audioRtpSocket = vlnet::OpenSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    }
    const bool udp = config.transport == VLNET_TRANSPORT_RTSP_UDP;
    if (controlSocket < 0 || (udp && (videoRtpSocket < 0 || audioRtpSocket < 0))) {
        // Some of them may have been made; Discard passes over those at -1.
        Discard(controlSocket);
        Discard(videoRtpSocket);
        Discard(audioRtpSocket);
        // RecordFailure takes `lock` too and would deadlock if it were still held here.
        guard.unlock();
        RecordFailure({VLNET_FAILURE_LOCAL, "cannot make a socket"});
        return -1;
    }
    return 0;
}

void CRtspSession::RecordFailure(const rtsp::Failure &failure) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        // After a stop, errors are the result of the shutdown itself, so they are not reported as
        // failures of the stream.
        if (aborted) {
            return;
        }
    }
    if (config.failure != nullptr) {
        config.failure->Set(failure.code, failure.text.c_str());
    }
}

void CRtspSession::RecordLoss() {
    // readEnd is -1 until ReadInterleaved meets an end: 0 then means that the peer closed the
    // connection, a positive value is the socket error.
    RecordFailure(readEnd >= 0 ? rtsp::ConnectionEnded(readEnd)
                               : rtsp::Failure{VLNET_FAILURE_STREAM_LOST,
                                               "the stream stopped arriving"});
}

// False when the control socket is gone, which BeginAttempt takes as a stop. The receive time-out
// set here is also the one ReceiveAnswer reads back as its limit.
bool CRtspSession::SetTimeouts(int recvMs, int sendMs) {
    const std::lock_guard<std::mutex> guard(lock);
    return controlSocket >= 0 && vlnet::SetSocketTimeout(controlSocket, SO_RCVTIMEO, recvMs) &&
           vlnet::SetSocketTimeout(controlSocket, SO_SNDTIMEO, sendMs);
}

// Returns 0 or the error. Without configured waits the limit is 5 seconds, the same default
// BeginAttempt reports when the connection fails.
int CRtspSession::Connect() {
    const int seconds = config.waits != nullptr ? config.waits->connectTimeoutSec.load() : 5;
    return vlnet::ConnectWithin(controlSocket, reinterpret_cast<const sockaddr *>(&peer),
                                peerLength, seconds * 1000);
}

// A partly sent request counts as failed. `lock` is not taken here, since SendKeepAlive and the
// teardown methods call this with it held.
bool CRtspSession::SendRequest(const std::string &request) {
    return vlnet::SendBytes(controlSocket, request.data(), request.size()) ==
           static_cast<ssize_t>(request.size());
}

// Gives the next whole answer and leaves what follows it in `pending` for the next call or for
// BeginPlaying. On failure `why`, which may be null, tells what went wrong. It does not lock,
// because TearDown calls it with `lock` held.
bool CRtspSession::ReceiveAnswer(std::string &answer, Unanswered *why) {
    // Headers and body may come in several segments, and the next answer or interleaved media
    // may follow in the same one. The receive time-out holds for the whole answer, so a server
    // that trickles its bytes cannot keep the attempt waiting.
    using Clock = std::chrono::steady_clock;
    const int32_t limit = vlnet::ReceiveTimeoutMs(controlSocket);
    const auto limitMs = std::chrono::milliseconds(limit > 0 ? limit : 5000);
    const Clock::time_point deadline = Clock::now() + limitMs;
    const auto fail = [&](Missing what, int error) {
        if (why != nullptr) {
            why->what = what;
            why->error = error;
            // Rounded up to whole seconds: 500 ms gives 1499 / 1000 = 1 rather than 0, and 5000 ms
            // gives 5.
            why->seconds = static_cast<int>((limitMs.count() + 999) / 1000);
        }
        return false;
    };
    size_t whole = 0;
    char chunk[2048];
    while (true) {
        // Interleaved frames in front of the answer are set aside for the media reader.
        bool partial = false;
        const size_t frames = rtsp::LeadingInterleavedLength(pending, &partial);
        if (frames > 0) {
            // Frames beyond kEarlyMax are dropped whole, so `early` ends on a frame boundary and
            // the splitter can read on from it. Over UDP no media is expected here and frames are
            // discarded.
            if (config.transport != VLNET_TRANSPORT_RTSP_UDP && early.size() + frames <= kEarlyMax) {
                early.append(pending, 0, frames);
            }
            pending.erase(0, frames);
        }
        // A frame that has begun must be completed and removed first; its binary data is not to be
        // searched for the end of an answer.
        if (!partial && (whole = rtsp::CompleteAnswerLength(pending)) != 0) {
            break;
        }
        // Bounds the memory a server can take up with an answer that does not end.
        if (pending.size() > kAnswerMax) {
            return fail(Missing::TooLong, 0);
        }
        // Worked out anew on each round, so bytes that trickle in and interrupted waits do not
        // extend the deadline. Once it has passed, the wait is skipped and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int polled =
            left > 0 ? vlnet::WaitReadable(controlSocket, static_cast<int>(left)) : 0;
        if (polled < 0 && vlnet::SocketError() == EINTR) {
            continue;
        }
        if (polled < 0) {
            return fail(Missing::Closed, vlnet::SocketError());
        }
        if (polled == 0) {
            return fail(Missing::TimedOut, 0);
        }
        const ssize_t got = vlnet::ReceiveNow(controlSocket, chunk, sizeof chunk);
        const int error = got < 0 ? vlnet::SocketError() : 0;
        // A socket reported readable may still have nothing to give, so this goes back to waiting.
        if (got < 0 && (vlnet::WouldWait(error) || error == EINTR)) {
            continue;
        }
        // Zero bytes mean that the peer closed the connection; `error` is then 0.
        if (got <= 0) {
            return fail(Missing::Closed, error);
        }
        pending.append(chunk, static_cast<size_t>(got));
    }
    answer.assign(pending, 0, whole);
    pending.erase(0, whole);
    return true;
}

// The receive time-out is set so that a read on a silent stream comes back instead of blocking for
// good. `bound` is written just when all three steps succeed.
bool CRtspSession::PrepareRtp(int sock, int bufferBytes, uint16_t first, uint16_t *bound) const {
    const int quietMs = config.waits != nullptr ? config.waits->streamLossMs.load() : 5000;
    return vlnet::SetSocketTimeout(sock, SO_RCVTIMEO, quietMs) &&
           vlnet::SetSocketInt(sock, SOL_SOCKET, SO_RCVBUF, bufferBytes) &&
           BindFrom(sock, first, bound);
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
        // Any bind error moves on to the next pair, not just a port in use.
        if (vlnet::BindSocket(sock, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            *bound = static_cast<uint16_t>(port);
            return true;
        }
    }
    return false;
}

// Called with `lock` held, after an answer has been taken. The description comes after the banner,
// so its frame rate and bit rate replace the banner's when they are above 0.
void CRtspSession::StoreLessons() {
    const rtsp::Conversation::Lessons &learned = conversation.Learned();
    if (learned.serverBanner) {
        Store(stream->serverBanner, 1);
    }
    if (learned.geometry) {
        Store(stream->streamWidth, learned.geometry->width);
        Store(stream->streamHeight, learned.geometry->height);
        Store(stream->frameRate, learned.geometry->frameRate);
        Store(stream->bitRate, learned.geometry->bitRate);
    }
    if (learned.description) {
        Store(stream->videoCodec, conversation.VideoCodec());
        Store(stream->audioCodec, conversation.AudioCodec());
        // A standard server's description stands in for the banner geometry.
        if (conversation.FrameRate() > 0) {
            Store(stream->frameRate, conversation.FrameRate());
        }
        if (conversation.BitRate() > 0) {
            Store(stream->bitRate, conversation.BitRate());
        }
    }
}

// Resets what an earlier attempt left and connects. False means that there is no control socket; a
// failed connection still returns true, because the conversation has been told and gives the
// failure as its next step in Start.
bool CRtspSession::BeginAttempt() {
    std::string uri = !config.presentationUrl.empty()
                          ? config.presentationUrl
                          : "rtsp://" + config.host + ":" + std::to_string(config.port) + "/" +
                                std::to_string(config.channel);
    {
        const std::lock_guard<std::mutex> guard(lock);
        conversation = rtsp::Conversation(std::move(uri), config.transport, config.user,
                                          config.password);
    }
    // A new connection starts at a fresh boundary: half a frame left from the old one would put
    // the splitter out of step.
    splitter = rtsp::InterleavedSplitter{};
    pending.clear();
    early.clear();
    readEnd = -1;
    if (!SetTimeouts(5000, 5000)) {
        return false; // no control socket: the stop came first
    }
    if (const int error = Connect(); error != 0) {
        const int seconds = config.waits != nullptr ? config.waits->connectTimeoutSec.load() : 5;
        const std::lock_guard<std::mutex> guard(lock);
        conversation.ConnectFailed(error, seconds);
    }
    return true;
}

void CRtspSession::Bind(int socket, int bufferSize, uint16_t portBase, uint16_t &port) {
    // Done without `lock`, as the search may try many ports. `port` keeps its old value when none
    // could be bound.
    const bool bound = PrepareRtp(socket, bufferSize, portBase, &port);
    const std::lock_guard<std::mutex> guard(lock);
    if (bound) {
        conversation.Bound(port);
    } else {
        conversation.BindFailed(portBase);
    }
}

void CRtspSession::Carry(const rtsp::Conversation::Action &action, std::string &answer) {
    switch (action.step) {
    case Step::Send:
        if (!SendRequest(action.request)) {
            // Read before the lock is taken, since later calls may change the last socket error.
            const int error = vlnet::SocketError();
            const std::lock_guard<std::mutex> guard(lock);
            conversation.SendFailed(error);
        }
        break;
    case Step::Receive: {
        Unanswered why;
        // The wait runs without `lock`; just the report to the conversation needs it.
        if (!ReceiveAnswer(answer, &why)) {
            const std::lock_guard<std::mutex> guard(lock);
            // What did arrive goes along in `pending`, so that the conversation can judge an
            // incomplete answer.
            conversation.AnswerMissing(why.what, pending, why.seconds, why.error);
            break;
        }
        // An answer to another request is passed over: the next one is read.
        const std::lock_guard<std::mutex> guard(lock);
        conversation.Take(answer);
        StoreLessons();
        break;
    }
    case Step::BindVideo:
        Bind(videoRtpSocket, 524288, kVideoPortBase, videoClientPort);
        break;
    case Step::BindAudio:
        Bind(audioRtpSocket, 65536, kAudioPortBase, audioClientPort);
        break;
    default:
        break;
    }
}

// Hands the splitter what ReceiveAnswer read beyond the answers, which ReadInterleaved could not
// get from the socket again. A frame cut off at the end of `pending` is completed by the next
// bytes received.
void CRtspSession::BeginPlaying() {
    // Interleaved media may have come before the PLAY answer, and may follow it in the same
    // segment: both in the order they came.
    splitter.Feed(reinterpret_cast<const uint8_t *>(early.data()), early.size());
    splitter.Feed(reinterpret_cast<const uint8_t *>(pending.data()), pending.size());
    early.clear();
    pending.clear();
    if (config.failure != nullptr) {
        config.failure->Clear();
    }
}

void CRtspSession::RecordJudgement() {
    rtsp::Failure failure;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Copied out under the lock and recorded after it is released, because RecordFailure locks
        // again.
        failure = conversation.Why();
    }
    if (failure.code == VLNET_FAILURE_NONE) {
        failure = {VLNET_FAILURE_STATUS, "the attempt failed"}; // not judged otherwise
    }
    RecordFailure(failure);
}

// Returns 1 when the stream plays, -1 when the conversation ends in Refused and 0 for a failure or
// a stop. OpenSockets must have succeeded before.
int CRtspSession::Start() {
    if (!BeginAttempt()) {
        return 0;
    }
    std::string answer;
    while (true) {
        rtsp::Conversation::Action action;
        {
            // Held just to fetch the step: Carry and RecordJudgement take the lock themselves.
            const std::lock_guard<std::mutex> guard(lock);
            action = conversation.Next();
        }
        switch (action.step) {
        case Step::Playing:
            BeginPlaying();
            return 1;
        case Step::Refused:
        case Step::Failed:
            RecordJudgement();
            return action.step == Step::Refused ? -1 : 0;
        // A closed conversation is no failure, so nothing is recorded.
        case Step::Closed:
            return 0;
        default:
            Carry(action, answer);
            break;
        }
    }
}

bool CRtspSession::SendKeepAlive() {
    const std::lock_guard<std::mutex> guard(lock);
    if (controlSocket < 0) {
        return false;
    }
    // Over UDP, answers to earlier keep-alives are thrown away here so that they do not pile up in
    // the socket. On an interleaved connection the same read would take media away from
    // ReadInterleaved.
    if (config.transport == VLNET_TRANSPORT_RTSP_UDP) {
        char drain[2048];
        while (vlnet::ReceiveNow(controlSocket, drain, sizeof drain) > 0) {
        }
    }
    return SendRequest(conversation.KeepAlive());
}

// True when the server's answer to TEARDOWN has closed the conversation. `lock` is held all
// through, so Abort and the Close methods wait for it to finish.
bool CRtspSession::TearDown() {
    const std::lock_guard<std::mutex> guard(lock);
    if (controlSocket < 0) {
        vlnet::DebugOutput("CRtspSession::TearDown return\n");
        return false;
    }
    vlnet::DebugOutput("CRtspSession::TearDown\n");
    // Short limits because of that: ReceiveAnswer takes its deadline from the receive time-out, so
    // each answer is waited for at most about half a second.
    vlnet::SetSocketTimeout(controlSocket, SO_SNDTIMEO, 500);
    vlnet::SetSocketTimeout(controlSocket, SO_RCVTIMEO, 500);
    pending.clear();
    early.clear();
    // A keep-alive's answer may still be unread: answers to other requests are passed over.
    bool answered = SendRequest(conversation.Teardown());
    std::string answer;
    // The conversation asks to receive until the right answer has been taken; a missing answer
    // ends the loop through `answered`.
    while (answered && conversation.Next().step == Step::Receive) {
        answered = ReceiveAnswer(answer);
        if (answered) {
            conversation.Take(answer);
        }
    }
    if (!answered || conversation.Next().step != Step::Closed) {
        vlnet::DebugOutput("CRtspSession::TearDown return\n");
        return false;
    }
    return true;
}

// For a caller that cannot wait for the answer: true means that the request was sent, not that the
// server accepted it.
bool CRtspSession::TearDownNoWait() {
    const std::lock_guard<std::mutex> guard(lock);
    if (controlSocket < 0) {
        return false;
    }
    vlnet::SetSocketTimeout(controlSocket, SO_SNDTIMEO, 500);
    return SendRequest(conversation.Teardown());
}

// Returns the unit's channel, 0 to 3 for media or 255 for an RTSP answer, and -1 once the
// connection gives no more. Runs without `lock`, so Abort can wake it.
int CRtspSession::ReadInterleaved(uint8_t *buffer, size_t capacity, size_t *length) {
    while (true) {
        // Units already buffered go out before the socket is read again; one receive may have
        // brought several.
        while (const auto unit = splitter.Next()) {
            if (unit->data.size() > capacity) {
                continue; // larger than the caller can take: read and dropped
            }
            // Copied at once, as the unit's view points into the splitter's buffer and the next
            // Feed invalidates it.
            std::memcpy(buffer, unit->data.data(), unit->data.size());
            *length = unit->data.size();
            return unit->channel;
        }
        uint8_t chunk[16384]; // several media packets a call
        const ssize_t got = vlnet::ReceiveBytes(controlSocket, chunk, sizeof chunk);
        if (got <= 0) {
            // Kept for RecordLoss, which turns it into the recorded failure; a receive time-out
            // ends up here as an error as well.
            readEnd = got < 0 ? vlnet::SocketError() : 0;
            return -1;
        }
        splitter.Feed(chunk, static_cast<size_t>(got));
    }
}

// Wakes blocked threads but closes nothing: the handles stay valid for a thread still using them,
// and their numbers cannot be reused until a Close method runs. With `control` false the control
// connection stays usable for a teardown.
void CRtspSession::Abort(bool control) {
    const std::lock_guard<std::mutex> guard(lock);
    aborted = true;
    for (const int sock : {videoRtpSocket, audioRtpSocket}) {
        if (sock >= 0) {
            vlnet::ShutdownSocket(sock);
        }
    }
    if (control && controlSocket >= 0) {
        vlnet::ShutdownSocket(controlSocket);
    }
}

void CRtspSession::CloseMedia() {
    const std::lock_guard<std::mutex> guard(lock);
    Discard(videoRtpSocket);
    Discard(audioRtpSocket);
}

void CRtspSession::CloseControl() {
    const std::lock_guard<std::mutex> guard(lock);
    Discard(controlSocket);
}

// Takes `lock` twice in turn through the two calls, so it must not be called with it held.
void CRtspSession::CloseAll() {
    CloseMedia();
    CloseControl();
}
