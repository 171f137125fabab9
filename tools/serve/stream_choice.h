// Which of a camera's two streams a viewer is sent: the wall stream (small) while its view of
// the camera is no larger than the wall stream's picture, the main stream once the picture
// would be drawn larger than it is. The switch happens here, on the server, at the next key
// frame of the stream switched to, so that the page's decoder always starts clean; until then
// the stream shown goes on, and the page never goes black. Pure.
//
// A camera without a wall stream has its main one only.
#pragma once

#include <cstdint>
#include <optional>

namespace vlnet::serve {

enum class Stream : uint8_t { Main, Wall };

struct PictureSize {
    int width = 0; // 0: not known yet
    int height = 0;
};

// The stream a view of `view` (the page's pixels) needs, given the wall stream's picture (none
// without a wall stream). A wall stream whose size is not known yet is taken: most views are
// small, and its first frame brings its size.
Stream StreamForView(PictureSize view, const std::optional<PictureSize> &wall);

// Whether a notice of the library's client of `from` is the camera's. The device pushes its
// motion and alarm events to every client's event connection, so with both streams' clients
// open each event comes twice: they are taken from the main stream's client while it is open,
// else from the wall stream's. Everything else (the link, recordings) is the main stream's.
bool TakesNotice(Stream from, bool deviceEvent, bool mainOpen);

// One viewer's stream of one camera.
class StreamSwitch {
public:
    explicit StreamSwitch(Stream wanted) : wanted_(wanted) {}

    void Want(Stream stream) { wanted_ = stream; }
    Stream Wanted() const { return wanted_; }
    // The stream switched to at its last key frame; none before the first.
    std::optional<Stream> Showing() const { return showing_; }
    // Whether the viewer needs `stream`'s client open: it wants it, or is still shown it.
    bool Needs(Stream stream) const { return wanted_ == stream || showing_ == stream; }

    // Whether a frame of `from` goes to the viewer (sound: `video` false, goes with the stream
    // shown; before the first key frame, the wanted stream's). A key frame of the wanted
    // stream switches to it.
    bool Pass(Stream from, bool video, bool key);

private:
    Stream wanted_;
    std::optional<Stream> showing_;
};

} // namespace vlnet::serve
