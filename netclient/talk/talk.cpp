/*
 * Keeps a voice conversation going over one TCP connection at a time. The conversation thread
 * hangs up what is left, connects, starts the workers and sleeps on wake_ until a stop or a
 * worker's failure. The workers hold pointers to the conversation's failure flag, event and
 * counters, so they are joined before any of these go. Ending relies on order: the socket is shut
 * down to free blocked calls, the workers are joined, and only then is the link closed.
 */
#include "talk.h"

#include "net/mctp.h"
#include "platform/error_log.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using vlnet::LogError;

namespace {

constexpr vlnet::ExchangeTimes kTalkTimes{3000, 10000, 10000};
constexpr uint32_t kRetryMs = 10000;
constexpr size_t kReplyMax = 1024;

} // namespace

// ---- Uplink ----

void CSendThread::Stop() {
    // The request is seen only between calls, so a worker blocked on the socket needs it shut down
    // first, as Hangup does.
    RequestStop();
    Join();
}

void CSendThread::Thread() {
    ThreadStarted();
    VoiceEncoder encoder;
    if (!encoder.Reset(line_.codec.voiceCodec)) {
        return; // nothing to send with; the conversation stays as it is
    }
    int16_t pcm[vlnet::kTalkFrameSamples];
    // The source's opening frames are taken and thrown away before anything is sent.
    for (int i = 0; i < voice->OpeningFrames(); ++i) {
        voice->NextFrame(pcm);
    }
    std::vector<uint8_t> frame(1024);
    std::vector<uint8_t> packet(vlnet::kUplinkHeaderSize + 1024);
    while (!StopRequested()) {
        // No frame came in time; going round again checks for a stop.
        if (!voice->NextFrame(pcm)) {
            continue;
        }
        const int coded = encoder.Encode(pcm, static_cast<int>(vlnet::kTalkFrameSamples),
                                         frame.data(), static_cast<int>(frame.size()));
        if (coded <= 0) {
            continue;
        }
        const size_t length = vlnet::BuildUplinkPacket(
            {frame.data(), static_cast<size_t>(coded)}, vlnet::GetTickCountMs(), packet.data());
        if (length == 0) {
            continue;
        }
        // A partial send counts as a broken connection too, since the device could no longer tell
        // where the next packet starts.
        if (vlnet::SendBytes(line_.sock, packet.data(), length) != static_cast<ssize_t>(length)) {
            // The flag is stored before the event is set, so the conversation thread finds it when
            // it wakes. The worker only reports; Hangup does the cleaning up.
            line_.failed->store(1);
            line_.wake->Set();
            return;
        }
        line_.packetsSent->fetch_add(1);
    }
}

// ---- Downlink ----

void CRecvThread::Stop() {
    RequestStop();
    Join();
}

void CRecvThread::Thread() {
    ThreadStarted();
    VoiceDecoder decoder;
    if (!decoder.Reset(line_.codec.voiceCodec)) {
        return; // silently: the conversation stays as it is
    }
    vlnet::DownlinkFramer framer;
    std::vector<int16_t> pcm(2 * vlnet::DownlinkFramer::kMaxFrame); // G.726-32: two samples a byte
    // Voice from the reply goes through the framer ahead of any socket read, so a frame split
    // between the reply and the next receive is joined again.
    bool early = !earlyVoice.empty();
    while (!StopRequested()) {
        ssize_t got = 0;
        if (early) {
            // At most the reply's receive: always less than an empty framer's room.
            got = static_cast<ssize_t>(std::min(earlyVoice.size(), framer.Room()));
            std::memcpy(framer.Tail(), earlyVoice.data(), static_cast<size_t>(got));
            early = false;
        } else {
            got = vlnet::ReceiveBytes(line_.sock, framer.Tail(), framer.Room());
        }
        if (got <= 0) {
            // Closed, broken, or 10 s of silence from a device that said it talks.
            if (!StopRequested()) {
                line_.failed->store(1);
                line_.wake->Set();
            }
            return;
        }
        framer.Received(static_cast<size_t>(got));
        // One receive may hold several frames or only part of one; an empty result means that more
        // bytes are needed.
        for (auto frame = framer.Next(); !frame.empty(); frame = framer.Next()) {
            const int samples =
                decoder.Decode(frame.data(), pcm.data(), static_cast<int>(pcm.size()));
            if (samples > 0) {
                playback.Play(pcm.data(), static_cast<size_t>(samples));
            }
            // Counts frames received, including those that decode to no samples.
            line_.framesReceived->fetch_add(1);
            if (StopRequested()) {
                return;
            }
        }
    }
}

// ---- The conversation ----

CTalk2VS::CTalk2VS(vlnet::DeviceAddress device, const vlnet::StreamDescription *stream,
                   std::shared_ptr<vlnet::HostVoiceQueue> hostVoice)
    : device_(std::move(device)), stream_(stream), hostVoice_(std::move(hostVoice)) {}

// Joins the conversation thread while the members it uses still exist.
CTalk2VS::~CTalk2VS() { Stop(); }

// Clears what an earlier run may have left before the thread can look at it. The packet, frame and
// connection counts are not reset.
int32_t CTalk2VS::Start() {
    deviceTalks_ = false;
    workerFailed_ = 0;
    wake_.Reset();
    return StartThread() ? 1 : 0;
}

