// vlnet repair FILE: writes the index of an interrupted recording.
#include "tools/media_tools.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

// An argument count other than one returns -1, which main turns into the synopsis and exit status
// 2; a refused option has printed its own line and returns 1.
int Run(int argc, char **argv) {
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions({}, argc, argv, arguments)) {
        return FailOptions("repair", *error);
    }
    if (arguments.size() != 1) {
        return -1;
    }
    const char *path = arguments[0];
    std::string why;
    size_t points = 0;
    uint64_t cut = 0;
    // A file that already has its index also ends with status 0, so running the verb twice on one
    // file is no error. Failed leaves the switch for the shared error line below.
    switch (RepairRecordFile(path, why, points, cut)) {
    case RepairResult::AlreadyWhole:
        std::printf("%s: already has its index (%zu points); nothing changed\n", path, points);
        return 0;
    case RepairResult::Repaired:
        std::printf("%s: index written (%zu points)", path, points);
        if (cut > 0) {
            std::printf(", %llu bytes of a cut-off last record left out",
                        static_cast<unsigned long long>(cut));
        }
        std::printf("\n");
        return 0;
    case RepairResult::Failed:
        break;
    }
    // The path goes in as an argument of "%s", so a percent sign in a file name is printed as it
    // stands.
    return Fail("%s", (std::string(path) + ": " + why).c_str());
}

} // namespace

const Verb kRepairVerb{"repair", "repair FILE", "Writes the index of an interrupted recording.",
                       &NoOptions, &Run};

} // namespace vlnet::tools
