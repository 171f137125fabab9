// Writes the manual page of `vlnet` (roff, section 1) from the verbs' synopses, summaries and
// option tables, which `vlnet --help` and the parsing use too, so the three cannot drift. Run by
// the build: vlnet-manpage VERSION > vlnet.1
#include "tools/vlnet_usage.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Text as roff shows it: backslashes and hyphens escaped, no line read as a request.
std::string Roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// A synopsis as lines of "vlnet ..." (continuation lines keep their indent).
void PrintSynopsis(const char *synopsis) {
    std::string_view rest = synopsis;
    std::printf(".nf\n");
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const bool continuation = !line.empty() && line[0] == ' ';
        std::printf("%s%s\n", continuation ? "  " : "vlnet ", Roff(line).c_str());
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::printf(".fi\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlnet-manpage VERSION\n");
        return 2;
    }
    std::printf(".TH VLNET 1 \"\" \"vlnet %s\" \"User Commands\"\n", Roff(argv[1]).c_str());
    std::printf(".SH NAME\nvlnet \\- watch, record, play and control VLNet cameras and video "
                "servers\n");
    std::printf(".SH SYNOPSIS\n.B vlnet\n.I VERB\n[\\fIARGUMENT\\fR]...\n.br\n"
                ".B vlnet\n.I VERB\n.B \\-\\-help\n.br\n.B vlnet \\-\\-help\n.br\n"
                ".B vlnet \\-\\-version\n");
    std::printf(".SH DESCRIPTION\n"
                "\\fBvlnet\\fR is the command-line host of the VLNetClientPlugins client "
                "library: it shows a camera's live stream, records it into record files, plays "
                "record and device AVI files, searches the record disks, and sends a device its "
                "commands. Each verb below is one task.\n"
                ".PP\n\\fB\\-\\-version\\fR prints the version of vlnet and of the library it "
                "loaded; \\fB\\-\\-help\\fR lists every verb, and \\fIVERB\\fR "
                "\\fB\\-\\-help\\fR tells more of one.\n");
    std::printf(".SH VERBS\n");
    for (const vlnet::tools::Verb *verb : vlnet::tools::Verbs()) {
        std::printf(".SS %s\n", Roff(verb->name).c_str());
        PrintSynopsis(verb->synopsis);
        std::printf(".PP\n%s\n", Roff(verb->summary).c_str());
        const std::vector<std::string> options = vlnet::tools::OptionNames(*verb);
        if (!options.empty()) {
            std::printf(".PP\nOptions:");
            const char *separator = " ";
            for (const std::string &option : options) {
                std::printf("%s\\fB%s\\fR", separator, Roff(option).c_str());
                separator = ", ";
            }
            std::printf(".\n");
        }
    }
    std::printf(".SH ENVIRONMENT\n"
                ".TP\n.B VLNET_PASSWORD\nThe password for a device's or server's login.\n"
                ".TP\n.B DISPLAY\nThe X display that pictures are shown on; without one, "
                "\\fBplay\\fR and \\fBlive\\fR work headless.\n"
                ".TP\n.B VLNET_AUDIO_DEVICE\nThe ALSA device for sound (\\fBnull\\fR for "
                "none).\n"
                ".TP\n.B VLNET_LOG_FILE\nWhere the library's error log goes (by default "
                "\\fI$XDG_STATE_HOME/vlnet/vl_log.txt\\fR).\n");
    std::printf(".SH EXIT STATUS\n0 when the verb succeeded, 2 for a usage error, another "
                "non-zero value when the verb failed.\n");
    std::printf(".SH SEE ALSO\n\\fBvlnet\\-devsim\\fR(1), \\fBReplay\\fR(1), \\fBConfig\\fR(1)\n");
    return 0;
}
