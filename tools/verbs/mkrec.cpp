// vlnet mkrec OUT --h264 FILE: records an H.264 byte stream (and G.711 A-law sound) into a
// record file through the library's own recorder.
#include "tools/media_tools.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

struct MkrecOptions {
    std::string h264, alaw;
    unsigned fps = 25;
    unsigned width = 0, height = 0;
    std::vector<Option> Table() {
        return {Text("--h264", "FILE", h264), Text("--alaw", "FILE", alaw),
                Number("--fps", "N", fps), Custom("--size", "WxH", [this](const char *text) {
                    return ParseSize(text, 0, UINT16_MAX, width, height);
                })};
    }
};

// The frames into OUT, the sound keeping pace with the pictures' clock.
int Record(const std::string &out, const MkrecOptions &options, const std::vector<Bytes> &frames,
           const std::vector<Bytes> &voice) {
    RecordBuilder builder;
    RecordBuilder::Stream stream;
    stream.audioCodec = voice.empty() ? 0 : VLNET_AUDIO_G711A;
    stream.width = static_cast<uint16_t>(options.width);
    stream.height = static_cast<uint16_t>(options.height);
    stream.frameRate = options.fps;
    if (!builder.Open(out, stream)) {
        return Fail("cannot create %s", out.c_str());
    }
    size_t audioAt = 0;
    size_t keys = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool key = IsH264KeyFrame(frames[i]);
        keys += key ? 1 : 0;
        builder.AddVideo(frames[i], key);
        // 320 samples (40 ms) per voice frame.
        while (audioAt < voice.size() && audioAt * 40 < (i + 1) * 1000 / options.fps) {
            builder.AddAudio(voice[audioAt++]);
        }
    }
    if (!builder.Close()) {
        return Fail("%s: no key frame in the stream, nothing recorded", options.h264.c_str());
    }
    std::printf("recorded %zu frames (%zu key frames) and %zu audio frames into %s\n",
                frames.size(), keys, audioAt, out.c_str());
    return 0;
}

int Run(int argc, char **argv) {
    MkrecOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("mkrec", *error);
    }
    if (arguments.size() != 1) {
        return -1;
    }
    if (options.h264.empty() || options.fps < 1 || options.fps > 30) {
        return Fail("%s", "mkrec needs --h264 FILE and a frame rate from 1 to 30");
    }
    const auto frames = SplitH264AccessUnits(ReadWholeFile(options.h264));
    if (frames.empty()) {
        return Fail("%s holds no access units (make it with -bsf:v h264_metadata=aud=insert)",
                    options.h264.c_str());
    }
    std::vector<Bytes> voice;
    if (!options.alaw.empty()) {
        voice = MakeVoiceFrames(ReadWholeFile(options.alaw), 320); // 40 ms
    }
    return Record(arguments[0], options, frames, voice);
}

} // namespace

const Verb kMkrecVerb{"mkrec", "mkrec OUT --h264 FILE [--alaw FILE] [--fps N] [--size WxH]",
                      "Makes a record file from an H.264 byte stream and, if given, raw A-law "
                      "sound.",
                      &OwnTable<MkrecOptions>, &Run};

} // namespace vlnet::tools
