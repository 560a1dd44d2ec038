#include "common/xml_text.h"

namespace ulmaro::common {

std::string escape_xml(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Controls other than tab, line feed and carriage return, and U+FFFE and
            // U+FFFF (EF BF BE, EF BF BF), cannot appear in an XML document.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
                (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)) {
                out += "\xEF\xBF\xBD";
                i += c == 0xEF ? 2 : 0;
            } else {
                out += static_cast<char>(c);
            }
            break;
        }
    }
    return out;
}

} // namespace ulmaro::common
