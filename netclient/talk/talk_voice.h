// Where a conversation's voice comes from: 20 ms frames of 8 kHz PCM for its send thread. Two
// backends: the capture device (TalkCapture, talk_audio.h) and the host's own PCM (HostVoice,
// host_voice.h); CreateTalkVoice chooses.
//
// Threads: Open and Close on the conversation's thread, once a connection is made and after
// it ended; NextFrame on the send thread in between.
#pragma once

#include <cstdint>
#include <memory>

namespace vlnet {

class HostVoiceQueue;

class TalkVoice {
public:
    virtual ~TalkVoice() = default;
    // False (with its log line) when the voice cannot be had.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // The next frame of 160 samples; false when none is due within about 10 ms.
    virtual bool NextFrame(int16_t *pcm) = 0;
    // Frames at the start that are no voice and go unsent.
    virtual int OpeningFrames() const { return 0; }
};

// The host's queue when it gives one, else the capture device.
std::unique_ptr<TalkVoice> CreateTalkVoice(const std::shared_ptr<HostVoiceQueue> &host);

} // namespace vlnet