void CTalk2VS::Stop() {
    {
        const std::lock_guard<std::mutex> guard(socketLock_);
        // The request is made under the same lock in which Connect checks it and publishes the
        // socket. Either Connect sees the request and gives up, or the socket is visible here and
        // gets shut down.
        RequestStop();
        if (liveSocket_ >= 0) {
            vlnet::ShutdownSocket(liveSocket_); // every blocked send and receive returns now
        }
    }
    // Ends the retry wait or the wait during a conversation. socketLock_ is already released,
    // because the thread being joined takes it in Hangup.
    wake_.Set();
    Join();
}

// Runs on the conversation thread. On failure Hangup has closed the link and cleared liveSocket_,
// so the caller only has to wait and try again.
bool CTalk2VS::Connect(vlnet::TalkCodec codec) {
    const std::string request = vlnet::TalkMessage(device_.channel, codec.requestValue);
    std::string reply;
    const auto reachable = [this](vlnet::TcpLink &link) {
        link.SetNoDelay(); // small voice packets leave at once
        link.SetSendBuffer();
        link.SetRecvBuffer();
        const std::lock_guard<std::mutex> guard(socketLock_);
        // A stop that came before the socket was published could not shut it down, so the attempt
        // is given up here.
        if (StopRequested()) {
            return false;
        }
        liveSocket_ = link.sock;
        return true;
    };
    const bool exchanged = vlnet::ExchangeOnce(link_, device_.host.c_str(), device_.port,
                                               kTalkTimes, request, kReplyMax, reply,
                                               reachable) == vlnet::ExchangeStatus::Ok;
    // Voice frames that came in the reply's receive are the device's first words: they are
    // kept for the receive thread instead of being judged as part of the reply.
    const vlnet::TalkReplyParts parts = vlnet::SplitTalkReply(reply);
    const auto accepted =
        exchanged ? vlnet::ParseTalkReply(std::string(parts.reply).c_str()) : std::nullopt;
    if (!accepted || accepted->b != 1) {
        Hangup();
        return false;
    }
    deviceTalks_ = accepted->a != 0;
    // Replaces whatever an earlier connection left unused, so old voice never reaches a new
    // receive thread.
    earlyVoice_.assign(parts.voice.begin(), parts.voice.end());
    return true;
}

// Also called with nothing open, so each part is checked first. The descriptor is forgotten under
// the lock before the link closes; otherwise a concurrent Stop could shut down an unrelated socket
// that had been given the same number.
void CTalk2VS::Hangup() {
    {
        const std::lock_guard<std::mutex> guard(socketLock_);
        if (liveSocket_ >= 0) {
            vlnet::ShutdownSocket(liveSocket_);
        }
    }
    if (recv_) {
        recv_->Stop();
        // Closed only after the join, because the worker plays into it.
        recv_->playback.Close();
        recv_.reset();
    }
    if (send_) {
        send_->Stop();
        send_->voice->Close();
        send_.reset();
    }
    connected_ = false;
    {
        const std::lock_guard<std::mutex> guard(socketLock_);
        liveSocket_ = -1;
    }
    link_.Close(); // no thread uses it any more
}

void CTalk2VS::Thread() {
    ThreadStarted();
    while (!StopRequested()) {
        Hangup();
        // Read anew for each attempt, so a changed banner takes effect at the next connection.
        const vlnet::TalkCodec codec =
            vlnet::TalkCodecFor(stream_ != nullptr && vlnet::Load(stream_->serverBanner) == 1);
        if (!Connect(codec)) {
            // Again in 10 s; a stop wakes the wait (it is checked after the reset, so a stop
            // between the two is not missed).
            wake_.Reset();
            if (!StopRequested()) {
                wake_.Wait(kRetryMs);
            }
            continue;
        }
        connections_.fetch_add(1);
        connected_ = true;
        // Cleared before the workers exist, so no failure of theirs can be wiped out.
        workerFailed_ = 0;
        wake_.Reset();
        // The reset may have erased a stop's signal; the request itself is still set and is caught
        // here.
        if (StopRequested()) {
            break;
        }
        const vlnet::TalkLine line{link_.sock,    codec,         &workerFailed_, &wake_,
                                   &packetsSent_, &framesReceived_};
        if (deviceTalks_) {
            recv_ = std::make_unique<CRecvThread>(line);
            // Must come before StartThread, since the worker reads it without a lock.
            recv_->earlyVoice = std::move(earlyVoice_);
            if (!recv_->playback.Open()) {
                LogError("recvthread run failed!error:%d\n", errno);
                // Leaves the outer loop: a sound device or worker that cannot be started ends the
                // conversation thread, while a failed connection is retried.
                break;
            }
            if (!recv_->StartThread()) {
                LogError("Start failed! error:%d\n", errno);
                recv_->playback.Close();
                LogError("recvthread run failed!error:%d\n", errno);
                break;
            }
        }
        send_ = std::make_unique<CSendThread>(line, vlnet::CreateTalkVoice(hostVoice_));
        if (!send_->voice->Open()) {
            LogError("WaveIn Start failed! error:%d\n", errno);
            LogError(" CSendThread Run failed!error:%d\n", errno);
            break;
        }
        if (!send_->StartThread()) {
            LogError("Start failed! error:%d\n", errno);
            send_->voice->Close();
            LogError(" CSendThread Run failed!error:%d\n", errno);
            break;
        }
        // Until a stop, or a worker whose connection broke: then a new connection.
        while (!StopRequested() && workerFailed_ == 0) {
            // After a worker's failure the outer loop reconnects at once; the 10 s wait follows
            // only a failed attempt.
            wake_.Wait(vlnet::kWaitForever);
        }
    }
    // After a break the receive thread may still be running, so the connection is taken down here
    // as well.
    Hangup();
}
