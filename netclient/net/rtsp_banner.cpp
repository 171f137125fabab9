#include "rtsp_banner.h"

namespace vlnet::rtsp {
namespace {

// The Server header of the maker's devices starts so.
constexpr std::string_view kBanner = "Velmarosket Rtsp Server ";
constexpr std::string_view kBannerV200 = "Velmarosket Rtsp Server V200R001";

// "%d*%d*%d*%d\r\n" at the start of the text: the four numbers, or nothing.
std::optional<Geometry> StarNumbers(std::string_view text) {
    uint32_t values[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t digits = 0;
        uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 0x7FFFFFFF) {
            return std::nullopt;
        }
        values[i] = static_cast<uint32_t>(value);
        if (i < 3) {
            if (at >= text.size() || text[at] != '*') {
                return std::nullopt;
            }
            ++at;
        }
    }
    return Geometry{values[0], values[1], values[2], values[3] * 1024};
}

} // namespace

bool IsForeignServer(const Answer &answer) {
    return answer.Has("Server") &&
           answer.Header("Server").find("Velmarosket") == std::string_view::npos;
}

bool HasMakerBanner(const Answer &answer) {
    return answer.Header("Server").starts_with(kBannerV200);
}

std::optional<Geometry> BannerGeometry(const Answer &answer) {
    const std::string_view server = answer.Header("Server");
    // The V200 banner carries its geometry after one more character; any other version of the
    // banner right after its name.
    if (server.starts_with(kBannerV200) && server.size() > kBannerV200.size()) {
        if (auto geometry = StarNumbers(server.substr(kBannerV200.size() + 1))) {
            return geometry;
        }
    }
    if (server.starts_with(kBanner)) {
        return StarNumbers(server.substr(kBanner.size()));
    }
    return std::nullopt;
}

} // namespace vlnet::rtsp
