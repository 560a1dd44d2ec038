#pragma once

// Text written into XML documents.

#include <string>

namespace ulmaro::common {

// Text safe inside an attribute value or element content: markup characters
// escaped, and characters XML 1.0 does not allow replaced by U+FFFD.
std::string escape_xml(const std::string &text);

} // namespace ulmaro::common
