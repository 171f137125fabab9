// `vlnet --help` and `vlnet VERB --help`, from the verbs' own synopses and summaries
// (tools/verbs/verb.h).
#pragma once

#include "tools/verbs/verb.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vlnet::tools {

// Every verb's synopsis (verb null), or one verb's synopsis and summary.
void PrintUsage(std::FILE *to, const Verb *verb);
// `--help` or `-h` among a verb's arguments.
bool AsksForHelp(int argc, char **argv);
// The names of a verb's options in the order its table gives them ("--speed", ...).
std::vector<std::string> OptionNames(const Verb &verb);

} // namespace vlnet::tools
