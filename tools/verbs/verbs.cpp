#include "tools/verbs/verb.h"

namespace vlnet::tools {

namespace {

// In the order `vlnet --help` and the manual page list them.
const Verb *const kVerbs[] = {
    &kInfoVerb,      &kRepairVerb, &kPlayVerb, &kMkrecVerb,   &kLiveVerb,       &kMdVerb,
    &kAlarmStopVerb, &kVideoVerb,  &kPtzVerb,  &kEventsVerb,  &kRelayQueryVerb, &kTalkVerb,
    &kExportVerb,    &kServeVerb,  &kFindVerb, &kCatalogVerb, &kDiscoverVerb,
};

} // namespace

std::span<const Verb *const> Verbs() {
    return kVerbs;
}

const Verb *FindVerb(std::string_view name) {
    for (const Verb *verb : kVerbs) {
        if (name == verb->name) {
            return verb;
        }
    }
    return nullptr;
}

} // namespace vlnet::tools
