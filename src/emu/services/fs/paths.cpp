/*
 * Turns the paths that guest programs hand to the file server into absolute ones, offers the check
 * of whether a process may use them, and answers the requests that read or set paths, parse names
 * and check names. The caging check judges by the first two components behind the drive, so it
 * needs a path that has already been resolved. Two paths are kept as state: the default path lives
 * in the server and is shared by its sessions, while current_path belongs to one session. The
 * request handlers read their arguments, leave the path work to the epoc functions and complete
 * the context.
 */
#include "services/fs/paths.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/cvt.h"
#include "common/log.h"
#include "common/names.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"
#include "vfs/physical_file_system.h"

namespace ulmaro::epoc {

namespace {

constexpr std::size_t max_name_length = 256;
constexpr std::int32_t capability_tcb = 0;
constexpr std::int32_t capability_all_files = 11;

bool is_space_or_return(char16_t c) {
    return c == u' ' || c == u'\r';
}

// Runs of spaces become one; leading, then trailing spaces and carriage returns go.
void clean_path_spaces(std::u16string &text) {
    // Compacts in place: kept never runs ahead of i, so a character is written only where one has
    // already been read. The test looks at the last character kept, so three spaces between "a"
    // and "b" shrink to one. Carriage returns inside the text stay, and spaces on the two sides of
    // one are not merged.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == u' ' && kept > 0 && text[kept - 1] == u' ') {
            continue;
        }
        text[kept++] = text[i];
    }
    text.resize(kept);
    // A text of nothing but spaces and carriage returns is emptied here, and the erase below then
    // gets an empty range.
    while (!text.empty() && is_space_or_return(text.back())) {
        text.pop_back();
    }
    const auto first = std::find_if_not(text.begin(), text.end(), is_space_or_return);
    text.erase(text.begin(), first);
}

// The third component of a private path as the number it names: hexadecimal, an optional
// leading '-', only the last eight digits counting; anything else names 0.
std::uint32_t private_folder_number(std::u16string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    // Digits are read from the right, so "1A" gives 10 + 1 * 16 = 26. After eight digits weight
    // has wrapped to 0: further digits add nothing, yet one that is not hexadecimal still makes
    // the whole result 0.
    std::uint32_t weight = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const char16_t c = *it;
        std::uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return 0;
        }
        value += digit * weight;
        weight *= 16;
    }
    // The negation is modulo 2^32, so "-1" names 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

bool satisfies(kernel::process *pr, const security_policy &policy) {
    // The null test comes first, so a missing process fails even a policy that lets everyone pass.
    return pr && pr->check_policy(reinterpret_cast<const std::uint8_t *>(&policy));
}

// ':' is in the list, so check_name_validity has to take the drive off before it tests the
// components.
constexpr std::array<char16_t, 7> illegal_characters = {u'\0', u'"', u'/', u':', u'<', u'>', u'|'};

constexpr std::array<char16_t, 25> whitespace_units = {0x0020, 0x0009, 0x000A, 0x000D, 0x000C, 0x000B, 0x00A0,
    0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
    0x2029, 0x202F, 0x205F, 0x3000};

bool is_illegal(char16_t c) {
    return std::find(illegal_characters.begin(), illegal_characters.end(), c) != illegal_characters.end();
}

bool is_whitespace(char16_t c) {
    return std::find(whitespace_units.begin(), whitespace_units.end(), c) != whitespace_units.end();
}

// The last illegal character of the text, scanning from its end; 0xFFFF when none.
constexpr char16_t no_character = 0xFFFF;
char16_t last_illegal(std::u16string_view text) {
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (is_illegal(*it)) {
            return *it;
        }
    }
    return no_character;
}

}  // namespace

