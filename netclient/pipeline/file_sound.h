// A file client's sound on its way to the host's frame callback. The reader decodes each voice
// record and queues it at the time of the picture recorded just before it; the decode thread,
// just before it hands over a picture, hands over the sound queued up to that picture's time.
// So the sound keeps to the picture, and pause, step, speed and seek reach it as they reach the
// picture: held while paused, dropped while stepping or at another speed, and after a seek
// nothing until the seek's first picture has been read.
//
// Threads: the reader adds and seeks; the decode thread hands over; a recording without
// pictures hands its sound over from the reader at once. `lock` guards the queue and is held
// while the host's callback runs (the reader waits that long at most).
#pragma once

#include "pipeline/frame_tap.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vlnet {

class FileSound {
public:
    explicit FileSound(FrameTap &tap);

    // Reader thread. One decoded voice record, `timeUs` from the recording's start. A queue
    // full of what no picture took (16 s) loses its oldest.
    void Add(const int16_t *samples, size_t count, int64_t timeUs);
    // The reader moved: what is queued belongs to the place left, and nothing is handed over
    // until the decode thread reads the first frame of the new place (SeekArrived).
    void Seeked();

    // Decode thread.
    void SeekArrived();
    enum class Mode { Play, Hold, Drop };
    // Just before the picture at `timeUs`: the sound queued up to it is handed over (Play),
    // kept for the next picture (Hold: paused), or dropped (Drop: stepping, another speed).
    void BeforePicture(int64_t timeUs, Mode mode);

    // A recording without pictures: its sound, paced by the reader, handed over at once.
    void Now(const int16_t *samples, size_t count, int64_t timeUs);

private:
    struct Piece {
        int64_t timeUs;
        size_t count;
    };
    void DropFront(size_t pieces); // lock held

    FrameTap &tap_;
    std::mutex lock_;
    std::vector<Piece> pieces_;    // in file order; guarded by lock_
    std::vector<int16_t> samples_; // the pieces' samples, one after another
    bool awaiting_ = false;        // a seek's first frame is not read yet
};

} // namespace vlnet
