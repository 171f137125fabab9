// The simulator's own RTP packetising of the streams it sends: cutting ffmpeg-made elementary
// stream files into frames and frames into RTP payloads. Written apart from the client library's
// depacketisers so that the two check each other.
// Pure functions without state: called from the simulator's stream threads and from tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

enum class VideoCodec { H264, Mjpeg };
enum class AudioCodec { None, Alaw, Ulaw, G726_32 };

// Access units of an H.264 Annex B stream, each starting at an access unit delimiter's start
// code (bytes before the first delimiter are dropped).
std::vector<std::string> SplitH264AccessUnits(std::string_view stream);
// The NAL units of an access unit, without their start codes.
std::vector<std::string_view> SplitNalUnits(std::string_view accessUnit);
// Pictures of a Motion JPEG stream, each starting at FF D8 FF.
std::vector<std::string> SplitJpegFrames(std::string_view stream);

// RTP payloads for one H.264 access unit: a NAL unit up to maxPayload bytes goes alone, a larger
// one as FU-A fragments.
std::vector<std::string> H264Payloads(std::string_view accessUnit, size_t maxPayload);
// RTP payloads for one baseline JPEG picture (RFC 2435, Q 255 with the tables in the first
// fragment); nothing when the picture cannot be read or has restart markers.
std::vector<std::string> JpegPayloads(std::string_view jpeg, size_t maxPayload);

inline constexpr size_t kRtpHeaderSize = 12;
void WriteRtpHeader(uint8_t *out, uint8_t payloadType, bool marker, uint16_t sequence,
                    uint32_t timestamp, uint32_t ssrc);
std::string RtpHeader(uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc);

} // namespace devsim
