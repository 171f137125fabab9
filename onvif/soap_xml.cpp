/*
 * Parses a SOAP answer and offers null-tolerant lookups by local name. Parse loads the document,
 * refuses document types, finds Envelope and Body, and ends in ReadFault, so its success means a
 * body without a fault. Child, Path, Attribute and Text return null or empty results when
 * something is absent, which lets callers chain them and test once at the end.
 */
#include "onvif/soap_xml.h"

#include "onvif/soap_text.h"

#include <algorithm>
#include <cctype>

namespace onvif::soap {

namespace {

bool ContainsNoCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Subcodes and reasons by which devices say the user or password was refused.
bool IsAuthenticationFault(std::string_view code, std::string_view reason) {
    // Codes must match a whole local name, with case, while reasons are searched for a phrase in
    // any case, because reason text is free wording.
    const std::string_view local = LocalName(code);
    return local == "NotAuthorized" || local == "FailedAuthentication" || local == "FailedCheck" ||
           local == "InvalidSecurity" || ContainsNoCase(reason, "not authorized") ||
           ContainsNoCase(reason, "not authorised");
}

} // namespace

std::string_view LocalName(std::string_view qualified) {
    // Without a colon the whole name is returned. The result is a view into the argument.
    const size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element && LocalName(child.name()) == local) {
            return child;
        }
    }
    return {};
}

pugi::xml_node Path(pugi::xml_node node, std::initializer_list<std::string_view> locals) {
    for (std::string_view local : locals) {
        // Once a step finds nothing, node is null and the remaining steps keep it null, so a gap
        // anywhere gives a null result.
        node = Child(node, local);
    }
    return node;
}

pugi::xml_node Find(pugi::xml_node node, std::string_view local) {
    return node.find_node([local](pugi::xml_node candidate) {
        return candidate.type() == pugi::node_element && LocalName(candidate.name()) == local;
    });
}

pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_attribute attribute : node.attributes()) {
        if (LocalName(attribute.name()) == local) {
            return attribute;
        }
    }
    return {};
}

std::string Text(pugi::xml_node node) {
    // pugixml returns "" for the text of a null node, so this is valid on a failed lookup.
    return std::string(Trim(node.text().get()));
}
Result<void> Parse(std::string_view text, Envelope &envelope) {
    // The document type is parsed only to be refused: no answer of a device has one, and it is
    // where entity declarations live.
    const pugi::xml_parse_result parsed = envelope.document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
    // This runs before the parse result is checked because pugixml keeps what it read up to an
    // error; a document type followed by broken XML is still reported as refused.
    for (pugi::xml_node node : envelope.document.children()) {
        if (node.type() == pugi::node_doctype) {
            return Failure{"malformed answer: a document type or entity declaration is refused"};
        }
    }
    if (!parsed) {
        return Failure{std::string("malformed answer: ") + parsed.description()};
    }
    const pugi::xml_node root = envelope.document.document_element();
    if (LocalName(root.name()) != "Envelope") {
        return Failure{"malformed answer: not a SOAP envelope"};
    }
    envelope.body = Child(root, "Body");
    if (!envelope.body) {
        return Failure{"malformed answer: no SOAP body"};
    }
    // A fault becomes the result of parsing, so callers need no separate fault check.
    return ReadFault(envelope.body);
}

Result<void> ReadFault(pugi::xml_node body) {
    const pugi::xml_node fault = Child(body, "Fault");
    if (!fault) {
        return {};
    }
    // The reason is settled before any code is examined, as the note lambda below tests it
    // together with each code.
    std::string reason = Text(Path(fault, {"Reason", "Text"}));
    if (reason.empty()) {
        reason = Text(Child(fault, "faultstring")); // SOAP 1.1
    }
    // Every code level: Code/Value, Code/Subcode/Value, ... (and SOAP 1.1's faultcode).
    std::string codes;
    bool authentication = false;
    const auto note = [&](const std::string &code) {
        if (code.empty()) {
            return;
        }
        authentication = authentication || IsAuthenticationFault(code, reason);
        codes += codes.empty() ? code : " " + code;
    };
    // Walks the nested subcodes, since the telling code is often not the outermost. For Sender
    // containing ter:NotAuthorized, the second step sets authentication and codes reads "s:Sender
    // ter:NotAuthorized".
    for (pugi::xml_node level = Child(fault, "Code"); level; level = Child(level, "Subcode")) {
        note(Text(Child(level, "Value")));
    }
    note(Text(Child(fault, "faultcode")));
    // The second test covers a fault with no codes at all, where note never reached the reason.
    if (authentication || IsAuthenticationFault("", reason)) {
        return Failure{kCredentialsRefused};
    }
    // The codes stand in for an absent reason, so the failure still says something useful.
    if (reason.empty()) {
        reason = codes.empty() ? "no reason given" : codes;
    }
    return Failure{"SOAP fault: " + reason};
}

} // namespace onvif::soap
