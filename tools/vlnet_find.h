// `vlnet find`: the recording search of Replay's panel from the command line.
#pragma once

namespace vlnet::tools {

// argv holds the options after "find". Prints one line per file found; 2 for a refused search
// or a bad option.
int FindRecordings(int argc, char **argv);

} // namespace vlnet::tools
