// The verbs of `vlnet`: each one's synopsis, summary, option table and what runs it, in a file
// of its own (tools/verbs/NAME.cpp). The list in verbs.cpp is the one source of `vlnet --help`,
// `vlnet VERB --help`, the manual page and the dispatch in vlnet_main.cpp.
#pragma once

#include "tools/verbs/option_table.h"

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vlnet::tools {

struct Verb {
    const char *name;
    const char *synopsis; // lines after "vlnet ", the verb included; options in brackets
    const char *summary;
    // The verb's option table with settings of its own, for what lists the options.
    std::vector<Option> (*options)();
    // argv holds what follows the verb; -1: the arguments do not fit the synopsis.
    int (*run)(int argc, char **argv);
};

std::span<const Verb *const> Verbs();
const Verb *FindVerb(std::string_view name);

// Settings::Table() bound to a Settings that lives as long as the table does.
template <typename Settings> std::vector<Option> OwnTable() {
    auto settings = std::make_shared<Settings>();
    std::vector<Option> table = settings->Table();
    for (Option &option : table) {
        option.take = [settings, take = std::move(option.take)](const char *text) {
            return take(text);
        };
    }
    return table;
}

// A verb without options.
inline std::vector<Option> NoOptions() {
    return {};
}

// Each verb's description, defined in its own file.
extern const Verb kInfoVerb, kRepairVerb, kPlayVerb, kMkrecVerb, kLiveVerb, kMdVerb, kAlarmStopVerb,
    kVideoVerb, kPtzVerb, kEventsVerb, kRelayQueryVerb, kTalkVerb, kExportVerb, kServeVerb,
    kFindVerb, kCatalogVerb, kDiscoverVerb;

} // namespace vlnet::tools
