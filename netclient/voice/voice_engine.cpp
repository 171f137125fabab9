/*
 * Encodes and decodes single voice frames, each a header with a tag and a little-endian count of
 * 16-bit words followed by the payload, using spandsp's G.711 and G.726 coders. A reset hangs a
 * VoiceCoder on the caller's HiVoiceState for one codec and one direction; the frame functions
 * fetch it from there, and Release deletes it. Sizes are worked out from the bits per code before
 * a coder writes anything. The coder's prediction state for G.726 lives on from frame to frame,
 * while the bit packing starts afresh in each. VoiceDecoder and VoiceEncoder wrap these functions
 * around a state of their own.
 */
#include "voice_engine.h"

#include <spandsp.h>

#include <algorithm>
#include <cstddef>
#include <new>

namespace {

// The largest word count that fits the header's two length bytes.
constexpr int kMaxWords = 0xFFFF;
constexpr int kChunk = 256; // G.726 codes unpacked or packed at a time, on the stack

// Owns one spandsp coder: g711 or g726 is set, the other stays null, and the frame functions
// choose by testing g711. Copying is forbidden because two owners would free the same coder twice.
struct VoiceCoder {
    int codec = 0;
    bool encoder = false;
    int bits = 0; // bits per code: 8 for G.711, 2 to 5 for G.726
    g711_state_t *g711 = nullptr;
    g726_state_t *g726 = nullptr;

    VoiceCoder() = default;
    VoiceCoder(const VoiceCoder &) = delete;
    VoiceCoder &operator=(const VoiceCoder &) = delete;
    ~VoiceCoder() {
        if (g711 != nullptr) {
            g711_free(g711);
        }
        if (g726 != nullptr) {
            g726_free(g726);
        }
    }
};

// Bits per code of a codec, 0 when unknown.
int CodeBits(int codec) {
    switch (codec) {
    case HI_VOICE_G711A:
    case HI_VOICE_G711U:
        return 8;
    case HI_VOICE_G726_16K:
        return 2;
    case HI_VOICE_G726_24K:
        return 3;
    case HI_VOICE_G726_32K:
        return 4;
    case HI_VOICE_G726_40K:
        return 5;
    default:
        return 0;
    }
}

// Returns 0 on success, 1 on failure. The old coder goes first, so after a failed reset the state
// has none and later frame calls are refused. Since impl is deleted here, it must be null or come
// from an earlier reset.
int Reset(HiVoiceState *state, int codec, bool encoder) {
    if (state == nullptr) {
        return 1;
    }
    HI_VOICE_Release(state);
    const int bits = CodeBits(codec);
    if (bits == 0) {
        return 1;
    }
    auto *coder = new (std::nothrow) VoiceCoder;
    if (coder == nullptr) {
        return 1;
    }
    coder->codec = codec;
    coder->encoder = encoder;
    coder->bits = bits;
    if (bits == 8) {
        coder->g711 = g711_init(nullptr, codec == HI_VOICE_G711A ? G711_ALAW : G711_ULAW);
    } else {
        // Unpacked codes, one per byte: the packing is done here so that every frame stands
        // alone (spandsp's own packing carries leftover bits from one call into the next).
        coder->g726 = g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    }
    if (coder->g711 == nullptr && coder->g726 == nullptr) {
        delete coder;
        return 1;
    }
    state->impl = coder;
    state->codec = static_cast<uint32_t>(codec);
    return 0;
}

// Gives null for a state that was never reset or was reset for the other direction, so an
// encoder's state cannot be used to decode.
VoiceCoder *CoderFor(HiVoiceState *state, bool encoder) {
    if (state == nullptr || state->impl == nullptr) {
        return nullptr;
    }
    auto *coder = static_cast<VoiceCoder *>(state->impl);
    return coder->encoder == encoder ? coder : nullptr;
}

// Payload bytes for count codes of the given width, padded to whole 16-bit words.
int64_t PayloadBytes(int bits, int64_t count) {
    // For 161 samples at 4 bits, 644 bits round up to 81 bytes, and then to 82 to fill whole
    // words.
    const int64_t bytes = (count * bits + 7) / 8;
    return (bytes + 1) & ~int64_t{1};
}

// Unpacks codes from the low bits up: at 4 bits the byte B3 gives 3, then B. At 3 bits a byte
// gives two codes and its last two bits wait in the reservoir for the next byte. The caller has
// already checked that pcm has room.
int DecodeG726(g726_state_t *g726, int bits, const uint8_t *payload, int bytes, int16_t *pcm) {
    uint8_t codes[kChunk];
    int pending = 0;
    int produced = 0;
    uint32_t reservoir = 0;
    int reservoirBits = 0;
    const uint32_t mask = (1U << bits) - 1U;
    for (int i = 0; i < bytes; ++i) {
        reservoir |= static_cast<uint32_t>(payload[i]) << reservoirBits;
        reservoirBits += 8;
        while (reservoirBits >= bits) {
            codes[pending++] = static_cast<uint8_t>(reservoir & mask);
            reservoir >>= bits;
            reservoirBits -= bits;
            if (pending == kChunk) {
                produced += g726_decode(g726, pcm + produced, codes, pending);
                pending = 0;
            }
        }
    }
    // Bits left over (fewer than one code) are the frame's padding.
    if (pending > 0) {
        produced += g726_decode(g726, pcm + produced, codes, pending);
    }
    return produced;
}

// The reverse of DecodeG726: each code enters above the bits still waiting, and full bytes leave
// from the bottom. Returns the bytes written, before any padding to a whole word.
int EncodeG726(g726_state_t *g726, int bits, const int16_t *pcm, int count, uint8_t *payload) {
    uint8_t codes[kChunk];
    int written = 0;
    uint32_t reservoir = 0;
    int reservoirBits = 0;
    for (int done = 0; done < count;) {
        const int n = std::min(kChunk, count - done);
        const int got = g726_encode(g726, codes, pcm + done, n);
        for (int i = 0; i < got; ++i) {
            reservoir |= static_cast<uint32_t>(codes[i]) << reservoirBits;
            reservoirBits += bits;
            while (reservoirBits >= 8) {
                payload[written++] = static_cast<uint8_t>(reservoir & 0xFFU);
                reservoir >>= 8;
                reservoirBits -= 8;
            }
        }
        done += n;
    }
    // The last byte may be partly filled; its unused high bits are 0.
    if (reservoirBits > 0) {
        payload[written++] = static_cast<uint8_t>(reservoir & 0xFFU);
    }
    return written;
}

} // namespace

