// The voice engine: the HI_VOICE_* calls of the platform voice engine library,
// implemented over spandsp. G.711 A-law and µ-law, G.726 at 16/24/32/40 kbit/s.
//
// Voice frame (16-bit fields little-endian):
//   offset 0: 0x0100 (bytes 0x00, 0x01)
//   offset 2: n, the payload length in 16-bit words
//   offset 4: 2 × n coded bytes
// G.711 carries one byte per sample. G.726 packs its 2- to 5-bit codes in the RTP order of
// RFC 3551 section 4.5.4 (the first code in the least significant bits of the first byte; the
// order of spandsp's G726_PACKING_RIGHT and of ffmpeg's "g726le"). Every frame stands alone:
// the encoder pads the last byte (and the last word) with zero bits, and the decoder ignores
// bits left over after the last whole code, so a frame never carries bits into the next one.
//
// PCM on both sides: 16-bit signed samples, mono, 8000 samples per second.
//
// State: a HiVoiceState must start zeroed (`HiVoiceState state{};`). A reset allocates the
// coder and records it in the state; a reset of a state that holds a coder releases that coder
// first; HI_VOICE_Release frees it and zeroes the state again. A state is used by one thread
// at a time, and for the direction it was reset for (decoding after DecReset, encoding after
// EncReset); using it the other way fails.
//
// Results: 0 on success, nonzero on failure (unknown codec, null argument, a state that holds
// no coder or a coder for the other direction, a frame whose first word is not 0x0100, a buffer
// too small for the result).
//
// Sizes. A frame of n words decodes to
//   G.711: 2n samples;  G.726-16: 8n;  G.726-24: floor(16n / 3);  G.726-32: 4n;
//   G.726-40: floor(16n / 5)
// samples, at most 8n, and n may be as large as 65535. That bound (524,280 samples, about a
// megabyte) is far above any real frame (the sources see at most a few hundred samples), so a
// fixed buffer would be either unsafe or wasteful: the decoder therefore also comes as an
// overload with the capacity of the caller's buffer, which fails without writing anything when
// the frame would decode to more samples than fit. The four-argument form (the platform
// library's own signature) trusts the caller: its pcm buffer must hold
// HI_VOICE_DecodedSamples(codec, n) samples of the frame it passes. New code uses the overload
// or VoiceDecoder.
//
// The encoder writes HI_VOICE_EncodedFrameBytes(codec, sampleCount) bytes; sampleCount samples
// encode to one code each, packed and padded to a whole number of 16-bit words (so a G.711
// frame of an odd sample count decodes to one sample more: the padding byte encodes silence).
// 160 samples (the talk session's 20 ms) give 164 bytes for G.711 and 44/64/84/104 bytes for
// G.726 at 16/24/32/40 kbit/s.
#pragma once

#include <cstdint>

// Codec numbers (the client's audioCodec).
enum : int {
    HI_VOICE_G711A = 1,
    HI_VOICE_G711U = 2,
    HI_VOICE_G726_16K = 4,
    HI_VOICE_G726_24K = 5,
    HI_VOICE_G726_32K = 6,
    HI_VOICE_G726_40K = 7,
};

constexpr int kHiVoiceHeaderBytes = 4;
constexpr uint16_t kHiVoiceFrameTag = 0x0100;

// The state block: a pointer to the coder and the codec it was reset for. 8 bytes on a 32-bit
// platform, as the platform library's, 16 on a 64-bit one.
struct HiVoiceState {
    void *impl;
    uint32_t codec;
};

int HI_VOICE_DecReset(HiVoiceState *state, int codec);
// The platform library's signature: pcm must hold HI_VOICE_DecodedSamples(codec, n) samples.
int HI_VOICE_DecodeFrame(HiVoiceState *state, const uint8_t *frame, int16_t *pcm, int *samples);
// As above, but fails (nonzero, nothing written, *samples = 0) when the frame decodes to more
// than pcmCapacity samples.
int HI_VOICE_DecodeFrame(HiVoiceState *state, const uint8_t *frame, int16_t *pcm, int *samples,
                         int pcmCapacity);
int HI_VOICE_EncReset(HiVoiceState *state, int codec);
// frame must hold HI_VOICE_EncodedFrameBytes(codec, sampleCount) bytes. sampleCount 0 gives an
// empty frame (n = 0); a negative count, or one whose frame would not fit the 16-bit length
// word, fails.
int HI_VOICE_EncodeFrame(HiVoiceState *state, const int16_t *pcm, uint8_t *frame, int sampleCount);
// Frees what a reset allocated and zeroes the state; a zeroed or null state is left alone.
void HI_VOICE_Release(HiVoiceState *state);

// The number of samples a frame of `words` payload words decodes to; -1 for an unknown codec or
// a word count outside 0..65535.
int HI_VOICE_DecodedSamples(int codec, int words);
// The size in bytes (header included) of the frame that sampleCount samples encode to; -1 for
// an unknown codec or a count that does not fit one frame.
int HI_VOICE_EncodedFrameBytes(int codec, int sampleCount);

// One decoder state, released when the object goes.
class VoiceDecoder {
public:
    VoiceDecoder() = default;
    ~VoiceDecoder() { HI_VOICE_Release(&state_); }
    VoiceDecoder(const VoiceDecoder &) = delete;
    VoiceDecoder &operator=(const VoiceDecoder &) = delete;

    // Prepares the decoder for a codec (releasing the previous one); false for an unknown codec,
    // and the decoder then holds none.
    bool Reset(int codec);
    // Decodes one voice frame into pcm (capacity samples); the number of samples written, or -1
    // (frame dropped: no coder, bad header, more samples than fit).
    int Decode(const uint8_t *frame, int16_t *pcm, int capacity);
    // The codec of the last successful Reset, 0 when none.
    int Codec() const { return state_.impl != nullptr ? static_cast<int>(state_.codec) : 0; }

private:
    HiVoiceState state_{};
};

// One encoder state, released when the object goes.
class VoiceEncoder {
public:
    VoiceEncoder() = default;
    ~VoiceEncoder() { HI_VOICE_Release(&state_); }
    VoiceEncoder(const VoiceEncoder &) = delete;
    VoiceEncoder &operator=(const VoiceEncoder &) = delete;

    bool Reset(int codec);
    // Encodes sampleCount samples into one voice frame of at most capacity bytes; the frame's
    // size in bytes, or -1.
    int Encode(const int16_t *pcm, int sampleCount, uint8_t *frame, int capacity);
    int Codec() const { return state_.impl != nullptr ? static_cast<int>(state_.codec) : 0; }

private:
    HiVoiceState state_{};
};
