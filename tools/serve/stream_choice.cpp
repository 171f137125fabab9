#include "tools/serve/stream_choice.h"

namespace vlnet::serve {

Stream StreamForView(PictureSize view, const std::optional<PictureSize> &wall) {
    if (!wall) {
        return Stream::Main;
    }
    if (wall->width <= 0 || wall->height <= 0) {
        return Stream::Wall;
    }
    // The picture is drawn as large as fits the view: larger than itself only when the view
    // exceeds it both ways.
    return view.width > wall->width && view.height > wall->height ? Stream::Main : Stream::Wall;
}

bool TakesNotice(Stream from, bool deviceEvent, bool mainOpen) {
    return from == Stream::Main || (deviceEvent && !mainOpen);
}

bool StreamSwitch::Pass(Stream from, bool video, bool key) {
    if (from == wanted_ && showing_ != wanted_ && video && key) {
        showing_ = wanted_;
        return true;
    }
    // Before any key frame, what the wanted stream sends: the page waits for its key frame
    // itself, and a stream of sound alone has none.
    return showing_ ? *showing_ == from : from == wanted_;
}

} // namespace vlnet::serve
