#pragma once

// The file server's path rules: resolving a path a guest gave against its session path, the
// data-caging check that keeps processes out of other processes' private folders and out of
// \sys and \resource, private paths, and the records of the parse and name-check requests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/path.h"
#include "utils/security.h"

namespace ulmaro::kernel {
class process;
}

namespace ulmaro::epoc {

// The absolute path of a path a guest program gave, resolved against the session path: a path
// that starts with a separator takes the session's drive, a path with drive and root directory
// stands as it is, anything else is joined to the session path (a drive-relative one under its
// own drive). Runs of spaces become one, leading and trailing spaces and carriage returns go,
// and "." and ".." are worked out as the file systems work them out, so that a check sees the
// path that is opened. Nothing when ".." climbs above the drive's root, which no file system
// opens either.
std::optional<common::guest_path> make_absolute_path(const common::guest_path &session_path,
    const common::guest_path &client_path);

// A file name a client hands another server, which opens the file with its own rights (the
// font and bitmap server's font and bitmap files): worked out as for a file server session at
// the default path "C:\", so that a caging check sees the path that is opened.
std::optional<common::guest_path> make_server_side_path(const common::guest_path &client_path);

// Whether the process may use the absolute path: another process's "\private\<id>\" folder
// asks the private policy, "\sys\..." the sys policy and "\resource\..." the resource policy.
// EKA1's "\system\libs\" and "\system\programs\" count as "\sys\bin\", as the drives open them.
// Everything passes before EKA2; a null process passes nothing that asks a policy.
bool check_data_caging(const common::guest_path &path, kernel::process *pr, const security_policy &private_policy,
    const security_policy &sys_policy, const security_policy &resource_policy);

// The three policies of a caging check. Reading needs AllFiles in another process's private
// folder and below \sys, nothing below \resource; writing needs AllFiles in another process's
// private folder and TCB below \sys and \resource.
struct caging_policy_set {
    security_policy private_policy;
    security_policy sys_policy;
    security_policy resource_policy;
};
const caging_policy_set &read_policy_set();
const caging_policy_set &write_policy_set();
bool check_data_caging(const common::guest_path &path, kernel::process *pr, const caging_policy_set &policies);

// "\Private\XXXXXXXX\": the secure id (EKA2) or the third UID (EKA1) in 8 upper-case digits.
common::guest_path get_private_path(kernel::process *pr);
// The same behind the drive's letter and ':'.
common::guest_path get_private_path_on_drive(kernel::process *pr, std::int32_t drive);

// The record the parse request fills (guest format). The defaults are what the fields hold
// where the client's descriptor is too short to supply them.
struct parse_record {
    static constexpr std::uint32_t name_capacity = 256;
    static constexpr std::uint32_t modifiable_buffer = 3u << 28;

    std::uint32_t flags = 0;
    // Per field (drive, path, name, extension): position, length, taken from the name, 0.
    std::uint8_t fields[4][4] = {};
    std::uint8_t kept[4] = {};
    std::uint32_t name_header = modifiable_buffer;
    std::uint32_t name_max_length = name_capacity;
    char16_t name[name_capacity] = {};
};
static_assert(sizeof(parse_record) == 544);
static_assert(offsetof(parse_record, fields) == 4);
static_assert(offsetof(parse_record, kept) == 20);
static_assert(offsetof(parse_record, name_header) == 24);
static_assert(offsetof(parse_record, name_max_length) == 28);
static_assert(offsetof(parse_record, name) == 32);

// Flags the parse ORs into the record.
inline constexpr std::uint32_t parse_wild_one = 0x15;
inline constexpr std::uint32_t parse_wild_any = 0x25;
inline constexpr std::uint32_t parse_root_path = 0x08;

// The working state of one parse: the full name is built field by field from the name, the
// related name and the default path, the first of them that has the field.
class path_parser {
public:
    enum field : int { field_drive = 0, field_path = 1, field_name = 2, field_extension = 3 };

    path_parser(std::u16string name, std::u16string related, parse_record record);

    // Fills the record from the three sources, the default path last; the record afterwards.
    const parse_record &run(const std::u16string &default_path);
    const std::u16string &full_name() const { return result; }

private:
    // Appends the field when the text has it; whether it did.
    bool take(field which, const std::u16string &text);
    bool take_drive(const std::u16string &text);
    bool take_path(const std::u16string &text);
    bool take_name(const std::u16string &text);
    bool take_extension(const std::u16string &text);
    void note_wildcards(const std::u16string &taken);

    std::u16string name;
    std::u16string related;
    std::u16string result;
    parse_record record;
    bool found = false;
};

// The record of the extended name check (guest format).
struct name_check_record {
    std::int32_t error_kind = 0;  // name_error
    std::uint32_t use_session_path = 0;
    std::uint32_t bad_position = 0;  // 1-based, 0 when none
};
static_assert(sizeof(name_check_record) == 12);
static_assert(offsetof(name_check_record, use_session_path) == 4);
static_assert(offsetof(name_check_record, bad_position) == 8);

enum name_error : std::int32_t {
    name_valid = 0,
    name_bad_character = 1,
    name_bad_name = 2,
    name_too_long = 3,
};

// 0 for a valid name, -28 otherwise, with the offending character (0 when valid) and, with a
// record, the reason and the character's position. With a record its flag says whether the
// name is completed with the session path; without one it always is.
std::int32_t check_name_validity(const std::u16string &name, const common::guest_path &session_path,
    name_check_record *record, char16_t &bad_character);

}  // namespace ulmaro::epoc