// The branches only decide what the given path is joined to; cleaning and the working out of dots
// follow once for all of them. With the session at "C:\Data", "x.txt" has no drive and no leading
// separator, so a separator is put between the two and the text becomes "C:\Data\x.txt".
std::optional<common::guest_path> make_absolute_path(const common::guest_path &session_path,
    const common::guest_path &client_path) {
    const std::u16string &given = client_path.text();
    const std::u16string &session = session_path.text();
    std::u16string text;
    if (given.empty()) {
        text = session;
    } else if (common::is_separator_u16(given.front())) {
        text = common::absolute_path_u16(given, common::root_name_u16(session, true), true);
    } else if (!common::root_directory_u16(given, true).empty()) {
        text = given;
    } else if (given.size() < 2 || given[1] != u':') {
        // Joined under the session path; the separators are made one kind below.
        text.reserve(session.size() + 1 + given.size());
        text = session;
        if (!text.empty() && !common::is_separator_u16(text.back())) {
            text += u'\\';
        }
        text += given;
    } else {
        text = common::absolute_path_u16(given, session, true);
    }
    // This has to come before the root is measured, since a leading space would shift the drive
    // out of its place. It runs over the joined text, so runs of spaces in the session's part
    // shrink too.
    clean_path_spaces(text);

    const std::size_t root = common::root_name_u16(text, true).size();
    std::optional<std::u16string> relative = common::drive_relative_text(text, root);
    if (!relative) {
        return std::nullopt;
    }
    // Read before the resize below cuts the separator off. It keeps a path with nothing left
    // behind its root, such as "C:\", from ending as a bare "C:".
    const bool rooted = text.size() > root && common::is_separator_u16(text[root]);
    text.resize(root);
    if (!relative->empty()) {
        text += *relative;
    } else if (rooted) {
        text += u'\\';
    }
    return common::guest_path(std::move(text));
}

std::optional<common::guest_path> make_server_side_path(const common::guest_path &client_path) {
    static const common::guest_path default_session_path(u"C:\\");
    return make_absolute_path(default_session_path, client_path);
}

bool check_data_caging(const common::guest_path &path, kernel::process *pr, const security_policy &private_policy,
    const security_policy &sys_policy, const security_policy &resource_policy) {
    // A null process cannot leave here, as its system version is unknown; it goes on and fails at
    // the first policy it meets.
    if (pr && pr->get_kernel()->get_epoc_version() <= epoc81a) {
        return true;
    }
    // The drives open EKA1's library and program folders as \sys\bin: so does the check.
    std::optional<common::guest_path> alias;
    if (names_eka1_folder(path)) {
        alias = alias_eka1_folders(path);
    }
    // The components after the first (the drive, or the empty root), empty ones skipped.
    const std::u16string_view key(alias ? alias->key() : path.key());
    // For "c:\private\10001234\a" the loop stores "private" and "10001234" and stops, as deeper
    // components play no part. Splitting at '\' and comparing with lower-case names rely on the
    // key form of the path, not on the text as it was given.
    std::array<std::u16string_view, 2> parts;
    std::size_t count = 0;
    std::size_t at = key.find(u'\\');
    while (at != std::u16string_view::npos && count < parts.size()) {
        const std::size_t start = at + 1;
        at = key.find(u'\\', start);
        const std::u16string_view part = key.substr(start, at == std::u16string_view::npos ? at : at - start);
        if (!part.empty()) {
            parts[count++] = part;
        }
    }
    // A path with a single component, such as "c:\sys" or "c:\private\", passes without a policy;
    // the policies guard what lies below those folders.
    if (count < 2) {
        return true;
    }
    if (parts[0] == u"sys") {
        return satisfies(pr, sys_policy);
    }
    if (parts[0] == u"resource") {
        return satisfies(pr, resource_policy);
    }
    if (parts[0] == u"private") {
        // The folder is compared as a number and not as text, so "1234" and "00001234" both belong
        // to the secure id 0x1234. A process in its own folder is never asked for the policy.
        if (pr && private_folder_number(parts[1]) == pr->security_info().secure_id) {
            return true;
        }
        return satisfies(pr, private_policy);
    }
    return true;
}

const caging_policy_set &read_policy_set() {
    // Built on the first call and shared from then on. The initialisers follow the member order:
    // private, sys, resource.
    static const caging_policy_set set{make_security_policy({capability_all_files}),
        make_security_policy({capability_all_files}), make_always_pass_policy()};
    return set;
}

