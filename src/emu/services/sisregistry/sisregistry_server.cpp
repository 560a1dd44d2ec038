/*
 * Answers package registry requests by turning the package manager's records into guest replies. A
 * session first renumbers the request for the running release, then either handles it itself or
 * passes it to the subsession whose handle is in argument 3. A subsession keeps just a UID and an
 * index, so it holds no record that a removal could leave dangling. Replies of variable length go
 * through one measure-then-write path, which runs the same serializing callback twice. The package
 * manager pointer is shared by the server and its sessions and may be null, so it is checked
 * before use.
 */
#include "services/sisregistry/sisregistry_server.h"

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/ipc.h"
#include "loader/sis_fields.h"
#include "package/packages.h"
#include "utils/externalize.h"

#include <algorithm>
#include <functional>

namespace ulmaro::service {

namespace {

using common::chunkyseri;
using common::chunkyseri_mode;

// Session functions, numbered as after the remapping.
enum session_function : std::int32_t {
    // These numbers must stay apart from the subsession ones below, because the session chooses
    // between the two groups by number alone, before it looks at a handle.
    fn_open_registry_uid = 0,
    fn_open_registry_package = 1,
    fn_in_rom = 29,
    fn_installed_uids = 33,
    fn_installed_packages = 34,
    fn_sid_to_package = 35,
    fn_is_installed = 36,
    fn_package_record = 42,
    fn_register_package = 65,
    fn_register_update = 66,
    fn_remove_registration = 67,
};

// Subsession functions.
enum subsession_function : std::int32_t {
    fn_close = 3,
    fn_version = 5,
    fn_vendor_text = 8,
    fn_package_name = 9,
    fn_sub_in_rom = 10,
    fn_install_drive_mask = 13,
    fn_install_time = 22,
    fn_status_block = 23,
    fn_controller_install_flag = 26,
    fn_uid = 41,
    fn_sids = 45,
    fn_extract_stub = 46,
    fn_files = 47,
    fn_augmentations = 48,
    fn_preinstalled = 50,
    fn_total_length = 51,
    fn_own_entry = 52,
    fn_removable = 54,
};

// The subsession functions whose numbers moved between releases: up to 9.3 FP1, and after.
struct moved_functions {
    // The tables below fill these fields by position, so a new field or a changed order must be
    // carried into both of them.
    std::int32_t install_type;
    std::int32_t status_flag_3;
    std::int32_t non_base_entries;
    std::int32_t embedded_packages;
    std::int32_t dependencies;
    std::int32_t status_flag_2;
};
// The same number can mean different things in the two tables: 68 asks for the non-base entries
// here and for the install type in the later one. The -1 fills the place of status_flag_2, which
// has no number in these releases.
constexpr moved_functions functions_up_to_fp1 = {72, 74, 68, 70, 69, -1};
constexpr moved_functions functions_from_fp2 = {68, 258, 259, 260, 262, 263};

// Runs the callback over a null buffer to count bytes. The callback runs again for the real write,
// so it must produce the same data both times and change nothing that it serializes.
std::uint32_t measured_size(const std::function<void(chunkyseri &)> &absorb) {
    chunkyseri measure(nullptr, 0, chunkyseri_mode::measuring);
    absorb(measure);
    return static_cast<std::uint32_t>(measure.used_size());
}

// The size must come from measured_size with the same callback, as the buffer does not grow while
// it is written.
std::vector<std::uint8_t> written_bytes(std::uint32_t size, const std::function<void(chunkyseri &)> &absorb) {
    std::vector<std::uint8_t> bytes(size);
    chunkyseri write(bytes.data(), bytes.size(), chunkyseri_mode::writing);
    absorb(write);
    return bytes;
}

// Measures the reply, then writes it into the argument when it fits; otherwise the argument
// gets the size it needs and the request -9.
void complete_sized(ipc_context *ctx, int idx, const std::function<void(chunkyseri &)> &absorb) {
    // For three installed UIDs the reply is a four-byte count and three four-byte values, 16 bytes
    // in all. A buffer with room for 12 gets the number 16 and the overflow error; one with room
    // for 16 gets the list.
    const std::uint32_t size = measured_size(absorb);
    if (size > ctx->get_argument_max_data_size(idx)) {
        ctx->answer(idx, size);
        ctx->complete(epoc::error_overflow);
        return;
    }
    // The reply is built in host memory and handed over in one piece, after the size check, so a
    // client never sees part of a list.
    const std::vector<std::uint8_t> bytes = written_bytes(size, absorb);
    ctx->answer(idx, bytes.data(), size);
    ctx->complete(0);
}

// Meant for measuring and writing: the count is taken from the vector and goes in front of the
// items. In reading mode the vector would not be resized to the count that was read.
template <typename T, typename Absorb>
void absorb_items(chunkyseri &seri, std::vector<T> &items, Absorb absorb_item) {
    std::uint32_t count = static_cast<std::uint32_t>(items.size());
    seri.absorb(count);
    for (T &item : items) {
        absorb_item(item, seri);
    }
}

// Absorbs each record through its package_entry part, the same layout that open_package reads
// back, so a client can take an entry from such a list and open it.
void absorb_entry_pointers(chunkyseri &seri, std::vector<manager::package_record *> &records) {
    absorb_items(seri, records, [](manager::package_record *record, chunkyseri &s) {
        static_cast<manager::package_entry &>(*record).absorb(s);
    });
}

// An empty result means the argument could not be read as a word. The callers choose the error for
// that themselves: fn_in_rom answers error_general, the others error_argument.
std::optional<std::uint32_t> packed_word(ipc_context *ctx, int idx) {
    return ctx->get_argument_data_from_descriptor<std::uint32_t>(idx);
}

// A record the guest sends: a fresh record filled from the descriptor's current bytes.
std::optional<manager::package_record> record_argument(ipc_context *ctx, int idx) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(idx);
    const std::uint64_t size = ctx->get_argument_data_size(idx);
    if (!data || size == 0) {
        return std::nullopt;
    }
    // The record is parsed from a private copy, so the serializer never works on guest memory
    // directly.
    std::vector<std::uint8_t> bytes(data, data + size);
    manager::package_record record;
    chunkyseri read(bytes.data(), bytes.size(), chunkyseri_mode::reading);
    record.absorb(read);
    return record;
}

// A missing descriptor gives an empty vector and not an error. The install and update requests go
// on with it and leave the verdict to the package manager.
std::vector<std::uint8_t> controller_argument(ipc_context *ctx, int idx) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(idx);
    if (!data) {
        return {};
    }
    return {data, data + ctx->get_argument_data_size(idx)};
}

