/*
 * Walks an RTSP dialogue from DESCRIBE through SETUP to PLAY, and later TEARDOWN, without touching
 * a socket itself. Next names the step to carry out; its outcome comes back through Take for an
 * answer, Bound for a local port, or one of the failure methods, and moves `phase` on. A 401 leads
 * to one more DESCRIBE; then video is set up before sound, over UDP with a port bound first.
 * `inFlight` tells whether the current request still awaits its answer, and `failure` keeps the
 * code and text of what went wrong.
 */
#include "rtsp_conversation.h"

#include "net/rtsp_description.h"
#include "net/rtsp_requests.h"
#include "net/rtsp_session_headers.h"
#include "net/rtsp_url.h"
#include "platform/sockets.h"
#include "vlnet.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vlnet::rtsp {
namespace {

// Received text as a failure may quote it: its first line, printable ASCII only, at most 60
// characters.
std::string Quoted(std::string_view text) {
    constexpr size_t kMax = 60;
    std::string shown;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || shown.size() == kMax) {
            break;
        }
        // Control characters and bytes beyond ASCII each become a question mark, so received text
        // cannot upset a log or a terminal.
        shown += c >= ' ' && c <= '~' ? c : '?';
    }
    return shown;
}

// Text that cannot be the start of an RTSP answer ("RTSP/").
bool NotRtsp(std::string_view text) {
    constexpr std::string_view kStart = "RTSP/";
    // Only the bytes present are compared: "RT" may still grow into an answer, while "HT" already
    // cannot. Empty text proves nothing and gives false.
    const size_t n = std::min(text.size(), kStart.size());
    return !text.empty() && text.substr(0, n) != kStart.substr(0, n);
}

std::string ErrorText(int error) { return SocketErrorText(error); }


// Whether the answer may be the one to request `cseq`: it names that CSeq, or none at all.
bool ForRequest(const Answer &answer, int cseq) {
    if (!answer.Has("CSeq")) {
        return true;
    }
    const std::string_view value = answer.Header("CSeq");
    // Nine digits at most reach 999999999, which fits an int, so the sum below cannot overflow. A
    // CSeq header that is present but empty matches no request.
    if (value.empty() || value.size() > 9) {
        return false;
    }
    int number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    return number == cseq;
}

} // namespace

Failure HostNotFound(std::string_view host) {
    return {VLNET_FAILURE_ADDRESS, "host name not found: " + std::string(host)};
}

// An error of 0 stands for an orderly end by the server. This only words the failure; the
// conversation's state is left as it is.
Failure ConnectionEnded(int error) {
    if (error == 0) {
        return {VLNET_FAILURE_CLOSED, "connection closed by the server"};
    }
    if (error == ECONNRESET) {
        return {VLNET_FAILURE_CLOSED, "connection reset by the server"};
    }
    return {VLNET_FAILURE_STREAM_LOST, "connection lost (" + ErrorText(error) + ")"};
}

// The credentials are only stored here; they enter an Auth once the server has challenged.
Conversation::Conversation(std::string presentation, int mediaTransport, std::string userName,
                           std::string userPassword)
    : uri(std::move(presentation)), transport(mediaTransport), user(std::move(userName)),
      password(std::move(userPassword)) {}

// Steps without a request are returned as they are, as often as asked. A request step gives Send
// once and then Receive until an answer or a failure settles it, so calling again does not send
// twice.
Conversation::Action Conversation::Next() {
    switch (phase) {
    case Phase::BindVideo:
        return {Step::BindVideo, {}};
    case Phase::BindAudio:
        return {Step::BindAudio, {}};
    case Phase::Playing:
        return {Step::Playing, {}};
    case Phase::Refused:
        return {Step::Refused, {}};
    case Phase::Failed:
        return {Step::Failed, {}};
    case Phase::Closed:
        return {Step::Closed, {}};
    case Phase::Describe:
    case Phase::DescribeAgain:
    case Phase::SetupVideo:
    case Phase::SetupAudio:
    case Phase::Play:
    case Phase::Teardown:
        break;
    }
    if (inFlight) {
        return {Step::Receive, {}};
    }
    inFlight = true;
    // The allowance of answers with a wrong CSeq starts anew for each request.
    stale = 0;
    return {Step::Send, Request()};
}

