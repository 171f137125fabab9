/*
 * Parses a text just far enough to find its "type", then hands the unparsed text to the handler
 * registered for it.
 */
#include "tools/serve/message_table.h"

#include <nlohmann/json.hpp>

namespace vlnet::serve {

void MessageTable::Add(const std::string &type, Handler handler) {
    // Registering a type again replaces its earlier handler.
    handlers_[type] = std::move(handler);
}

bool MessageTable::Dispatch(const std::shared_ptr<ClosableViewer> &viewer,
                            std::string_view text) const {
    // With exceptions off, bad JSON gives a discarded value, which is_object turns away.
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) {
        return false;
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return false;
    }
    const auto handler = handlers_.find(type->get_ref<const std::string &>());
    if (handler == handlers_.end()) {
        return false;
    }
    handler->second(viewer, text);
    return true;
}

} // namespace vlnet::serve
