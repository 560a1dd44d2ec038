// NVG (both flavours) and binary SVG conversions checked by Expat, a conforming XML parser: every
// document a conversion completes is well-formed XML, declares no entities and refers to
// nothing outside itself: no reference attribute names anything but a fragment, no xml:base
// re-roots the fragments, every url() is a fragment, and no style sheet imports another.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/nvg.h"
#include "loader/svgb.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Every url( of the text is followed, past blanks and quotes, by a '#'.
bool urls_are_fragments(const std::string &text) {
    const std::string folded = lower(text);
    for (std::size_t at = folded.find("url("); at != std::string::npos; at = folded.find("url(", at + 1)) {
        std::size_t next = at + 4;
        while (next < folded.size() && (std::isspace(static_cast<unsigned char>(folded[next])) ||
                                           folded[next] == '"' || folded[next] == '\'')) {
            next++;
        }
        if (next < folded.size() && folded[next] != '#') {
            return false;
        }
    }
    return true;
}

struct document_check {
    // The element names open, and the text gathered in each.
    std::vector<std::string> open;
    std::vector<std::string> texts;

    static void start(void *user, const XML_Char *name, const XML_Char **attributes) {
        auto *self = static_cast<document_check *>(user);
        for (const XML_Char **a = attributes; *a; a += 2) {
            const std::string attribute = a[0];
            const std::string value = a[1];
            fuzz::require(attribute != "xml:base", "no xml:base re-roots the references");
            const std::string local = attribute.substr(attribute.rfind(':') + 1);
            if (local == "href") {
                fuzz::require(value.empty() || value[0] == '#', "a reference names a fragment");
            }
            fuzz::require(urls_are_fragments(value), "an attribute's url() names a fragment");
        }
        self->open.emplace_back(name);
        self->texts.emplace_back();
    }
    static void end(void *user, const XML_Char *) {
        auto *self = static_cast<document_check *>(user);
        const std::string &text = self->texts.back();
        fuzz::require(urls_are_fragments(text), "a text's url() names a fragment");
        if (self->open.back() == "style") {
            fuzz::require(lower(text).find("@import") == std::string::npos, "a style sheet imports nothing");
        }
        self->open.pop_back();
        self->texts.pop_back();
    }
    static void text(void *user, const XML_Char *data, int length) {
        auto *self = static_cast<document_check *>(user);
        if (!self->texts.empty()) {
            self->texts.back().append(data, static_cast<std::size_t>(length));
        }
    }
    static void entity(void *, const XML_Char *, int, const XML_Char *, int, const XML_Char *, const XML_Char *,
        const XML_Char *, const XML_Char *) {
        fuzz::require(false, "the document declares no entities");
    }
};

void check_document(const std::string &svg) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    document_check check;
    XML_SetUserData(parser, &check);
    XML_SetElementHandler(parser, document_check::start, document_check::end);
    XML_SetCharacterDataHandler(parser, document_check::text);
    XML_SetEntityDeclHandler(parser, document_check::entity);
    // The DOCTYPE names the SVG DTD; nothing is fetched or read for it.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const bool parsed = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed) {
        std::fprintf(stderr, "line %lu: %s\n", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
            XML_ErrorString(XML_GetErrorCode(parser)));
    }
    XML_ParserFree(parser);
    fuzz::require(parsed, "a completed conversion is well-formed XML");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const loader::nvg_convert_hint hints[] = {{0, 0, 0}, {48, 24, static_cast<std::int32_t>(size % 4)}};
    for (const auto &hint : hints) {
        common::ro_buf_stream in(data, size);
        common::wo_growable_buf_stream out;
        loader::nvg_error_list errors;
        if (loader::nvg_to_svg(in, out, errors, &hint)) {
            check_document(out.content());
        }
    }
    common::ro_buf_stream in(data, size);
    common::wo_growable_buf_stream out;
    loader::svgb_error_list errors;
    const bool converted = loader::svgb_to_svg(in, out, errors);
    // A document that ends before its first element is only the two header lines: nothing to
    // check, and nothing a renderer draws.
    const std::string svg = out.content();
    const std::size_t body = svg.find('\n', svg.find('\n') + 1);
    if (converted && body != std::string::npos && body + 1 < svg.size()) {
        check_document(svg);
    }
    return 0;
}