const caging_policy_set &write_policy_set() {
    // Here the order of the initialisers matters between the first two: swapped, they would ask
    // TCB for private folders and only AllFiles below \sys.
    static const caging_policy_set set{make_security_policy({capability_all_files}),
        make_security_policy({capability_tcb}), make_security_policy({capability_tcb})};
    return set;
}

bool check_data_caging(const common::guest_path &path, kernel::process *pr, const caging_policy_set &policies) {
    return check_data_caging(path, pr, policies.private_policy, policies.sys_policy, policies.resource_policy);
}

// The result carries no drive. An id of 0x101F gives "\Private\0000101F\", and a null process,
// whose id stays 0, gives "\Private\00000000\".
common::guest_path get_private_path(kernel::process *pr) {
    std::uint32_t id = 0;
    if (pr) {
        id = pr->get_kernel()->get_epoc_version() > epoc81a ? pr->security_info().secure_id : std::get<2>(pr->uids());
    }
    return common::guest_path(common::utf8_to_utf16(fmt::format("\\Private\\{:08X}\\", id)));
}

common::guest_path get_private_path_on_drive(kernel::process *pr, std::int32_t drive) {
    // The braces make a string of two characters, such as "C:"; with parentheses the first value
    // would be taken as a repeat count. The drive is not checked here, so the request handlers
    // test its range first.
    std::u16string text{drive_to_char16(drive), u':'};
    return common::guest_path(text + get_private_path(pr).text());
}

path_parser::path_parser(std::u16string name, std::u16string related, parse_record record)
    : name(std::move(name))
    , related(std::move(related))
    , record(record) {}

// Fields are appended to result in order, and each takes the first source that has it. With the
// name "b.txt", no related name and the default "C:\Data\", the drive is "C:" at 0 with length 2,
// the path "\Data\" at 2 with length 6, and the name "b" at 8 with length 1. Nothing clears
// result, so a parser serves one run.
const parse_record &path_parser::run(const std::u16string &default_path) {
    // Drops the positions and marks the client sent. Its flags are kept, and the parse adds to
    // them.
    std::memset(record.fields, 0, sizeof(record.fields));
    const std::u16string *sources[] = {&name, &related, &default_path};
    for (int i = field_drive; i <= field_extension; i++) {
        const std::size_t start = result.size();
        found = false;
        for (std::size_t s = 0; s < 3; s++) {
            if (!found) {
                found = take(static_cast<field>(i), *sources[s]);
            }
            // Tested only for the first source: a field that came from the related name or the
            // default path keeps 0 here.
            if (s == 0 && found) {
                record.fields[i][2] = 1;
            }
        }
        record.fields[i][0] = static_cast<std::uint8_t>(start);
        record.fields[i][1] = static_cast<std::uint8_t>(result.size() - start);
    }
    // The text must fit both the maximum the client stated and the record's own array; otherwise
    // the name and its header stay as they came, though the fields are filled. The header keeps
    // its top four bits and takes the length in the others: 13 characters turn 0x30000000 into
    // 0x3000000D.
    if (result.size() <= record.name_max_length && result.size() <= parse_record::name_capacity) {
        std::copy(result.begin(), result.end(), record.name);
        record.name_header = (record.name_header & 0xF0000000u) | static_cast<std::uint32_t>(result.size());
    }
    return record;
}

// A false answer sends run on to the next source, so a take method may touch result or the flags
// only when it returns true.
bool path_parser::take(field which, const std::u16string &text) {
    switch (which) {
    case field_drive:
        return take_drive(text);
    case field_path:
        return take_path(text);
    case field_name:
        return take_name(text);
    case field_extension:
        return take_extension(text);
    }
    return false;
}

bool path_parser::take_drive(const std::u16string &text) {
    if (text.size() < 2 || text[1] != u':') {
        return false;
    }
    result += text.substr(0, 2);
    return true;
}

