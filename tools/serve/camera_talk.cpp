/*
 * Splits talk into a quick decision and its slower carrying out. Claim and Release set the talker
 * and the atomic wanted_; Apply later reads that flag and starts or stops talk on whichever client
 * handle_ returns then. Viewers are compared by address, never dereferenced.
 */
#include "tools/serve/camera_talk.h"

namespace vlnet::serve {

CameraTalk::Answer CameraTalk::Claim(const Viewer *viewer, bool &changed) {
    changed = false;
    if (!offered_) {
        return Answer::Unavailable;
    }
    if (talker_ != nullptr && talker_ != viewer) {
        return Answer::Busy;
    }
    // A repeated claim by the same viewer still answers Talking but leaves changed false.
    changed = talker_ == nullptr;
    talker_ = viewer;
    wanted_ = true;
    return Answer::Talking;
}

bool CameraTalk::Release(const Viewer *viewer) {
    if (viewer == nullptr || talker_ != viewer) {
        return false;
    }
    talker_ = nullptr;
    wanted_ = false;
    return true;
}

bool CameraTalk::Put(const Viewer *viewer, std::span<const int16_t> pcm, uint32_t rate) const {
    if (viewer == nullptr || talker_ != viewer || pcm.size() > INT32_MAX || rate > INT32_MAX) {
        return false;
    }
    return VLNET_ClientPutTalkPcm(handle_(), pcm.data(), static_cast<int32_t>(pcm.size()),
                                  static_cast<int32_t>(rate)) == 1;
}

void CameraTalk::Apply() {
    const std::lock_guard<std::mutex> guard(applyLock_);
    // Read once, so the comparison and the start below use the same client.
    const VLNET_HANDLE client = handle_();
    const bool wanted = wanted_.load() && client != nullptr;
    if (talkingOn_ != nullptr && (!wanted || talkingOn_ != client)) {
        VLNET_ClientStopTalk(talkingOn_); // harmless on a client already stopped
        talkingOn_ = nullptr;
    }
    // A failed start leaves talkingOn_ null, so a later Apply tries again.
    if (wanted && talkingOn_ == nullptr && VLNET_ClientStartHostTalk(client) == 1) {
        talkingOn_ = client;
    }
}

bool CameraTalk::Connected() const {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    return VLNET_GetClientStats(handle_(), &stats) == 1 && stats.talkConnected != 0;
}

} // namespace vlnet::serve
