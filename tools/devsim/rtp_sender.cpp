/*
 * Turns elementary stream files into RTP payloads in two steps: the Split functions cut a file
 * into access units or pictures, and H264Payloads or JpegPayloads cuts one of those into pieces
 * for single packets. The RTP header is written separately, because sequence number, time stamp
 * and marker belong to the sender. No state is kept between calls. Input that can't be used gives
 * an empty result instead of an error, so callers must expect empty lists.
 */
#include "rtp_sender.h"

namespace devsim {

namespace {

// Offset of the next 00 00 01 at or after `from` and the length of its start code (3 or 4 with a
// leading zero); npos when there is none.
size_t FindStartCode(std::string_view s, size_t from, size_t &codeLength) {
    // For 00 00 00 01 nothing matches at i = 0, as the third byte is 0. At i = 1 the three-byte
    // code matches, the byte before it is zero, and the result is offset 0 with length 4.
    for (size_t i = from; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // The test against `from` keeps the search from claiming a zero that lies before its
            // starting point. codeLength is left unchanged when nothing is found.
            const bool four = i > from && s[i - 1] == 0;
            codeLength = four ? 4 : 3;
            return four ? i - 1 : i;
        }
    }
    return std::string_view::npos;
}

// Goes through unsigned char because plain char may be signed, and a byte such as 0xe0 would then
// turn negative and spoil the masks and shifts.
unsigned Byte(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// High byte first, the network order: 1400 is 0x0578 and goes out as 05 78.
void Put16(std::string &out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

} // namespace

std::vector<std::string> SplitH264AccessUnits(std::string_view stream) {
    std::vector<size_t> starts;
    size_t codeLength = 0;
    for (size_t at = FindStartCode(stream, 0, codeLength); at != std::string_view::npos;
         at = FindStartCode(stream, at + codeLength, codeLength)) {
        const size_t nal = at + codeLength;
        // The low five bits of a NAL unit's first byte are its type, and 9 is the access unit
        // delimiter. A stream without delimiters gives no units at all.
        if (nal < stream.size() && (Byte(stream, nal) & 0x1f) == 9) {
            starts.push_back(at);
        }
    }
    std::vector<std::string> units;
    for (size_t i = 0; i < starts.size(); ++i) {
        // A unit runs up to the next delimiter's start code, and the last one to the end of the
        // stream.
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        units.emplace_back(stream.substr(starts[i], end - starts[i]));
    }
    return units;
}

// The views point into accessUnit, so its bytes must outlive the result.
std::vector<std::string_view> SplitNalUnits(std::string_view accessUnit) {
    std::vector<std::string_view> nals;
    size_t codeLength = 0;
    size_t at = FindStartCode(accessUnit, 0, codeLength);
    while (at != std::string_view::npos) {
        const size_t begin = at + codeLength;
        size_t nextLength = 0;
        const size_t next = FindStartCode(accessUnit, begin, nextLength);
        size_t end = next == std::string_view::npos ? accessUnit.size() : next;
        // Trailing zero bytes belong to no NAL unit.
        while (end > begin && accessUnit[end - 1] == 0) {
            --end;
        }
        // Two start codes with nothing but zeros between them give no entry, so every NAL unit
        // returned has at least its header byte.
        if (end > begin) {
            nals.push_back(accessUnit.substr(begin, end - begin));
        }
        at = next;
        codeLength = nextLength;
    }
    return nals;
}

std::vector<std::string> SplitJpegFrames(std::string_view stream) {
    std::vector<size_t> starts;
    // Searching resumes behind the three matched bytes. A picture keeps whatever follows it up to
    // the next match, and JpegPayloads cuts that off.
    for (size_t at = stream.find("\xff\xd8\xff"); at != std::string_view::npos;
         at = stream.find("\xff\xd8\xff", at + 3)) {
        starts.push_back(at);
    }
    std::vector<std::string> frames;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        frames.emplace_back(stream.substr(starts[i], end - starts[i]));
    }
    return frames;
}

// maxPayload must be above 2, since each fragment spends two bytes on its own headers and the loop
// advances by the rest.
std::vector<std::string> H264Payloads(std::string_view accessUnit, size_t maxPayload) {
    std::vector<std::string> payloads;
    for (const std::string_view nal : SplitNalUnits(accessUnit)) {
        if (nal.size() <= maxPayload) {
            payloads.emplace_back(nal);
            continue;
        }
        // The NAL unit's first byte isn't sent as such: its top three bits go into the indicator
        // beside type 28, and its type goes into each fragment header, so copying starts at byte
        // 1. With maxPayload 1400, a 3000-byte unit starting with 0x65 has 2999 bytes to send, as
        // 1398, 1398 and 203. The indicator is 0x7c and the headers are 0x85, 0x05 and 0x45,
        // marking first, middle and last.
        const char indicator = static_cast<char>((Byte(nal, 0) & 0xe0) | 28);
        const unsigned type = Byte(nal, 0) & 0x1f;
        const size_t chunk = maxPayload - 2;
        for (size_t at = 1; at < nal.size(); at += chunk) {
            const size_t length = std::min(chunk, nal.size() - at);
            unsigned header = type;
            header |= at == 1 ? 0x80 : 0;
            header |= at + length == nal.size() ? 0x40 : 0;
            std::string payload{indicator, static_cast<char>(header)};
            payload += nal.substr(at, length);
            payloads.push_back(std::move(payload));
        }
    }
    return payloads;
}

std::vector<std::string> JpegPayloads(std::string_view jpeg, size_t maxPayload) {
    std::string tablesById[4];
    unsigned lumaTable = 0;
    unsigned chromaTable = 0;
    int width = 0;
    int height = 0;
    int type = -1;
    std::string_view scan;
    // Skips the two-byte start marker, then walks from segment to segment until the scan begins. A
    // segment's length counts its own two bytes but not the marker, hence the steps of 2 + length.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && scan.empty()) {
        if (Byte(jpeg, at) != 0xff) {
            return {};
        }
        const unsigned marker = Byte(jpeg, at + 1);
        const size_t length = Byte(jpeg, at + 2) << 8 | Byte(jpeg, at + 3);
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return {};
        }
        const std::string_view body = jpeg.substr(at + 4, length - 2);
        if (marker == 0xdb) {
            // One segment may hold several tables, each an identifier byte followed by 64 values.
            for (size_t t = 0; t + 65 <= body.size(); t += 65) {
                if ((Byte(body, t) >> 4) != 0) {
                    return {}; // 16-bit tables are not carried
                }
                tablesById[Byte(body, t) & 3] = body.substr(t + 1, 64);
            }
        } else if (marker == 0xc0) {
            if (body.size() < 15 || Byte(body, 5) != 3) {
                return {};
            }
            height = static_cast<int>(Byte(body, 1) << 8 | Byte(body, 2));
            width = static_cast<int>(Byte(body, 3) << 8 | Byte(body, 4));
            const unsigned luma = Byte(body, 7);
            // The sampling factors of the first component choose the RTP type: 0x21 gives 0 and
            // 0x22 gives 1. Another layout leaves -1, and the picture is refused below.
            type = luma == 0x21 ? 0 : luma == 0x22 ? 1 : -1;
            lumaTable = Byte(body, 8) & 3;
            chromaTable = Byte(body, 11) & 3;
        } else if (marker == 0xdd || marker == 0xc2) {
            return {}; // restart intervals and progressive pictures have no plain RTP form
        } else if (marker == 0xda) {
            scan = jpeg.substr(at + 2 + length);
        }
        at += 2 + length;
    }
    // Always a luminance and a chrominance table, also when the picture shares one.
    const std::string tables = tablesById[lumaTable] + tablesById[chromaTable];
    // Searches from the back for the end marker, which is dropped along with whatever follows it.
    // The limit of 2040 checked next is 255 * 8, as width and height travel as one byte each in
    // units of 8 pixels: 160x120 is sent as 20 and 15.
    const size_t end = scan.rfind("\xff\xd9");
    if (scan.empty() || end == std::string_view::npos || type < 0 || tables.size() != 128 ||
        width <= 0 || height <= 0 || width > 2040 || height > 2040) {
        return {};
    }
    scan = scan.substr(0, end);
    std::vector<std::string> payloads;
    for (size_t offset = 0; offset < scan.size();) {
        std::string payload;
        payload += '\0';
        payload += static_cast<char>((offset >> 16) & 0xff);
        Put16(payload, static_cast<unsigned>(offset & 0xffff));
        payload += static_cast<char>(type);
        payload += static_cast<char>(255);
        payload += static_cast<char>((width + 7) / 8);
        payload += static_cast<char>((height + 7) / 8);
        if (offset == 0) {
            payload += '\0'; // MBZ
            payload += '\0'; // 8-bit precision
            Put16(payload, static_cast<unsigned>(tables.size()));
            payload += tables;
        }
        // With maxPayload 1400 the first payload holds 8 + 4 + 128 bytes of headers and tables and
        // so 1260 of scan data; later ones hold 1392, giving offsets 0, 1260 and 2652. The
        // fallback of 1 keeps the loop advancing when maxPayload is smaller than the headers.
        const size_t room = maxPayload > payload.size() ? maxPayload - payload.size() : 1;
        const size_t length = std::min(room, scan.size() - offset);
        payload += scan.substr(offset, length);
        offset += length;
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

// out must have room for kRtpHeaderSize bytes. 0x80 is RTP version 2 with no padding, extension or
// contributing sources, and the numbers go out high byte first.
void WriteRtpHeader(uint8_t *out, uint8_t payloadType, bool marker, uint16_t sequence,
                    uint32_t timestamp, uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
}

std::string RtpHeader(uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc) {
    uint8_t bytes[kRtpHeaderSize];
    WriteRtpHeader(bytes, payloadType, marker, sequence, timestamp, ssrc);
    // The length is passed explicitly because the header may contain zero bytes.
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

} // namespace devsim