// Takes everything from the first '\' to the last, both included; what follows belongs to the name
// and extension. In "C:\b.txt" the two are the same separator, so the path is "\" and the root
// flag is set.
bool path_parser::take_path(const std::u16string &text) {
    const std::size_t first = text.find(u'\\');
    if (first == std::u16string::npos) {
        return false;
    }
    const std::size_t last = text.rfind(u'\\');
    if (first == last) {
        record.flags |= parse_root_path;
    }
    result += text.substr(first, last - first + 1);
    return true;
}

// Only the last dot splits off the extension, so "a.b.c" gives the name "a.b". For ".txt" nothing
// is left in front of the dot, which counts as no name, and the next source is asked.
bool path_parser::take_name(const std::u16string &text) {
    std::u16string taken = common::filename_u16(text);
    if (const std::size_t dot = taken.rfind(u'.'); dot != std::u16string::npos) {
        taken.erase(dot);
    }
    if (taken.empty()) {
        return false;
    }
    note_wildcards(taken);
    result += taken;
    return true;
}

bool path_parser::take_extension(const std::u16string &text) {
    const std::u16string taken = common::path_extension_u16(text);
    if (taken.empty()) {
        return false;
    }
    note_wildcards(taken);
    result += taken;
    return true;
}

// The two masks share the bits 0x05, so a name with both '?' and '*' sets 0x35. Only the text that
// is really taken is examined; wildcards in a source that was passed over leave no flag.
void path_parser::note_wildcards(const std::u16string &taken) {
    if (taken.find(u'?') != std::u16string::npos) {
        record.flags |= parse_wild_one;
    }
    if (taken.find(u'*') != std::u16string::npos) {
        record.flags |= parse_wild_any;
    }
}