// The target paths of the files from start on, as descriptor strings after their count. When
// limit is set, only as many names as fit in it are counted; count answers how many were.
struct name_list {
    const manager::package_record &record;
    std::size_t start;
    std::uint32_t count;

    void absorb(chunkyseri &seri) {
        // The count is written as it stands, so whoever fills the struct must see to it that start
        // plus count stays within the files. Both users do: one takes all files from 0, the other
        // takes its count from names_that_fit.
        seri.absorb(count);
        for (std::size_t i = start; i < start + count && i < record.files.size(); i++) {
            std::u16string name = record.files[i].target.text();
            epoc::absorb_des_string16(name, seri);
        }
    }
};

// How many names from start fit in limit bytes with their count; none when the record has files
// and not even one fits.
std::optional<std::uint32_t> names_that_fit(const manager::package_record &record, std::size_t start, std::uint64_t limit) {
    chunkyseri measure(nullptr, 0, chunkyseri_mode::measuring);
    std::uint32_t count = 0;
    // The count shares the buffer with the names, so its bytes are measured first.
    measure.absorb(count);
    for (std::size_t i = start; i < record.files.size(); i++) {
        std::u16string name = record.files[i].target.text();
        epoc::absorb_des_string16(name, measure);
        // The name that crosses the limit has been measured but is not counted. With a limit of
        // 100 and running sizes of 4, 44, 84 and 124, the third name breaks the loop and the
        // result is 2.
        if (measure.used_size() > limit) {
            break;
        }
        count++;
    }
    // Zero is a good answer for a record without files, whose reply is then a bare count.
    if (!record.files.empty() && count == 0) {
        return std::nullopt;
    }
    return count;
}

