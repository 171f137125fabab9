// vlnet export RECORD OUT.mp4: a record file's pictures and sound into MP4.
#include "tools/mp4_export.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

int Run(int argc, char **argv) {
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions({}, argc, argv, arguments)) {
        return FailOptions("export", *error);
    }
    if (arguments.size() != 2) {
        return -1;
    }
    const bool showProgress = StandardErrorIsTerminal();
    std::string why;
    const auto result = ExportRecordToMp4(arguments[0], arguments[1], why, [&](double done) {
        if (showProgress) {
            std::fprintf(stderr, "\rexporting: %3d%%", static_cast<int>(done * 100));
        }
    });
    if (showProgress) {
        std::fprintf(stderr, "\n");
    }
    if (!result) {
        return Fail("%s", why.c_str());
    }
    std::printf("%s: %llu pictures over %.2f s, %.2f s of sound\n", arguments[1],
                static_cast<unsigned long long>(result->videoFrames), result->durationMs / 1000.0,
                static_cast<double>(result->soundSamples) / 8000.0);
    return 0;
}

} // namespace

const Verb kExportVerb{
    "export", "export RECORD OUT.mp4",
    "Writes a record file's video into an MP4 file as it was recorded, every picture kept, and\n"
    "its sound as AAC.",
    &NoOptions, &Run};

} // namespace vlnet::tools