// The order of the tests decides what the client is told about a name with several faults: empty,
// too long, bad drive, relative with folders, wildcards, completed name too long, and then the
// components from left to right.
std::int32_t check_name_validity(const std::u16string &name, const common::guest_path &session_path,
    name_check_record *record, char16_t &bad_character) {
    const auto refuse = [&](char16_t c, name_error kind) {
        bad_character = c;
        if (record) {
            record->error_kind = kind;
            record->bad_position = 0;
            if (kind == name_bad_character) {
                // The position is looked up in the name as given, not in the completed one, so a
                // character that came from the session path alone yields 0. '.' is searched from
                // the front, the others from the back: '*' in "a*b*c" is reported at 4.
                const std::size_t at = c == u'.' ? name.find(c) : name.rfind(c);
                record->bad_position = at == std::u16string::npos ? 0 : static_cast<std::uint32_t>(at + 1);
            }
        }
        return error_bad_name;
    };
    const std::u16string &session = session_path.text();

    if (name.empty()) {
        return refuse(u' ', name_bad_name);
    }
    const bool use_session = record ? record->use_session_path != 0 : true;
    // The session's length counts here only for the extended form that asks for it. The completed
    // name is measured again below, whichever form was used.
    const std::size_t checked_length = name.size() + (record && use_session ? session.size() : 0);
    if (checked_length > max_name_length) {
        return refuse(u' ', name_too_long);
    }

    std::u16string drive;
    std::u16string_view rest(name);
    if (name.size() >= 2 && name[1] == u':') {
        const char16_t letter = name[0];
        // Only ASCII letters name a drive. "1:\a" is refused for its ':' at position 2, not for
        // the digit.
        if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) {
            return refuse(u':', name_bad_character);
        }
        drive = name.substr(0, 2);
        rest.remove_prefix(2);
    }
    if (name.size() != 2 || drive.empty()) {
        // A relative name with folders in it is no name the server takes.
        if ((rest.empty() || rest.front() != u'\\') && rest.find(u'\\') != std::u16string_view::npos) {
            // "a\b" holds no illegal character and is refused as a bad name, while "a|b\c" is
            // refused for '|' at position 2.
            const char16_t c = last_illegal(name);
            return c != no_character ? refuse(c, name_bad_character) : refuse(u' ', name_bad_name);
        }
    }

    const std::size_t last_separator = name.rfind(u'\\');
    const std::u16string_view file_part =
        last_separator == std::u16string::npos ? rest : std::u16string_view(name).substr(last_separator + 1);
    // The last component is tested before the whole name, and there '*' goes before '?'. In the
    // folders the order is reversed, so "\a*\b?\c" reports '?'.
    if (file_part.find(u'*') != std::u16string_view::npos) {
        return refuse(u'*', name_bad_character);
    }
    if (file_part.find(u'?') != std::u16string_view::npos) {
        return refuse(u'?', name_bad_character);
    }
    if (name.find(u'?') != std::u16string::npos) {
        return refuse(u'?', name_bad_character);
    }
    if (name.find(u'*') != std::u16string::npos) {
        return refuse(u'*', name_bad_character);
    }

    std::u16string full = name;
    // Completes the name with the session's drive when it has none, and with the session's folders
    // unless it starts at the root. With the session path "C:\Data\x", "a.txt" gets "\Data\" in
    // front: what follows the last separator of the session path is left out.
    if (use_session) {
        full = drive.empty() ? session_path.root_name().text() : drive;
        const std::size_t first = session.find(u'\\');
        if ((rest.empty() || rest.front() != u'\\') && first != std::u16string::npos) {
            full += session.substr(first, session.rfind(u'\\') - first + 1);
        }
        full += rest;
    }
    if (full.size() > max_name_length) {
        return refuse(u' ', name_too_long);
    }

    const auto valid = [&] {
        bad_character = 0;
        if (record) {
            record->error_kind = name_valid;
            record->bad_position = 0;
        }
        return error_none;
    };
    // The drive and one leading separator go first, so that an empty component found in the loop
    // means two separators in a row, as in "\a\\b".
    std::u16string_view walk(full);
    if (walk.size() >= 2 && walk[1] == u':') {
        walk.remove_prefix(2);
    }
    if (!walk.empty() && walk.front() == u'\\') {
        walk.remove_prefix(1);
    }
    while (!walk.empty()) {
        const std::size_t end = walk.find(u'\\');
        std::u16string_view component = walk.substr(0, end);
        if (end != std::u16string_view::npos && component.empty()) {
            return refuse(u'\\', name_bad_character);
        }
        // Trailing whitespace is ignored only for the two tests that follow: a component of blanks
        // counts as empty, and "a. " is refused for its dot just like "a.". The illegal characters
        // are looked for in the untrimmed component.
        std::u16string_view trimmed = component;
        while (!trimmed.empty() && is_whitespace(trimmed.back())) {
            trimmed.remove_suffix(1);
        }
        if (trimmed.empty()) {
            return refuse(u' ', name_bad_name);
        }
        if (trimmed.back() == u'.') {
            return refuse(u'.', name_bad_character);
        }
        if (const char16_t c = last_illegal(component); c != no_character) {
            return refuse(c, name_bad_character);
        }
        // The last component has passed, and the earlier ones were tested on the way here.
        if (end == std::u16string_view::npos) {
            return valid();
        }
        walk.remove_prefix(end + 1);
    }
    // The name ends with a separator, or holds no component: a folder, which only the
    // extended form takes.
    if (record && !full.empty() && full.back() == u'\\') {
        return valid();
    }
    // The simple form ends here for "\a\", which the extended form has just accepted as a folder.
    return refuse(u' ', name_bad_name);
}

}  // namespace ulmaro::epoc