int HI_VOICE_DecodedSamples(int codec, int words) {
    const int bits = CodeBits(codec);
    if (bits == 0 || words < 0 || words > kMaxWords) {
        return -1;
    }
    // Counts every code that fits, padding included: 161 samples of G.711 are sent as 81 words and
    // come back as 162.
    return static_cast<int>((int64_t{words} * 16) / bits);
}

int HI_VOICE_EncodedFrameBytes(int codec, int sampleCount) {
    const int bits = CodeBits(codec);
    if (bits == 0 || sampleCount < 0) {
        return -1;
    }
    const int64_t payload = PayloadBytes(bits, sampleCount);
    // Beyond this the word count would no longer fit the header, so the caller has to send fewer
    // samples per frame.
    if (payload / 2 > kMaxWords) {
        return -1;
    }
    return static_cast<int>(payload) + kHiVoiceHeaderBytes;
}

int HI_VOICE_DecReset(HiVoiceState *state, int codec) {
    return Reset(state, codec, false);
}

int HI_VOICE_EncReset(HiVoiceState *state, int codec) {
    return Reset(state, codec, true);
}

void HI_VOICE_Release(HiVoiceState *state) {
    if (state == nullptr) {
        return;
    }
    delete static_cast<VoiceCoder *>(state->impl);
    state->impl = nullptr;
    state->codec = 0;
}

