// The verbs of `vlnet`, their synopses and what each does: the one source of `vlnet --help`,
// `vlnet VERB --help` and the manual page.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

namespace vlnet::tools {

struct VerbUsage {
    const char *verb;
    const char *synopsis; // lines after "vlnet ", the verb included; options in brackets
    const char *summary;  // one sentence
};

std::span<const VerbUsage> Verbs();
const VerbUsage *FindVerb(std::string_view verb);
// Every verb's synopsis (verb null), or one verb's synopsis and summary.
void PrintUsage(std::FILE *to, const VerbUsage *verb);
// `--help` or `-h` among a verb's arguments.
bool AsksForHelp(int argc, char **argv);

} // namespace vlnet::tools