namespace ulmaro {

namespace {

// A drive number as requests 85 and 87 take it: A: to Z:.
bool is_drive_number(std::int32_t drive) {
    return drive >= drive_a && drive < drive_count;
}

// Requests 13 and 15: the path in argument 0 is taken as it is, unresolved and unchecked.
void set_path_from_argument(service::ipc_context *ctx, common::guest_path &target) {
    // The target changes only when the argument can be read. Both ways out complete the request,
    // so a caller must not complete it again.
    std::optional<common::guest_path> path = ctx->get_argument_value<common::guest_path>(0);
    if (!path) {
        ctx->complete(epoc::error_argument);
        return;
    }
    target = std::move(*path);
    ctx->complete(epoc::error_none);
}

}  // namespace

void fs_server_client::default_path(service::ipc_context *ctx) {
    ctx->answer_text(0, get_server()->default_path.text());
    ctx->complete(epoc::error_none);
}

void fs_server_client::set_default_path(service::ipc_context *ctx) {
    set_path_from_argument(ctx, get_server()->default_path);
}

void fs_server_client::session_path(service::ipc_context *ctx) {
    ctx->answer_text(0, current_path.text());
    ctx->complete(epoc::error_none);
}

void fs_server_client::set_session_path(service::ipc_context *ctx) {
    set_path_from_argument(ctx, current_path);
}

void fs_server_client::parse(service::ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    const std::optional<epoc::parse_record> record = ctx->get_argument_data_from_descriptor<epoc::parse_record>(2);
    if (!name || !record) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A missing related name becomes an empty text, which has no fields, so the default path fills
    // the gaps. The name and the record are required.
    epoc::path_parser parser(*name, ctx->get_argument_value<std::u16string>(1).value_or(std::u16string()), *record);
    ctx->answer(2, parser.run(get_server()->default_path.text()));
    ctx->complete(epoc::error_none);
}

void fs_server_client::set_session_flag(service::ipc_context *ctx) {
    session_flag = 1;
    ctx->complete(epoc::error_none);
}

void fs_server_client::is_valid_name(service::ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    char16_t bad = 0;
    // A non-zero argument 3 selects the extended form, whose record goes in with the session flag
    // and comes back with the reason and position. The validity code itself completes the request
    // in either form.
    if (ctx->get_argument_value<std::uint32_t>(3).value_or(0) != 0) {
        std::optional<epoc::name_check_record> record =
            ctx->get_argument_data_from_descriptor<epoc::name_check_record>(3);
        if (!record) {
            ctx->complete(epoc::error_argument);
            return;
        }
        const std::int32_t result = epoc::check_name_validity(*name, current_path, &*record, bad);
        ctx->answer(3, *record);
        ctx->complete(result);
        return;
    }
    const std::int32_t result = epoc::check_name_validity(*name, current_path, nullptr, bad);
    // The offending character is written back only when the client asks for it with a non-zero
    // value in argument 1.
    if (ctx->get_argument_data_from_descriptor<std::uint32_t>(1).value_or(0) != 0) {
        ctx->answer(2, bad);
    }
    ctx->complete(result);
}

void fs_server_client::session_to_private(service::ipc_context *ctx) {
    const std::int32_t drive = ctx->get_argument_value<std::int32_t>(0).value_or(-1);
    kernel::process *pr = ctx->sender_process();
    // A missing drive argument was read as -1, which is no drive number, so it is refused here and
    // current_path stays as it was.
    if (!pr || !is_drive_number(drive)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    current_path = epoc::get_private_path_on_drive(pr, drive);
    ctx->complete(epoc::error_none);
}

void fs_server_client::private_path(service::ipc_context *ctx) {
    ctx->answer_text(0, epoc::get_private_path(ctx->sender_process()).text());
    ctx->complete(epoc::error_none);
}

void fs_server_client::create_private_path(service::ipc_context *ctx) {
    const std::int32_t drive = ctx->get_argument_value<std::int32_t>(0).value_or(-1);
    kernel::process *pr = ctx->sender_process();
    if (!pr || !is_drive_number(drive)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const common::guest_path path = epoc::get_private_path_on_drive(pr, drive);
    io_system *io = get_server()->io();
    // A folder that is already there counts as success and leaves no entry in the journal.
    if (io && io->path_exists(path)) {
        ctx->complete(epoc::error_none);
        return;
    }
    // The change is recorded before the folder is made, so an entry exists even if make_dir then
    // fails. Without a file system the request ends in error_permission_denied.
    if (io) {
        io->journal().record_change(path);
    }
    ctx->complete(io && io->make_dir(path) ? epoc::error_none : epoc::error_permission_denied);
}

}  // namespace ulmaro