// The request has two forms. On 9.1 and 9.3 FP1 argument 0 is the reply buffer and gets the names
// of all files at once. Elsewhere argument 0 holds a mode: 0 asks for the number of files in
// argument 1, and 1 asks for names from the index in argument 1 on, written to argument 2. A
// client can so read ten files in pages: if the first reply counts four names, the next request
// starts at 4.
void extract_stub(ipc_context *ctx, const manager::package_record &record, epocver version) {
    if (version == epoc91 || version == epoc93fp1) {
        if (ctx->get_argument_max_data_size(0) == 0) {
            ctx->complete(epoc::error_argument);
            return;
        }
        name_list all{record, 0, static_cast<std::uint32_t>(record.files.size())};
        complete_sized(ctx, 0, [&](chunkyseri &seri) { all.absorb(seri); });
        return;
    }
    const std::optional<std::uint32_t> mode = packed_word(ctx, 0);
    if (!mode) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (*mode == 0) {
        ctx->answer(1, static_cast<std::uint32_t>(record.files.size()));
        ctx->complete(0);
        return;
    }
    if (*mode != 1) {
        LOG_ERROR(service_sisregistry, "Unidentified stub extraction mode {}", *mode);
        ctx->complete(0);
        return;
    }
    const std::optional<std::uint32_t> start = packed_word(ctx, 1);
    const std::uint64_t room = ctx->get_argument_max_data_size(2);
    // Start is needed as a value, and a buffer without room could not even take the count.
    if (!start || room == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::optional<std::uint32_t> count = names_that_fit(record, *start, room);
    if (!count) {
        LOG_ERROR(service_sisregistry, "Buffer too small to hold at least one filename!");
        ctx->complete(epoc::error_no_memory);
        return;
    }
    name_list some{record, *start, *count};
    // The names were already cut to the room of this same argument, and the layout measured here
    // is the same, so the reply fits.
    complete_sized(ctx, 2, [&](chunkyseri &seri) { some.absorb(seri); });
}

// The type of the value decides what is written to the guest, which is why callers turn a bool
// into a 32-bit word first. Changing the type of a record field that is passed here changes the
// reply.
template <typename T>
void complete_value(ipc_context *ctx, const T &value) {
    // A descriptor too short for the value is left as it is, and the request fails for it.
    ctx->answer(0, value);
    ctx->complete(0);
}

} // namespace

std::int32_t remap_sisregistry_function(std::int32_t function, epocver version) {
    // Numbers outside 17 to 32 are the same in all releases handled here. Inside the range, 31 on
    // 9.1 and 32 on 9.4 both become 33, the list of installed UIDs. Subsession numbers shift by
    // the same rule: 21 on 9.4 becomes 22, the install time.
    if (version > epoc94 || function < 17 || function > 32) {
        return function;
    }
    return function + ((version == epoc91 || version == epoc93fp1) ? 2 : 1);
}