// Builds the request of the current phase and records in `awaited` the CSeq its answer must name.
// Each call uses up a number, so it belongs to one actual sending.
std::string Conversation::Request() {
    awaited = cseq++;
    switch (phase) {
    case Phase::Describe:
        firstCSeq = awaited;
        // Kept word for word, because a 401 without a Digest or Basic challenge is met by sending
        // this same text again.
        firstDescribe = DescribeRequest(uri, awaited, nullptr);
        return firstDescribe;
    case Phase::DescribeAgain:
        if (repeatFirst) {
            // The repeated text still carries its old CSeq. If the first DESCRIBE had 1, this one
            // is awaited as 1 too, and the next request gets 3.
            awaited = firstCSeq; // the counter still moves on, as for any request sent
            return firstDescribe;
        }
        return DescribeRequest(uri, awaited, &auth);
    case Phase::SetupVideo:
        // No session yet: the server names it in the answer to this request, and the later ones
        // carry it.
        return SetupRequest(uri, videoUrl, awaited, transport, videoClientPort, 0, "", AuthFor());
    case Phase::SetupAudio:
        return SetupRequest(uri, audioUrl, awaited, transport, audioClientPort, 2, sessionId,
                            AuthFor());
    case Phase::Play:
        return PlayRequest(uri, awaited, sessionId, AuthFor());
    case Phase::Teardown:
        return TeardownRequest(uri, awaited, sessionId, AuthFor());
    case Phase::BindVideo:
    case Phase::BindAudio:
    case Phase::Playing:
    case Phase::Refused:
    case Phase::Failed:
    case Phase::Closed:
        break;
    }
    return {};
}

// Text that does not parse is passed on as a null answer, with the text itself kept for the
// failure message.
Conversation::Verdict Conversation::Take(std::string_view text) {
    const std::optional<Answer> answer = ParseAnswer(text);
    return Judge(answer ? &*answer : nullptr, text);
}

Conversation::Verdict Conversation::Take(const Answer &answer) {
    return Judge(&answer, {});
}

Conversation::Verdict Conversation::Judge(const Answer *answer, std::string_view text) {
    // Cleared for each answer, so that lessons hold only what this one taught, even when it turns
    // out stale.
    lessons = {};
    if (!inFlight) {
        return Verdict::Stale;
    }
    if (answer != nullptr && !ForRequest(*answer, awaited)) {
        // An answer to an earlier request (a keep-alive's, or one sent twice) is not this one's.
        if (++stale <= kMaxStale) {
            // The request stays in flight and Next goes on asking for Receive, until more than
            // kMaxStale such answers have come.
            return Verdict::Stale;
        }
        inFlight = false;
        Fail(VLNET_FAILURE_STATUS, std::string(MethodOf(phase)) + " not answered: " +
                                       std::to_string(kMaxStale + 1) +
                                       " answers named another CSeq");
        return Verdict::Taken;
    }
    inFlight = false;
    // The handlers below move `phase` on, while the failure text must name the request that was
    // answered.
    const Phase judged = phase;
    // An unparsable answer counts as status 0, so each test against 200 also guards the
    // dereference behind it.
    const int status = answer != nullptr ? answer->status : 0;
    switch (phase) {
    case Phase::Describe:
        if (answer == nullptr) {
            phase = Phase::Failed;
        } else {
            FirstDescribe(*answer);
        }
        break;
    case Phase::DescribeAgain:
        // Whatever is not success after the credentials counts as refusing them.
        if (status != 200) {
            // Refused rather than Failed, and there is no third DESCRIBE: a second 401 is not
            // answered with new credentials.
            phase = Phase::Refused;
        } else {
            LearnGeometry(*answer);
            Described(*answer);
        }
        break;
    case Phase::SetupVideo:
        if (status != 200) {
            phase = Phase::Failed;
        } else {
            VideoSetUp(*answer);
        }
        break;
    case Phase::SetupAudio:
        if (status != 200) {
            phase = Phase::Failed;
        } else {
            if (Udp()) {
                audioServerPort = ParseServerPort(*answer);
            }
            // The session comes from the first SETUP that succeeds; after a video SETUP that named
            // one, the sound joins it and leaves the keep-alive interval alone.
            if (sessionId.empty()) { // no video track was set up before
                sessionId = ParseSessionId(*answer);
                if (foreignServer || NamesSessionTimeout(*answer)) {
                    keepAliveMs = static_cast<uint32_t>(ParseSessionTimeout(*answer)) * 500;
                }
            }
            phase = Phase::Play;
        }
        break;
    case Phase::Play:
        phase = status == 200 ? Phase::Playing : Phase::Failed;
        break;
    case Phase::Teardown:
        // A refused TEARDOWN gets no failure text of its own, so an earlier failure stays
        // readable.
        phase = status == 200 ? Phase::Closed : Phase::Failed;
        break;
    case Phase::BindVideo:
    case Phase::BindAudio:
    case Phase::Playing:
    case Phase::Refused:
    case Phase::Failed:
    case Phase::Closed:
        break;
    }
    const bool ended = phase == Phase::Failed || phase == Phase::Refused;
    // A handler that has already called Fail knows the cause better, so its code is not
    // overwritten. Those that only set the phase get their text here.
    if (ended && failure.code == VLNET_FAILURE_NONE && judged != Phase::Teardown) {
        FailAnswer(judged, answer, text);
    }
    return Verdict::Taken;
}

