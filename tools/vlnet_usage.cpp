#include "tools/vlnet_usage.h"

#include <cstring>

namespace vlnet::tools {

namespace {

// The synopsis with "vlnet " before its first line and the indent kept for the others.
void PrintSynopsis(std::FILE *to, const char *synopsis, const char *first, const char *next) {
    const char *line = synopsis;
    bool isFirst = true;
    while (*line != '\0') {
        const char *end = std::strchr(line, '\n');
        const size_t length = end == nullptr ? std::strlen(line) : size_t(end - line);
        const bool continuation = line[0] == ' ';
        std::fprintf(to, "%s%s%.*s\n", isFirst ? first : next, continuation ? "  " : "vlnet ",
                     static_cast<int>(length), line);
        isFirst = false;
        line += length + (end == nullptr ? 0 : 1);
    }
}

} // namespace

void PrintUsage(std::FILE *to, const Verb *verb) {
    if (verb != nullptr) {
        PrintSynopsis(to, verb->synopsis, "usage: ", "       ");
        std::fprintf(to, "\n%s\n", verb->summary);
        return;
    }
    const char *first = "usage: ";
    for (const Verb *v : Verbs()) {
        PrintSynopsis(to, v->synopsis, first, "       ");
        first = "       ";
    }
    std::fprintf(to,
                 "`vlnet VERB --help` tells more of one verb, `vlnet --version` the version of\n"
                 "vlnet and of the library it loaded.\n");
}

bool AsksForHelp(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> OptionNames(const Verb &verb) {
    std::vector<std::string> names;
    for (const Option &option : verb.options()) {
        names.emplace_back(option.name);
    }
    return names;
}

} // namespace vlnet::tools
