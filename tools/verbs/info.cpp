// vlnet info FILE: what a record or device AVI file holds.
#include "tools/media_tools.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

// Covers the lines for files that are not AVI; Run skips it for AVI files. The picture count is
// printed for timed files alone, and "none recorded" for the audio also needs a timed file, as the
// others go by the codec.
void PrintRecordLines(const RecordFileSummary &info) {
    // The header names an audio codec whether or not sound was recorded.
    std::printf("audio:       %s\n", info.timed && info.audioRecords == 0
                                         ? "none recorded"
                                         : AudioName(info.audioCodec));
    if (info.videoCodec == VLNET_VIDEO_NONE) {
        std::printf("picture:     none\n"); // the header's size is the default's
    } else {
        std::printf("picture:     %u x %u\n", info.width, info.height);
    }
    if (info.timed) {
        std::printf("pictures:    %zu\n", info.videoFrames);
    }
}

int Run(int argc, char **argv) {
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions({}, argc, argv, arguments)) {
        return FailOptions("info", *error);
    }
    // Exactly one file is taken; any other count returns -1 with nothing printed here.
    if (arguments.size() != 1) {
        return -1;
    }
    const char *path = arguments[0];
    std::string why;
    const auto info = SummariseRecordFile(path, why);
    if (!info) {
        // The path is joined into the text and passed as an argument of "%s", so a percent sign in
        // a file name is printed and not read as a format.
        return Fail("%s", (std::string(path) + ": " + why).c_str());
    }
    std::printf("file:        %s\n", path);
    std::printf("kind:        %s\n", info->kind.c_str());
    std::printf("video:       %s\n", VideoName(info->videoCodec));
    if (!info->avi) {
        PrintRecordLines(*info);
    }
    std::printf("frame rate:  %u\n", info->frameRate);
    // AVI files get no index line, just as they get no record lines above.
    if (!info->avi) {
        std::printf("index:       %zu points%s\n", info->indexPoints,
                    info->scanned ? " (rebuilt by scanning: no trailer)" : "");
    }
    if (info->timed) {
        // Adding 50 ms rounds to the nearest tenth, and adding it in both expressions lets the
        // carry reach the seconds: 12,960 ms becomes 13,010 and prints 13.0, while 12,345 becomes
        // 12,395 and prints 12.3.
        std::printf("duration:    %u.%u s\n", (info->durationMs + 50) / 1000,
                    (info->durationMs + 50) % 1000 / 100);
    } else {
        std::printf("duration:    %u s\n", info->totalSeconds);
    }
    return 0;
}

} // namespace

const Verb kInfoVerb{"info", "info FILE",
                     "Tells what a record or device AVI file holds: codecs, size, length.",
                     &NoOptions, &Run};

} // namespace vlnet::tools
