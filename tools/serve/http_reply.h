// The HTTP messages the gateway answers with (Boost.Beast's), and the few ways every answer is
// made: no caching, no sniffing, the server's name, JSON errors as {"error": WHY}.
#pragma once

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without it

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
#include <string>
#include <variant>

namespace vlnet::serve {

namespace http = boost::beast::http;
using Json = nlohmann::json;
using Request = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using Reply = std::variant<TextResponse, FileResponse>;
using Respond = std::function<void(Reply)>;

TextResponse MakeText(http::status status, const std::string &type, std::string body);
TextResponse MakeJson(http::status status, const Json &json);
TextResponse MakeError(http::status status, const std::string &why);
// A 303 to `location`.
TextResponse MakeRedirect(const std::string &location);

// "YYYY-MM-DD HH:MM:SS" in local time, as the page shows events' and files' times.
std::string LocalTimeText(std::time_t time);

} // namespace vlnet::serve