const char *Conversation::MethodOf(Phase judged) {
    switch (judged) {
    case Phase::Describe:
    case Phase::DescribeAgain:
        return "DESCRIBE";
    case Phase::BindVideo:
    case Phase::SetupVideo:
    case Phase::BindAudio:
    case Phase::SetupAudio:
        return "SETUP";
    case Phase::Play:
        return "PLAY";
    case Phase::Teardown:
        return "TEARDOWN";
    case Phase::Playing:
    case Phase::Refused:
    case Phase::Failed:
    case Phase::Closed:
        break;
    }
    return "the request";
}

// Refused is kept as the stronger verdict, but code and text are replaced in any case. Callers
// that name the phase in their text build it before this changes the phase.
void Conversation::Fail(int32_t code, std::string text) {
    if (phase != Phase::Refused) {
        phase = Phase::Failed;
    }
    inFlight = false;
    failure = {code, std::move(text)};
}

// Turns an unwanted answer into a code and a text. The order counts: a 401 or 403 means
// credentials only after a challenge, and a 200 gets here only when its content left nothing to go
// on with.
void Conversation::FailAnswer(Phase judged, const Answer *answer, std::string_view text) {
    const std::string method = MethodOf(judged);
    if (answer == nullptr) {
        const std::string line = Quoted(text);
        failure = {VLNET_FAILURE_NOT_RTSP,
                   "not an RTSP server (" + (line.empty() ? "an empty answer" : line) + ")"};
        return;
    }
    const std::string status = std::to_string(answer->status);
    if (authRequired && (answer->status == 401 || answer->status == 403)) {
        // The credentials were sent with the request and the server still says no.
        failure = {VLNET_FAILURE_CREDENTIALS,
                   (user.empty() ? "credentials required (" : "credentials refused (") + status +
                       ")"};
    } else if (answer->status == 200) {
        // A success that leaves nothing to do: the description offers no stream to play.
        failure = judged == Phase::Describe || judged == Phase::DescribeAgain
                      ? Failure{VLNET_FAILURE_NO_VIDEO, "the description has no stream to play"}
                      : Failure{VLNET_FAILURE_STATUS, method + " answer not usable (200 OK)"};
    } else {
        // The server's own words are quoted through the same filter, so a SETUP may read "SETUP
        // answered 461 Unsupported transport".
        const std::string reason = Quoted(answer->reason);
        // 461 tells the host that the other transport may work; the attempt still ends here.
        failure = {answer->status == 461 ? VLNET_FAILURE_TRANSPORT : VLNET_FAILURE_STATUS,
                   method + " answered " + status + (reason.empty() ? "" : " " + reason)};
    }
}

// Sorts the errno of a failed connect into the failure codes. `seconds` serves only the timeout
// text; the waiting itself is the caller's.
void Conversation::ConnectFailed(int error, int seconds) {
    switch (error) {
    case ECONNREFUSED:
        Fail(VLNET_FAILURE_REFUSED, "connection refused");
        return;
    case ETIMEDOUT:
        Fail(VLNET_FAILURE_TIMEOUT, "no connection within " + std::to_string(seconds) + " s");
        return;
    case EHOSTUNREACH:
#ifdef EHOSTDOWN // not an errno value on Windows, whose sockets report it as unreachable
    case EHOSTDOWN:
#endif
        Fail(VLNET_FAILURE_UNREACHABLE, "host unreachable");
        return;
    case ENETUNREACH:
    case ENETDOWN:
        Fail(VLNET_FAILURE_UNREACHABLE, "network unreachable");
        return;
    default:
        Fail(VLNET_FAILURE_UNREACHABLE, "cannot connect (" + ErrorText(error) + ")");
        return;
    }
}

