// CAVSound: the client's audio player, over an AudioOutput (ALSA) in place of the wave device.
//
// Its thread plays 16-bit mono PCM at 8000 samples per second from the client's audio conduit.
// The output (media/audio_device.h: $VLNET_AUDIO_DEVICE, "default" when unset or empty) is set
// up with periods of 400 frames (800 bytes, 50 ms) and a ring of 16 periods (800 ms): the
// device's ring stands for the 16 queued wave buffers.
//
// Thread:
//   - opens the device (non-blocking). When it cannot be opened or set up: soundClosed = 1,
//     the audio conduit is cleared, and the thread ends; nothing is logged.
//   - loop: fills the 800-byte buffer with Read(data, 800, &remaining, 60) until a read
//     delivers 800 bytes or a stop is requested (never a partial buffer, never inserted
//     silence), then writes it to the device. A full device is waited on in slices of 20 ms,
//     checking for a stop between slices; an underrun (the sources stopped writing, the device
//     ran dry) is recovered and playback resumes with the next 800 bytes. A device error that
//     cannot be recovered ends playback like a stop.
//   - end: the queued audio is dropped (as waveOutReset returns every queued buffer), the
//     device is closed, soundClosed = 1 and the audio conduit is cleared.
//
// Stop requests the stop and joins: the 60 ms reads and the 20 ms waits notice the flag, so
// the thread ends within about one period. Abort is not called on the conduit (client teardown
// aborts it itself). The flag is the only way a stop reaches the thread, so there is no message
// that could fail to be posted. Nothing is ever killed; the destructor stops and joins.
//
// Calling order (client assembly): construct, Bind, AllocateBuffers, StartThread before the source;
// on client stop: Stop, then FreeBuffers. A thread started without buffers or without a bound
// conduit ends at once as if the device could not be opened.
#pragma once

#include "platform/jthread.h"
#include "pipeline/client_parts.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CBufferConduit;

class CAVSound : public vlnet::JThread {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr int kPeriodFrames = 400;                // 50 ms
    static constexpr int kPeriodBytes = kPeriodFrames * 2;   // 800
    static constexpr int kPeriods = 16;                      // 800 ms queued at most
    // Stop wakes the read, so the wait only bounds an idle player's wake-ups.
    static constexpr int kReadTimeoutMs = 1000;

    CAVSound() = default;
    ~CAVSound() override;

    // Both not owned; they must outlive the thread.
    void Bind(vlnet::AudioControl *audio, CBufferConduit *audioConduit);
    // 1 on success, 0 when the buffer cannot be allocated. A new start clears the stop token.
    int AllocateBuffers();
    // Always 0: ends the thread and waits for it. Harmless without a thread and when repeated.
    int Stop();
    // Frees the buffer; a thread still running is stopped first (the calling order stops it
    // before, so this only guards against misuse). AllocateBuffers makes the player usable again.
    void FreeBuffers();

protected:
    void Thread() override;

private:
    // Fills buffer_ with 800 bytes; false when a stop was requested first.
    bool Fill();
    // Ends the thread's work: soundClosed = 1, conduit cleared.
    void Closed();

    vlnet::AudioControl *audio_ = nullptr;
    CBufferConduit *audioConduit_ = nullptr;
    std::unique_ptr<int16_t[]> buffer_; // one period; the device's ring holds the queue
};
