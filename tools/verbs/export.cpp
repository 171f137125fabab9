// vlnet export RECORD OUT.mp4: a record file's pictures and sound into MP4; with --camera, the
// range --from..--to of a camera's recordings on the record disks, across its segments.
#include "search/fixed_disks.h"
#include "search/record_search.h"
#include "tools/mp4_export.h"
#include "tools/record_segments.h"
#include "tools/segment_scan.h"
#include "tools/verbs/option_table.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::tools {

namespace {

constexpr int64_t kUsPerSecond = 1'000'000;

// Serves both forms of the command; Range() tells them apart. The times are optional so that "not
// given" needs no reserved number, since a time of 0 is a valid one.
struct ExportOptions {
    std::string camera;
    std::optional<int64_t> fromUs;
    std::optional<int64_t> toUs;
    std::vector<std::string> disks;
    // The two time entries hold this pointer. The options object must not be copied, moved or
    // destroyed between building the table and parsing with it.
    std::vector<Option> Table() {
        return {
            Text("--camera", "NAME", camera),
            Custom("--from", "\"YYYY-MM-DD HH:MM:SS\"",
                   [this](const char *text) { return ParseTime(text, fromUs); }),
            Custom("--to", "\"YYYY-MM-DD HH:MM:SS\"",
                   [this](const char *text) { return ParseTime(text, toUs); }),
            Texts("--disk", "DIR", disks),
        };
    }
    // Any one of the four options selects the range form. So --from alone leads to ExportRange,
    // which says what else is needed, instead of being ignored in a single-file export.
    bool Range() const { return !camera.empty() || fromUs || toUs || !disks.empty(); }

private:
    // Local time, as `vlnet find` takes it.
    static bool ParseTime(const char *text, std::optional<int64_t> &us) {
        // Text that cannot be read leaves the target as it was and returns false, which is how the
        // table learns of a bad value.
        const auto moment = vlsearch::ParseMoment(text);
        if (moment) {
            us = LocalMomentToWallUs(moment->year, moment->month, moment->day, moment->hour,
                                     moment->minute, moment->second);
        }
        return moment.has_value();
    }
};

// The division drops the part of a second: 1,500,000 us is shown as second 1. The text takes 19
// characters for a four-digit year, well within the buffer.
std::string LocalText(int64_t us) {
    const std::tm local = vlsearch::LocalTime(static_cast<std::time_t>(us / kUsPerSecond));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Draws the progress on a terminal; ends its line when it goes.
class ProgressLine {
public:
    ProgressLine() : shown(StandardErrorIsTerminal()) {}
    // Not copyable, because the function from Report() points at this object and because each copy
    // would end the line once more.
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
    ~ProgressLine() { End(); }
    // The returned function holds this pointer, so the object has to outlive the export that calls
    // it. The share done is cut to a whole percent, 0.426 giving 42, and the carriage return draws
    // it over the previous figure.
    ExportProgress Report() {
        return [this](double done) {
            if (shown) {
                std::fprintf(stderr, "\rexporting: %3d%%", static_cast<int>(done * 100));
            }
        };
    }
    // Clearing the flag makes a second call do nothing, so the destructor adds no second line
    // break after an explicit End(). A report that came later would draw nothing either.
    void End() {
        if (shown) {
            std::fprintf(stderr, "\n");
            shown = false;
        }
    }

private:
    bool shown;
};

// Sound is counted at 8000 samples a second, so 20,000 samples print as 2.50 s.
void PrintResult(const char *out, const Mp4ExportResult &result) {
    std::printf("%s: %llu pictures over %.2f s, %.2f s of sound\n", out,
                static_cast<unsigned long long>(result.videoFrames), result.durationMs / 1000.0,
                static_cast<double>(result.soundSamples) / 8000.0);
}

int ExportRange(ExportOptions &options, const char *out) {
    // Any range option leads here, so each of the three required ones must be tested before the
    // times are dereferenced below.
    if (options.camera.empty() || !options.fromUs || !options.toUs) {
        return Fail("%s", "a range export takes --camera, --from and --to");
    }
    if (*options.toUs <= *options.fromUs) {
        return Fail("%s", "--to must come after --from");
    }
    RangeRequest request;
    // Folders given with --disk replace the fixed disks; they are not added to them.
    request.disks = options.disks.empty() ? vlsearch::FixedDiskRoots() : options.disks;
    request.camera = options.camera;
    request.fromUs = *options.fromUs;
    request.toUs = *options.toUs;
    request.outPath = out;
    std::string why;
    ProgressLine progress;
    const auto result = ExportRangeToMp4(request, why, progress.Report());
    // Ends the progress line before anything else is printed; the destructor would do so only
    // after the messages below.
    progress.End();
    if (!result) {
        return Fail("%s", why.c_str());
    }
    // Trouble with the catalog is a warning, not a failure: the export is complete, and the note
    // goes to stderr, apart from the result on stdout.
    if (!result->catalogTrouble.empty()) {
        std::fprintf(stderr, "vlnet: %s; the record folders were read instead\n",
                     result->catalogTrouble.c_str());
    }
    PrintResult(out, result->mp4);
    std::printf("from %zu record file%s (listed by %s)\n", result->files,
                result->files == 1 ? "" : "s", result->fromCatalog ? "the catalog" : "the folders");
    // Gaps do not change the status. An export with parts missing lists them and still returns 0.
    for (const RecordingGap &gap : result->gaps) {
        std::printf("nothing recorded from %s to %s\n", LocalText(gap.fromUs).c_str(),
                    LocalText(gap.toUs).c_str());
    }
    return 0;
}

int Run(int argc, char **argv) {
    ExportOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("export", *error);
    }
    // In the range form the single plain argument is the output file; the other form needs the
    // record and the output. A wrong count gives -1 in both.
    if (options.Range()) {
        return arguments.size() == 1 ? ExportRange(options, arguments[0]) : -1;
    }
    if (arguments.size() != 2) {
        return -1;
    }
    std::string why;
    ProgressLine progress;
    const auto result = ExportRecordToMp4(arguments[0], arguments[1], why, progress.Report());
    progress.End();
    if (!result) {
        return Fail("%s", why.c_str());
    }
    PrintResult(arguments[1], *result);
    return 0;
}

} // namespace

const Verb kExportVerb{
    "export",
    "export RECORD OUT.mp4\n"
    "export --camera NAME --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\"\n"
    "       [--disk DIR]... OUT.mp4",
    "Writes a record file's video into an MP4 file as it was recorded, every picture kept, and\n"
    "its sound as AAC. With --camera: the camera's recordings from --from to --to (local time)\n"
    "on the record disks (--disk, or every fixed disk), across its segments, from the key frame\n"
    "before the start; a part with nothing recorded is a jump in the MP4's times, and is said.",
    &OwnTable<ExportOptions>, &Run};

} // namespace vlnet::tools