bool sisregistry_client_subsession::fetch(ipc_context *ctx, manager::packages &packages) {
    const std::int32_t function = ctx->msg->function;
    // Close comes before the record lookup, so a subsession can still be closed after its package
    // has been removed. It returns true and does not free itself, because the session owns this
    // object and may only destroy it once the call is over.
    if (function == fn_close) {
        ctx->complete(0);
        return true;
    }
    manager::package_record *record = packages.package_by_uid(package_uid, package_index);
    if (!record) {
        ctx->complete(epoc::error_not_found);
        return false;
    }
    const epocver version = ctx->kern->get_epoc_version();
    const bool up_to_fp1 = version <= epoc93fp1;
    // The moved numbers all lie outside the range that remap_sisregistry_function shifts, so the
    // two version rules do not affect each other.
    const moved_functions &moved = up_to_fp1 ? functions_up_to_fp1 : functions_from_fp2;
    switch (function) {
    case fn_version:
        complete_value(ctx, record->version);
        return false;
    case fn_vendor_text:
    case fn_package_name:
        ctx->answer_text(0, function == fn_vendor_text ? record->vendor_text : record->package_name);
        ctx->complete(0);
        return false;
    case fn_sub_in_rom:
        complete_value(ctx, record->in_rom);
        return false;
    case fn_install_drive_mask:
        complete_value(ctx, record->install_drive_mask);
        return false;
    case fn_install_time:
        complete_value(ctx, record->install_time);
        return false;
    case fn_status_block:
        complete_value(ctx, record->status_block);
        return false;
    case fn_controller_install_flag: {
        std::uint32_t flag = 0;
        loader::sis_controller controller;
        // One controller with the lowest flag bit set is enough: flags of 5 give 1, flags of 4
        // leave the search going. A controller that cannot be read is passed over, and a package
        // without controllers answers 0.
        for (const manager::controller_info &info : record->controllers) {
            if (packages.read_controller(record->uid, record->index, info.number, controller)
                && (controller.info.install_flags & 1)) {
                flag = 1;
                break;
            }
        }
        complete_value(ctx, flag);
        return false;
    }
    case fn_uid:
        complete_value(ctx, record->uid);
        return false;
    case fn_sids:
        complete_sized(ctx, 0, [&](chunkyseri &seri) {
            absorb_items(seri, record->sids, [](std::uint32_t &sid, chunkyseri &s) { s.absorb(sid); });
        });
        return false;
    case fn_extract_stub:
    case fn_files:
    case fn_total_length: {
        // The file descriptions stay in the registry file until asked for.
        std::optional<manager::package_record> stored = packages.stored_record(*record);
        // The record is known at this point but its stored form could not be had, hence
        // error_corrupt and not error_not_found.
        if (!stored) {
            ctx->complete(epoc::error_corrupt);
            return false;
        }
        if (function == fn_extract_stub) {
            extract_stub(ctx, *stored, version);
        } else if (function == fn_files) {
            complete_sized(ctx, 0, [&](chunkyseri &seri) {
                absorb_items(seri, stored->files, [](manager::file_description &f, chunkyseri &s) { f.absorb(s); });
            });
        } else {
            complete_value(ctx, stored->files_size());
        }
        return false;
    }
    case fn_augmentations: {
        std::vector<manager::package_record *> found;
        // An augmentation is not searched for augmentations of its own; it gets an empty list, a
        // count of 0, and no error.
        if (record->install_type != manager::install_type_augmentation) {
            found = packages.augmentations(record->uid);
        }
        complete_sized(ctx, 0, [&](chunkyseri &seri) { absorb_entry_pointers(seri, found); });
        return false;
    }
    case fn_preinstalled:
        complete_value(ctx, std::uint32_t{record->install_type == 3 || record->install_type == 4});
        return false;
    case fn_own_entry:
        complete_sized(ctx, 0, [&](chunkyseri &seri) { static_cast<manager::package_entry &>(*record).absorb(seri); });
        return false;
    case fn_removable:
        complete_value(ctx, record->removable);
        return false;
    // The moved numbers depend on the release at run time and cannot be case labels, so they are
    // compared one by one after the switch.
    default:
        break;
    }
    if (function == moved.install_type) {
        complete_value(ctx, record->install_type);
    } else if (function == moved.status_flag_3) {
        complete_value(ctx, record->status_flag_3);
    } else if (function == moved.status_flag_2) {
        complete_value(ctx, record->status_flag_2);
    } else if (function == moved.non_base_entries) {
        std::vector<manager::package_record *> found;
        // Augmentations and packages of install type 4 get an empty list here, again as a
        // successful reply.
        if (record->install_type != manager::install_type_augmentation && record->install_type != 4) {
            found = packages.non_base_entries(record->uid);
        }
        complete_sized(ctx, 0, [&](chunkyseri &seri) { absorb_entry_pointers(seri, found); });
    } else if (function == moved.embedded_packages) {
        complete_sized(ctx, 0, [&](chunkyseri &seri) {
            absorb_items(seri, record->embedded_packages, [](manager::package_entry &e, chunkyseri &s) { e.absorb(s); });
        });
    } else if (function == moved.dependencies) {
        complete_sized(ctx, 0, [&](chunkyseri &seri) {
            absorb_items(seri, record->dependencies, [](manager::package_dependency &d, chunkyseri &s) { d.absorb(s); });
        });
    } else {
        if (up_to_fp1) {
            LOG_ERROR(service_sisregistry, "Unimplemented FP1 opcode for sisregistry subsession 0x{:X}", function);
        } else {
            LOG_ERROR(service_sisregistry, "Unimplemented opcode for sisregistry subsession 0x{:X}", function);
        }
        ctx->complete(0);
    }
    return false;
}

