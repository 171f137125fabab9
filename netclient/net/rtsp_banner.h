// Who answers: the maker's server banner in the Server header, with the stream geometry it
// carries, and whether the server is another one (whose standard forms the conversation then
// reads and writes). Pure; any thread.
#pragma once

#include "net/rtsp_answer.h"

#include <cstdint>
#include <optional>

namespace vlnet::rtsp {

struct Geometry {
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    uint32_t bitRate; // the banner's fourth number times 1024
};
// The answer has a Server header, and it does not name one of the maker's.
bool IsForeignServer(const Answer &answer);

// The maker's server banner in the Server header: whether it is there, and the geometry it
// carries.
bool HasMakerBanner(const Answer &answer);
std::optional<Geometry> BannerGeometry(const Answer &answer);

} // namespace vlnet::rtsp