void Conversation::AnswerMissing(Missing what, std::string_view partial, int seconds, int error) {
    // Looked at first, because bytes such as "HTTP/1.1 400" explain more than the timeout or close
    // that followed. A partial "RTSP/1.0 2" passes on to the reasons below.
    if (NotRtsp(partial)) {
        Fail(VLNET_FAILURE_NOT_RTSP, "not an RTSP server (" + Quoted(partial) + ")");
        return;
    }
    switch (what) {
    case Missing::TimedOut:
        Fail(VLNET_FAILURE_TIMEOUT, "no answer within " + std::to_string(seconds) + " s");
        return;
    case Missing::Closed: {
        const Failure ended = ConnectionEnded(error);
        Fail(ended.code, ended.text);
        return;
    }
    case Missing::TooLong:
        Fail(VLNET_FAILURE_NOT_RTSP, std::string(MethodOf(phase)) + " answer without an end");
        return;
    }
}

// EPIPE means that the server had closed before the write. All three cases share one code, since
// no request can follow on this connection, and differ only in their text.
void Conversation::SendFailed(int error) {
    if (error == EPIPE) {
        Fail(VLNET_FAILURE_CLOSED, "connection closed by the server");
    } else if (error == ECONNRESET) {
        Fail(VLNET_FAILURE_CLOSED, "connection reset by the server");
    } else {
        Fail(VLNET_FAILURE_CLOSED,
             std::string(MethodOf(phase)) + " not sent (" + ErrorText(error) + ")");
    }
}

// `first` is only quoted. The phase tells which of the two sockets was being bound, so this must
// be called before the phase changes.
void Conversation::BindFailed(uint16_t first) {
    Fail(VLNET_FAILURE_LOCAL, "no free UDP port from " + std::to_string(first) + " for the " +
                                  (phase == Phase::BindAudio ? "sound" : "video"));
}

// An answer without a geometry leaves the one learned earlier in place.
void Conversation::LearnGeometry(const Answer &answer) {
    if (const std::optional<Geometry> carried = BannerGeometry(answer)) {
        geometry = carried;
        lessons.geometry = carried;
    }
}

// The banner is read whatever the status, so a 401 already tells which kind of server is speaking.
void Conversation::FirstDescribe(const Answer &answer) {
    if (HasMakerBanner(answer)) {
        serverBanner = true;
        lessons.serverBanner = true;
    }
    // Must be set before Described, which only adds to it when the description has a Content-Base.
    foreignServer = IsForeignServer(answer);
    LearnGeometry(answer);
    if (answer.status == 401) {
        Challenged(answer);
    } else if (answer.status == 200) {
        Described(answer);
    } else {
        phase = Phase::Failed;
    }
}

void Conversation::Challenged(const Answer &answer) {
    authRequired = true; // from now on every request carries an Authorization line
    const std::optional<Challenge> challenge = ParseChallenge(answer);
    // A Digest challenge without realm or nonce cannot be answered, so the attempt ends here
    // instead of sending a useless response.
    if (!challenge || (challenge->digest && !challenge->complete)) {
        Fail(VLNET_FAILURE_CREDENTIALS, "credentials asked without a usable challenge (401)");
        return;
    }
    if (challenge->digest) {
        // A fresh Auth also sets the request count back to 0, as a new nonce requires. Digest is
        // taken before Basic when both are offered, and its scheme stays without qop unless "auth"
        // was listed.
        auth = Auth{};
        auth.user = user;
        auth.password = password;
        auth.realm = challenge->realm;
        auth.nonce = challenge->nonce;
        auth.opaque = challenge->opaque;
        if (challenge->qopAuth) {
            auth.scheme = Auth::Scheme::DigestQop;
            auth.cnonce = ClientNonce();
        }
    } else if (challenge->basic) {
        auth = Auth{};
        auth.user = user;
        auth.password = password;
        auth.scheme = Auth::Scheme::Basic;
    } else {
        // Neither known scheme was offered, so the first DESCRIBE is simply tried once more,
        // unchanged.
        repeatFirst = true;
    }
    phase = Phase::DescribeAgain;
}