sisregistry_client_session::sisregistry_client_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version, manager::packages *packages)
    : typical_session(svr, session_id, client_version)
    , packages_(packages) {}

void sisregistry_client_session::fetch(ipc_context *ctx) {
    // The new number is stored back in the message because the subsession reads it from there.
    // This must happen just once per request: a second pass would turn 17 into 18 and then into 19
    // on 9.4.
    ctx->msg->function = remap_sisregistry_function(ctx->msg->function, ctx->kern->get_epoc_version());
    const std::int32_t function = ctx->msg->function;
    switch (function) {
    case fn_open_registry_uid:
    case fn_open_registry_package:
    case fn_in_rom:
    case fn_installed_uids:
    case fn_installed_packages:
    case fn_sid_to_package:
    case fn_is_installed:
    case fn_package_record:
    case fn_register_package:
    case fn_register_update:
    case fn_remove_registration:
        // This check covers the session functions below and the helpers they call, which use
        // packages_ without testing it again.
        if (!packages_) {
            ctx->complete(epoc::error_general);
            return;
        }
        break;
    // Numbers not listed above belong to a subsession. A new session function therefore needs a
    // case in this switch as well as in the next one.
    default:
        route_to_subsession(ctx);
        return;
    }
    manager::packages &packages = *packages_;
    switch (function) {
    case fn_open_registry_uid: {
        const std::optional<std::uint32_t> uid = packed_word(ctx, 0);
        if (!uid) {
            ctx->complete(epoc::error_argument);
            return;
        }
        LOG_TRACE(service_sisregistry, "Open new subsession for UID 0x{:X}", *uid);
        // Opening by UID alone means index 0. A registration with another index is reached through
        // open_package, which takes the index from the client's entry.
        if (!packages.package_by_uid(*uid, 0)) {
            LOG_ERROR(service_sisregistry, "Package with UID 0x{:X} not found!", *uid);
            ctx->complete(epoc::error_not_found);
            return;
        }
        open_subsession(ctx, *uid, 0);
        return;
    }
    case fn_open_registry_package:
        open_package(ctx);
        return;
    case fn_in_rom: {
        const std::optional<std::uint32_t> uid = packed_word(ctx, 0);
        if (!uid) {
            ctx->complete(epoc::error_general);
            return;
        }
        const manager::package_record *record = packages.package_by_uid(*uid, 0);
        if (!record) {
            ctx->complete(epoc::error_not_found);
            return;
        }
        ctx->answer(1, record->in_rom);
        ctx->complete(0);
        return;
    }
    case fn_installed_uids: {
        std::vector<std::uint32_t> uids = packages.uids();
        complete_sized(ctx, 0, [&](chunkyseri &seri) {
            absorb_items(seri, uids, [](std::uint32_t &uid, chunkyseri &s) { s.absorb(uid); });
        });
        return;
    }
    case fn_installed_packages: {
        std::vector<manager::package_record *> all;
        // The list points into the package manager's own records, so the reply has to be finished
        // before anything changes them.
        for (auto &[uid, record] : packages.packages_by_uid) {
            all.push_back(&record);
        }
        complete_sized(ctx, 0, [&](chunkyseri &seri) { absorb_entry_pointers(seri, all); });
        return;
    }
    case fn_sid_to_package: {
        const std::optional<std::uint32_t> sid = packed_word(ctx, 0);
        // A buffer without room is refused as a bad argument, since complete_sized reports the
        // needed size through that same argument.
        if (!sid || !ctx->get_descriptor_argument_ptr(1) || ctx->get_argument_max_data_size(1) == 0) {
            ctx->complete(epoc::error_argument);
            return;
        }
        for (auto &entry : packages.packages_by_uid) {
            // A lambda may not capture a structured binding before clang 16, so no binding here.
            manager::package_record &record = entry.second;
            // The search ends at the first record that lists the secure id, even if a later one
            // lists it too.
            if (std::find(record.sids.begin(), record.sids.end(), *sid) != record.sids.end()) {
                complete_sized(ctx, 1, [&](chunkyseri &seri) { static_cast<manager::package_entry &>(record).absorb(seri); });
                return;
            }
        }
        LOG_TRACE(service_sisregistry, "SidToPackage for 0x{:X} can't be found", *sid);
        ctx->complete(epoc::error_not_found);
        return;
    }
    case fn_is_installed: {
        const std::optional<std::uint32_t> uid = packed_word(ctx, 0);
        if (!uid) {
            ctx->complete(epoc::error_argument);
            return;
        }
        ctx->answer(1, std::uint32_t{packages.is_installed(*uid)});
        ctx->complete(0);
        return;
    }
    case fn_package_record: {
        const std::optional<std::uint32_t> uid = packed_word(ctx, 0);
        if (!uid || !ctx->get_descriptor_argument_ptr(1) || ctx->get_argument_max_data_size(1) == 0) {
            ctx->complete(epoc::error_argument);
            return;
        }
        const manager::package_record *record = packages.package_by_uid(*uid, 0);
        // The lookup result is tested inside this expression because the check for a missing
        // record follows it. An unknown UID ends with error_not_found, a known one whose stored
        // record is missing with error_corrupt.
        std::optional<manager::package_record> stored = record ? packages.stored_record(*record) : std::nullopt;
        if (!record) {
            ctx->complete(epoc::error_not_found);
            return;
        }
        if (!stored) {
            ctx->complete(epoc::error_corrupt);
            return;
        }
        complete_sized(ctx, 1, [&](chunkyseri &seri) { stored->absorb(seri); });
        return;
    }
    case fn_register_package:
        install_package(ctx);
        return;
    case fn_register_update:
        install_package_update(ctx);
        return;
    // What is left here is fn_remove_registration. A number added to the first switch without its
    // own case in this one would end up removing a registration.
    default:
        remove_registration(ctx);
        return;
    }
}

