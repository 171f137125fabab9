// The session description (SDP) of a DESCRIBE answer: the maker's fixed texts (their
// "trackID=" controls and rtpmap lines) and, for standard servers, the first video and audio
// media sections with their encodings, fmtp parameters, controls, frame rate and bandwidth; and
// what the decoder needs from it (parameter sets, MPEG-4 configuration). Pure; any thread.
#pragma once

#include "net/rtsp_answer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet::rtsp {

// One media section of a description, as a standard server writes it.
struct MediaSection {
    bool present = false;
    int payloadType = -1;
    std::string encoding; // of the section's first payload type, upper case ("H264", "PCMU")
    std::string fmtp;     // the parameters of its "a=fmtp:" line
    std::string control;  // its "a=control:" value
};

struct Description {
    char videoTrack = 0; // the character after the first "trackID=", 0 when absent
    char audioTrack = 0; // after the second
    // 96 unless the description says otherwise; for a standard server VLNET_VIDEO_NONE when it
    // has no video section, VLNET_VIDEO_UNKNOWN for an encoding the library does not know.
    uint8_t videoCodec = 96;
    uint8_t audioCodec = 2;
    // Read for servers without the maker's conventions.
    MediaSection video;          // the first video section
    MediaSection audio;          // the first audio section
    bool audioKnown = false;     // the audio section's codec is one the library decodes
    uint32_t frameRate = 0;      // the video section's "a=framerate:", 0 when absent
    uint32_t bandwidthKbps = 0;  // the video section's "b=AS:", 0 when absent
    std::string contentBase;     // the Content-Base header, empty when absent
    std::string contentLocation; // the Content-Location header, empty when absent
};
// The tracks, codecs and sections are read from the body.
Description ParseDescription(const Answer &answer);

// What the description carries for the video decoder: H.264 parameter sets, H.265 VPS, SPS and
// PPS (each as Annex B), or the MPEG-4 configuration; empty for other codecs or none given.
std::vector<uint8_t> CodecConfigOf(const Description &description);
// One parameter of an "a=fmtp:" line ("sprop-parameter-sets", "config"); empty when absent.
std::string FmtpParameter(std::string_view fmtp, std::string_view name);
// "sprop-parameter-sets" as Annex B: each set after a 4-byte start code; sets that are not
// valid base64 are left out.
std::vector<uint8_t> ParameterSetsAnnexB(std::string_view sprop);
// A hexadecimal "config=" value as bytes; empty when it is not hexadecimal.
std::vector<uint8_t> HexBytes(std::string_view hex);

} // namespace vlnet::rtsp