// Takes tracks, codecs and URLs from the description and chooses the first track to set up. When
// nothing can be played it only sets Failed, and Judge then words that as a description without a
// stream.
void Conversation::Described(const Answer &answer) {
    const Description description = ParseDescription(answer);
    // A Content-Base is a standard server's (RFC 2326 C.1.1); the maker's devices send none. A
    // camera with "trackID=" controls that answers OPTIONS with its Server name but DESCRIBE
    // without one is still a standard server: its size comes from its parameter sets.
    foreignServer = foreignServer || !description.contentBase.empty();
    videoTrack = description.videoTrack;
    audioTrack = description.audioTrack;
    videoCodec = description.videoCodec;
    audioCodec = description.audioCodec;
    codecConfig = CodecConfigOf(description);
    if (StandardServer()) {
        // No banner geometry: the description's frame rate and bandwidth stand in.
        frameRate = description.frameRate;
        // Scaled like the banner's fourth number, so both sources give the same unit: 2048 becomes
        // 2097152.
        bitRate = description.bandwidthKbps * 1024;
    }
    lessons.description = true;
    // The maker's "trackID=" controls; otherwise each track's own control.
    const std::string base = ControlBase(description, uri);
    videoUrl = videoTrack != 0 ? MakerTrackUrl(base, videoTrack)
                               : ResolveControl(description.video.control, base);
    // Track number 0 means that there is no such control. Sound falls back to its own control only
    // if video has no numbered track either and its codec is known; otherwise `audioUrl` stays
    // empty and no sound is set up.
    if (audioTrack != 0) {
        audioUrl = MakerTrackUrl(base, audioTrack);
    } else if (videoTrack == 0 && description.audio.present && description.audioKnown) {
        audioUrl = ResolveControl(description.audio.control, base);
    }
    if (videoCodec == VLNET_VIDEO_NONE) {
        // A stream without video: only its sound is set up, and the session begins there.
        videoUrl.clear();
        phase = audioUrl.empty() ? Phase::Failed
                : Udp()         ? Phase::BindAudio
                                : Phase::SetupAudio;
        return;
    }
    // Over UDP the port comes first, because the SETUP request has to name it.
    phase = Udp() ? Phase::BindVideo : Phase::SetupVideo;
}

void Conversation::VideoSetUp(const Answer &answer) {
    sessionId = ParseSessionId(answer);
    if (foreignServer || NamesSessionTimeout(answer)) {
        // Half the session timeout in milliseconds, so the keep-alive goes out well before the
        // end: a timeout of 60 seconds gives 30000.
        keepAliveMs = static_cast<uint32_t>(ParseSessionTimeout(answer)) * 500;
    }
    if (Udp()) {
        videoServerPort = ParseServerPort(answer);
        phase = Phase::BindAudio; // bound whether or not there is an audio track
    } else {
        phase = audioUrl.empty() ? Phase::Play : Phase::SetupAudio;
    }
}

// Stores the port and goes on to the SETUP that names it. Without a sound track the second port
// leads straight to PLAY. In any other phase the call changes nothing.
void Conversation::Bound(uint16_t port) {
    if (phase == Phase::BindVideo) {
        videoClientPort = port;
        phase = Phase::SetupVideo;
    } else if (phase == Phase::BindAudio) {
        audioClientPort = port;
        phase = audioUrl.empty() ? Phase::Play : Phase::SetupAudio;
    }
}

// Takes a CSeq of its own but leaves `awaited` and `inFlight` alone. While playing, its answer is
// therefore judged stale and does not disturb the phase.
std::string Conversation::KeepAlive() {
    return OptionsRequest(uri, cseq++, sessionId, AuthFor());
}

// Can be called from any phase and gives up a request still in flight: a late answer to that one
// names an older CSeq and is passed over. Since the text is returned here, Next goes on with
// Receive and not with Send.
std::string Conversation::Teardown() {
    phase = Phase::Teardown;
    inFlight = true;
    stale = 0;
    return Request();
}

} // namespace vlnet::rtsp