// Returns 0 on success, 1 on refusal. The frame's size is known only from its own header, so the
// caller must hold the whole frame in memory, as DownlinkFramer ensures.
int HI_VOICE_DecodeFrame(HiVoiceState *state, const uint8_t *frame, int16_t *pcm, int *samples,
                         int pcmCapacity) {
    if (samples != nullptr) {
        *samples = 0;
    }
    VoiceCoder *coder = CoderFor(state, false);
    if (coder == nullptr || frame == nullptr || pcm == nullptr || samples == nullptr ||
        pcmCapacity < 0) {
        return 1;
    }
    // Both tag bytes must match here, which is stricter than PassesVoiceHeaderTest: a frame with
    // only one of them right gets through the framer but is not decoded.
    if (frame[0] != (kHiVoiceFrameTag & 0xFF) || frame[1] != (kHiVoiceFrameTag >> 8)) {
        return 1;
    }
    const int words = frame[2] | (frame[3] << 8);
    const int expected = HI_VOICE_DecodedSamples(coder->codec, words);
    // Checked before decoding, because the coders are not told how much room pcm has.
    if (expected < 0 || expected > pcmCapacity) {
        return 1;
    }
    const uint8_t *payload = frame + kHiVoiceHeaderBytes;
    const int bytes = words * 2;
    int produced = 0;
    if (coder->g711 != nullptr) {
        produced = g711_decode(coder->g711, pcm, payload, bytes);
    } else {
        produced = DecodeG726(coder->g726, coder->bits, payload, bytes, pcm);
    }
    if (produced != expected) {
        return 1; // cannot happen with spandsp's coders; never report more than was promised
    }
    *samples = produced;
    return 0;
}

int HI_VOICE_DecodeFrame(HiVoiceState *state, const uint8_t *frame, int16_t *pcm, int *samples) {
    // 8 samples a word is the most a codec here yields (2 bits a code), so this capacity refuses
    // no frame; pcm must have room for whatever the header announces.
    return HI_VOICE_DecodeFrame(state, frame, pcm, samples, 8 * kMaxWords);
}

int HI_VOICE_EncodeFrame(HiVoiceState *state, const int16_t *pcm, uint8_t *frame, int sampleCount) {
    VoiceCoder *coder = CoderFor(state, true);
    if (coder == nullptr || frame == nullptr || (pcm == nullptr && sampleCount != 0)) {
        return 1;
    }
    const int frameBytes = HI_VOICE_EncodedFrameBytes(coder->codec, sampleCount);
    if (frameBytes < 0) {
        return 1;
    }
    const int payloadBytes = frameBytes - kHiVoiceHeaderBytes;
    uint8_t *payload = frame + kHiVoiceHeaderBytes;
    int written = 0;
    if (coder->g711 != nullptr) {
        // pcm may be null when there are no samples, so the coder is not called then.
        written = sampleCount > 0 ? g711_encode(coder->g711, payload, pcm, sampleCount) : 0;
        if (written < payloadBytes) {
            const int16_t silence = 0;
            // An odd sample count leaves one byte to fill. It gets a coded silent sample, since a
            // plain 0 byte is a loud value in G.711 µ-law.
            written += g711_encode(coder->g711, payload + written, &silence, 1);
        }
    } else {
        written = EncodeG726(coder->g726, coder->bits, pcm, sampleCount, payload);
        while (written < payloadBytes) {
            payload[written++] = 0;
        }
    }
    if (written != payloadBytes) {
        return 1;
    }
    const int words = payloadBytes / 2;
    // The header is written last, once the payload is known to have the length it announces.
    frame[0] = kHiVoiceFrameTag & 0xFF;
    frame[1] = kHiVoiceFrameTag >> 8;
    frame[2] = static_cast<uint8_t>(words & 0xFF);
    frame[3] = static_cast<uint8_t>(words >> 8);
    return 0;
}

bool VoiceDecoder::Reset(int codec) {
    return HI_VOICE_DecReset(&state_, codec) == 0;
}

// Returns the sample count, or -1 when the frame is refused; a frame of 0 words gives 0.
int VoiceDecoder::Decode(const uint8_t *frame, int16_t *pcm, int capacity) {
    int samples = 0;
    if (HI_VOICE_DecodeFrame(&state_, frame, pcm, &samples, capacity) != 0) {
        return -1;
    }
    return samples;
}

bool VoiceEncoder::Reset(int codec) {
    return HI_VOICE_EncReset(&state_, codec) == 0;
}

int VoiceEncoder::Encode(const int16_t *pcm, int sampleCount, uint8_t *frame, int capacity) {
    // The full size, header included, is compared with the capacity before anything is written.
    // For 160 samples of G.726 at 32 kbit/s it is 80 payload bytes plus the header.
    const int bytes = HI_VOICE_EncodedFrameBytes(Codec(), sampleCount);
    if (bytes < 0 || frame == nullptr || bytes > capacity) {
        return -1;
    }
    if (HI_VOICE_EncodeFrame(&state_, pcm, frame, sampleCount) != 0) {
        return -1;
    }
    return bytes;
}
