// Reading SOAP answers as text: the envelope parsed by pugixml with every document type refused,
// elements found by their local names whatever prefix the device gave their namespace, and a
// fault read into its reason. Pure; any thread.
#pragma once

#include "onvif/onvif_device.h"

#include <pugixml.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace onvif::soap {

// "tt:Profiles" -> "Profiles".
std::string_view LocalName(std::string_view qualified);

// The first child element of `node` with this local name (any prefix); empty when none.
pugi::xml_node Child(pugi::xml_node node, std::string_view local);
// Down a path of local names, each a child of the last.
pugi::xml_node Path(pugi::xml_node node, std::initializer_list<std::string_view> locals);
// The first element of this local name anywhere below `node`, depth first.
pugi::xml_node Find(pugi::xml_node node, std::string_view local);
// An attribute by local name.
pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view local);
// The element's text, surrounding white space trimmed.
std::string Text(pugi::xml_node node);

// A parsed answer: its Body, or the failure that stands for it. A SOAP fault in the body is a
// failure too: "credentials refused" for an authentication fault, else "SOAP fault: REASON".
struct Envelope {
    pugi::xml_document document;
    pugi::xml_node body;
};
Result<void> Parse(std::string_view text, Envelope &envelope);

// A fault found in `body` (SOAP 1.2 or 1.1), as the failure it stands for; ok when none.
Result<void> ReadFault(pugi::xml_node body);

} // namespace onvif::soap