void sisregistry_client_session::open_subsession(ipc_context *ctx, std::uint32_t uid, std::int32_t index) {
    // Tested before a slot is taken, so that no subsession is made whose handle the guest could
    // not be told.
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    auto made = std::make_unique<sisregistry_client_subsession>();
    made->package_uid = uid;
    made->package_index = index;
    const auto free = std::find(subsessions.begin(), subsessions.end(), nullptr);
    // The position is worked out before push_back, which may move the vector's storage and make
    // the iterator invalid. With slots 0 and 2 in use and slot 1 empty, the new subsession goes
    // into slot 1 and its handle is 2.
    std::size_t slot = static_cast<std::size_t>(free - subsessions.begin());
    if (free == subsessions.end()) {
        subsessions.push_back(std::move(made));
    } else {
        *free = std::move(made);
    }
    // Handles begin at 1, which leaves 0 free to mean that there is none in route_to_subsession.
    const auto handle = static_cast<std::uint32_t>(slot + 1);
    ctx->answer(3, handle);
    ctx->complete(0);
}

void sisregistry_client_session::open_package(ipc_context *ctx) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(0);
    const std::uint64_t room = ctx->get_argument_max_data_size(0);
    if (!data || room == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Copies the whole room of the descriptor, not its current length as record_argument does.
    std::vector<std::uint8_t> bytes(data, data + room);
    manager::package_entry entry;
    chunkyseri read(bytes.data(), bytes.size(), chunkyseri_mode::reading);
    entry.absorb(read);
    // Just the UID and index of the client's entry are used; the record found with them is the
    // registry's own.
    const manager::package_record *record = packages_->package_by_uid(entry.uid, entry.index);
    if (!record) {
        LOG_ERROR(packages, "Fail to open package with UID=0x{:X}, index={}", entry.uid, entry.index);
        ctx->complete(epoc::error_not_found);
        return;
    }
    open_subsession(ctx, record->uid, record->index);
}

