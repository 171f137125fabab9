#include "rtsp_conversation.h"

#include "vlnet.h"

#include <utility>

namespace vlnet::rtsp {
namespace {

// Whether the answer may be the one to request `cseq`: it names that CSeq, or none at all.
bool ForRequest(const Answer &answer, int cseq) {
    if (!answer.Has("CSeq")) {
        return true;
    }
    const std::string_view value = answer.Header("CSeq");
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

Conversation::Conversation(std::string presentation, int mediaTransport, std::string userName,
                           std::string userPassword)
    : uri(std::move(presentation)), transport(mediaTransport), user(std::move(userName)),
      password(std::move(userPassword)) {}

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
    stale = 0;
    return {Step::Send, Request()};
}

std::string Conversation::Request() {
    awaited = cseq++;
    switch (phase) {
    case Phase::Describe:
        firstCSeq = awaited;
        firstDescribe = DescribeRequest(uri, awaited, nullptr);
        return firstDescribe;
    case Phase::DescribeAgain:
        if (repeatFirst) {
            awaited = firstCSeq; // the counter still moves on, as for any request sent
            return firstDescribe;
        }
        return DescribeRequest(uri, awaited, &auth);
    case Phase::SetupVideo:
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

Conversation::Verdict Conversation::Take(std::string_view text) {
    const std::optional<Answer> answer = ParseAnswer(text);
    return Judge(answer ? &*answer : nullptr);
}

Conversation::Verdict Conversation::Take(const Answer &answer) {
    return Judge(&answer);
}

Conversation::Verdict Conversation::Judge(const Answer *answer) {
    lessons = {};
    if (!inFlight) {
        return Verdict::Stale;
    }
    if (answer != nullptr && !ForRequest(*answer, awaited)) {
        // An answer to an earlier request (a keep-alive's, or one sent twice) is not this one's.
        if (++stale <= kMaxStale) {
            return Verdict::Stale;
        }
        inFlight = false;
        phase = Phase::Failed;
        return Verdict::Taken;
    }
    inFlight = false;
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
            phase = Phase::Play;
        }
        break;
    case Phase::Play:
        phase = status == 200 ? Phase::Playing : Phase::Failed;
        break;
    case Phase::Teardown:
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
    return Verdict::Taken;
}

void Conversation::LearnGeometry(const Answer &answer) {
    if (const std::optional<Geometry> carried = BannerGeometry(answer)) {
        geometry = carried;
        lessons.geometry = carried;
    }
}

void Conversation::FirstDescribe(const Answer &answer) {
    if (HasMakerBanner(answer)) {
        serverBanner = true;
        lessons.serverBanner = true;
    }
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
    if (!challenge || (challenge->digest && !challenge->complete)) {
        phase = Phase::Failed;
        return;
    }
    if (challenge->digest) {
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
        repeatFirst = true;
    }
    phase = Phase::DescribeAgain;
}

void Conversation::Described(const Answer &answer) {
    const Description description = ParseDescription(answer);
    videoTrack = description.videoTrack;
    audioTrack = description.audioTrack;
    videoCodec = description.videoCodec;
    audioCodec = description.audioCodec;
    if (videoCodec == VLNET_VIDEO_H264) {
        codecConfig =
            ParameterSetsAnnexB(FmtpParameter(description.video.fmtp, "sprop-parameter-sets"));
    } else if (videoCodec == VLNET_VIDEO_MPEG4) {
        codecConfig = HexBytes(FmtpParameter(description.video.fmtp, "config"));
    }
    if (StandardServer()) {
        // No banner geometry: the description's frame rate and bandwidth stand in.
        frameRate = description.frameRate;
        bitRate = description.bandwidthKbps * 1024;
    }
    lessons.description = true;
    // The maker's "trackID=" controls; otherwise each track's own control.
    const std::string base = description.contentBase.empty() ? uri : description.contentBase;
    videoUrl = videoTrack != 0 ? MakerTrackUrl(uri, videoTrack)
                               : ResolveControl(description.video.control, base);
    if (audioTrack != 0) {
        audioUrl = MakerTrackUrl(uri, audioTrack);
    } else if (videoTrack == 0 && description.audio.present && description.audioKnown) {
        audioUrl = ResolveControl(description.audio.control, base);
    }
    phase = Udp() ? Phase::BindVideo : Phase::SetupVideo;
}

void Conversation::VideoSetUp(const Answer &answer) {
    sessionId = ParseSessionId(answer);
    if (foreignServer || NamesSessionTimeout(answer)) {
        keepAliveMs = static_cast<uint32_t>(ParseSessionTimeout(answer)) * 500;
    }
    if (Udp()) {
        videoServerPort = ParseServerPort(answer);
        phase = Phase::BindAudio; // bound whether or not there is an audio track
    } else {
        phase = audioUrl.empty() ? Phase::Play : Phase::SetupAudio;
    }
}

void Conversation::Bound(uint16_t port) {
    if (phase == Phase::BindVideo) {
        videoClientPort = port;
        phase = Phase::SetupVideo;
    } else if (phase == Phase::BindAudio) {
        audioClientPort = port;
        phase = audioUrl.empty() ? Phase::Play : Phase::SetupAudio;
    }
}

std::string Conversation::KeepAlive() {
    return OptionsRequest(uri, cseq++, sessionId, AuthFor());
}

std::string Conversation::Teardown() {
    phase = Phase::Teardown;
    inFlight = true;
    stale = 0;
    return Request();
}

} // namespace vlnet::rtsp