void sisregistry_client_session::install_package(ipc_context *ctx) {
    std::optional<manager::package_record> record = record_argument(ctx, 0);
    if (!record) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // The record comes in argument 0 and the controller in argument 2, for a first registration
    // and for an update alike.
    const std::vector<std::uint8_t> controller = controller_argument(ctx, 2);
    ctx->complete(packages_->add_package(*record, std::span<const std::uint8_t>(controller)) ? 0 : epoc::error_general);
}

void sisregistry_client_session::install_package_update(ipc_context *ctx) {
    std::optional<manager::package_record> record = record_argument(ctx, 0);
    if (!record) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // An augmentation replaces the registration with its own index, so one with index 2 needs
    // index 2 to be registered already. Other updates need the package at index 0.
    const std::int32_t base_index = record->install_type == manager::install_type_augmentation ? record->index : 0;
    if (!packages_->package_by_uid(record->uid, base_index)) {
        LOG_ERROR(service_sisregistry, "No base package with UID 0x{:X} for update!", record->uid);
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::vector<std::uint8_t> controller = controller_argument(ctx, 2);
    // The earlier registration goes and the new one comes as one change: an update that cannot be
    // registered leaves the earlier one, whose files are still on the drives.
    bool replaced = false;
    const bool updated = packages_->update_package(*record, std::span<const std::uint8_t>(controller), replaced);
    // This flag decides the warning and nothing else; the client's result follows from updated.
    if (!replaced) {
        LOG_WARN(service_sisregistry, "Failure to remove existing package for update");
    }
    ctx->complete(updated ? 0 : epoc::error_general);
}

void sisregistry_client_session::remove_registration(ipc_context *ctx) {
    const std::optional<std::uint32_t> uid = packed_word(ctx, 0);
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(1);
    const std::optional<std::u16string> vendor = ctx->get_argument_value<std::u16string>(2);
    // The UID, package name and vendor name are all required, as the registration to remove is
    // looked up by the three together.
    if (!uid || !name || !vendor) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const manager::package_record *record = packages_->package_by_uid_and_names(*uid, *name, *vendor);
    if (!record) {
        LOG_ERROR(service_sisregistry, "Unable to find package with UID=0x{:X}, package name={}, vendor name={}", *uid,
            common::utf16_to_utf8_replacing(*name), common::utf16_to_utf8_replacing(*vendor));
        ctx->complete(epoc::error_not_found);
        return;
    }
    if (!packages_->remove_registration(*record)) {
        // The registration is still there: saying otherwise would have the client believe it gone.
        LOG_ERROR(service_sisregistry,
            "Failed to remove registeration of package with UID=0x{:X}, package name={}, vendor name={}", *uid,
            common::utf16_to_utf8_replacing(*name), common::utf16_to_utf8_replacing(*vendor));
        ctx->complete(epoc::error_general);
        return;
    }
    ctx->complete(0);
}

void sisregistry_client_session::route_to_subsession(ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    // The order of these tests matters: 0 is ruled out before 1 is subtracted, which would wrap
    // around, and the upper bound before the slot is read.
    if (handle == 0 || handle > subsessions.size() || !subsessions[handle - 1] || !packages_) {
        LOG_ERROR(service_sisregistry, "Unimplemented opcode for sisregistry session 0x{:X}", ctx->msg->function);
        ctx->complete(0);
        return;
    }
    if (subsessions[handle - 1]->fetch(ctx, *packages_) && handle <= subsessions.size()) {
        // The slot is emptied but stays in the vector, so the handles of the other subsessions
        // keep their meaning and open_subsession can use this one again.
        subsessions[handle - 1].reset();
    }
}

sisregistry_server::sisregistry_server(kernel_system *kern, system *sys, manager::packages *packages)
    : typical_server(kern, sys, sisregistry_server_name)
    , packages_(packages) {}

void sisregistry_server::connect(ipc_context &ctx) {
    // The session is created further down only for a client that gave its version.
    if (!get_client_version(ctx)) {
        // No version, no session; the connect still succeeds.
        ctx.complete(0);
        return;
    }
    create_session<sisregistry_client_session>(&ctx, packages_);
}

} // namespace ulmaro::service
