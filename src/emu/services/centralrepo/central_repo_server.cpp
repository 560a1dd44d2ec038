/*
 * Opens, shares and closes repositories for the clients of one server. A registered request goes
 * to the sender's session, which opens and closes subsessions itself and passes the other
 * functions to the subsession the message names. Opening takes the repository from the server's
 * cache or reads it from the first folder on the drive walk with a loadable file. Sessions share
 * that one record, with access_count counting the opens and attached listing the subsessions;
 * closing saves the record and undoes both. Reset reads from a separate, bounded cache filled by
 * the same walk.
 */
#include "services/centralrepo/central_repo_server.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/log.h"
#include "common/strings.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/centralrepo/cenrep_text.h"
#include "system/device_manager.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

// The session handles these two itself, because they make and remove the subsession that the other
// functions need.
constexpr std::int32_t fn_init = 0;
constexpr std::int32_t fn_close = 35;

struct opcode_row {
    std::int32_t opcode;
    const char *label;
};

// Every registered function; the others are answered -5 by the framework.
constexpr std::array<opcode_row, 29> opcode_table = {{
    {0, "CenRep::Init"},
    {1, "CenRep::CreateInt"},
    {2, "CenRep::CreateReal"},
    {3, "CenRep::CreateString"},
    {5, "CenRep::GetInt"},
    {6, "CenRep::SetInt"},
    {7, "CenRep::GetReal"},
    {8, "CenRep::SetReal"},
    {9, "CenRep::GetString"},
    {10, "CenRep::SetStr"},
    {11, "CenRep::Find"},
    {12, "CenRep::FindEqInt"},
    {13, "CenRep::FindEqReal"},
    {14, "CenRep::FindEqString"},
    {15, "CenRep::FindNeqInt"},
    {16, "CenRep::FindNeqReal"},
    {17, "CenRep::FindNeqString"},
    {18, "CenRep::GetFindResult"},
    {19, "CenRep::NofReqCheck"},
    {20, "CenRep::NofReq"},
    {21, "CenRep::NofCancel"},
    {22, "CenRep::NofCancelAll"},
    {23, "CenRep::GroupNofReq"},
    {24, "CenRep::GroupNofCancel"},
    {25, "CenRep::Reset"},
    {27, "CenRep::TransactionStart"},
    {28, "CenRep::TransactionCommit"},
    {29, "CenRep::TransactionCancel"},
    {35, "CenRep::Close"},
}};

// Starts at the colon, so that the single letter from drive_prefix completes it to a full path.
constexpr std::u16string_view private_tail = u":\\Private\\10202be9\\";

// Counts letters from A, so drive number 2 gives "C".
std::u16string drive_prefix(drive_number drv) {
    return std::u16string(1, static_cast<char16_t>(u'A' + drv));
}

// Null without a device manager; lookup_repo then searches without the per-device folder.
const device *current_device(device_manager *devices) {
    return devices ? devices->get_by_index(static_cast<std::uint8_t>(devices->current)) : nullptr;
}

std::uint64_t session_key(const ipc_context &ctx) {
    return ctx.msg->session ? ctx.msg->session->unique_id() : 0;
}

} // namespace

// The initial-copy cache.

central_repo *central_repo_initial_cache::find(std::uint32_t uid) {
    // A hit takes the next stamp from uses, the same counter add draws on, so a larger last_use is
    // a later use.
    const auto found = copies.find(uid);
    if (found == copies.end()) {
        return nullptr;
    }
    found->second.last_use = ++uses;
    found->second.repo.access_count++;
    return &found->second.repo;
}

// Makes room before inserting, so the map does not grow past its limit: with 35 copies held, the
// 36th add evicts one first. The returned pointer lasts until that copy is evicted, so a caller
// should use it at once and not keep it over another add.
central_repo *central_repo_initial_cache::add(std::uint32_t uid, central_repo repo) {
    if (copies.size() >= central_repo_initial_cache_limit && !evict_least_recently_used()) {
        return nullptr;
    }
    repo.access_count = 1;
    const auto [at, added] = copies.try_emplace(uid, copy{++uses, std::move(repo)});
    return added ? &at->second.repo : nullptr;
}

bool central_repo_initial_cache::evict_least_recently_used() {
    // Whatever their counts, which only ever rise: an initial copy has no users to wait for.
    auto oldest = copies.end();
    // A linear scan is enough for a map this small. Stamps are unique, so there are no ties: of
    // the stamps 4, 9 and 6, the copy with 4 goes.
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        if (oldest == copies.end() || it->second.last_use < oldest->second.last_use) {
            oldest = it;
        }
    }
    if (oldest == copies.end()) {
        return false;
    }
    copies.erase(oldest);
    return true;
}

// The server.

central_repo_server::central_repo_server(kernel_system *kern, system *sys, io_system *io, device_manager *devices,
    repository_load_hook load_hook)
    : typical_server(kern, sys, central_repo_server_name)
    , io(io)
    , devices(devices)
    , load_hook(std::move(load_hook)) {
    // The functions share one handler; the session reads the number from the message again to
    // choose what to do. The row's label is only attached to the registration.
    for (const opcode_row &row : opcode_table) {
        register_ipc_func(row.opcode, ipc_func{[this](ipc_context &ctx) { redirect_msg_to_session(ctx); }, row.label});
    }
}

// Members are destroyed before the base class, so sessions left to the base would run their
// subsessions' destructors against repositories already freed.
central_repo_server::~central_repo_server() {
    // The subsessions leave their repositories' lists: they go before the repositories do.
    clear_sessions();
}

epocver central_repo_server::epoc_version() const {
    return kern->get_epoc_version();
}

void central_repo_server::process_accepted_msg() {
    get_framework_dispatch().process_accepted_msg(*this);
}

void central_repo_server::connect(ipc_context &ctx) {
    create_session<central_repo_client_session>(&ctx);
}

void central_repo_server::disconnect(ipc_context &ctx) {
    // Saving and detaching need the live session, so they come before the base class ends it. The
    // cast holds because connect creates no other kind of session.
    if (auto *ss = static_cast<central_repo_client_session *>(find_session(session_key(ctx)))) {
        ss->close_all();
    }
    typical_server::disconnect(ctx);
}

void central_repo_server::redirect_msg_to_session(ipc_context &ctx) {
    const std::uint64_t key = session_key(ctx);
    typical_session *ss = find_session(key);
    if (!ss) {
        LOG_ERROR(service_cenrep, "Session ID passed not found 0x{:X}", key);
        // The request must be completed here, since no session will do it and the client would go
        // on waiting.
        ctx.complete(epoc::error_argument);
        return;
    }
    ss->fetch(&ctx);
}

// Each successful call counts as one open: the first load starts access_count at 1 and a second
// call makes it 2. A repository stays in the map when its count falls to 0, so the next open finds
// it without reading a file.
central_repo *central_repo_server::load_repo_with_lookup(io_system *io, device_manager *devices, std::uint32_t uid) {
    const auto found = repos.find(uid);
    if (found != repos.end()) {
        found->second->access_count++;
        return found->second.get();
    }
    return load_repo(io, devices, uid);
}

central_repo *central_repo_server::load_repo(io_system *io, device_manager *devices, std::uint32_t uid) {
    central_repo repo;
    if (lookup_repo(io, devices, repo, uid) != 0) {
        return nullptr;
    }
    // The hook runs before the record is stored, so clients see the repository with the hook's
    // changes. Copies made by get_initial_repo do not go through it.
    if (load_hook) {
        load_hook(repo);
    }
    // try_emplace keeps a record already held for the UID, so pointers that subsessions have to it
    // stay valid; the one just read is then dropped.
    const auto [at, added] = repos.try_emplace(uid, std::make_unique<central_repo>(std::move(repo)));
    return at->second.get();
}

// Appends to drives in ascending drive number, so front() is the lowest writable internal drive.
// lookup_repo runs it once, on the first lookup, guarded by first_lookup_pending.
void central_repo_server::rescan_drives(io_system *io) {
    for (std::int32_t number = 0; number < drive_count; number++) {
        const auto drv = static_cast<drive_number>(number);
        const std::optional<drive> info = io->drive_info(drv);
        if (!info) {
            continue;
        }
        // With several ROM drives, the last one found is kept.
        if (info->media == drive_media::rom) {
            rom_drive = drv;
        }
        if ((info->attribute & internal) && !(info->attribute & write_protected)) {
            drives.push_back(drv);
        }
    }
}

// Prefers the binary file to the text one. A binary file that exists but cannot be loaded ends the
// try for this folder, without a look at the text file beside it, and the walk goes on to the next
// folder.
bool central_repo_server::try_folder(io_system *io, const std::u16string &folder, std::uint32_t uid,
    bool first_lookup, central_repo &repo) {
    const common::guest_path folder_path(folder);
    // On the first lookup a missing folder is created, and being new it has nothing to read. Later
    // lookups just find no file in a missing folder.
    if (first_lookup && !io->path_exists(folder_path)) {
        io->make_dirs(folder_path);
        return false;
    }
    // Lowercase hex without padding or prefix: UID 0x0001A2B3 gives the name "1a2b3".
    const std::u16string stem = common::utf8_to_utf16(fmt::format("{:x}", uid));
    const common::guest_path binary(folder + stem + u".cre");
    if (io->path_exists(binary)) {
        std::unique_ptr<file> in = io->open_path(binary, read_mode | bin_mode);
        if (!in) {
            LOG_ERROR(service_cenrep, "Found repo but open failed: {}", binary.string());
            return false;
        }
        const std::uint64_t size = in->size();
        if (size == 0) {
            LOG_ERROR(service_cenrep, "Found empty repo persist, skipping: {}", binary.string());
            return false;
        }
        // The file's own size decides the allocation below, so it is bounded first.
        if (size > central_repo_max_file_size) {
            LOG_ERROR(service_cenrep, "Repo persist of {} bytes is larger than any repository, skipping: {}", size,
                binary.string());
            return false;
        }
        std::vector<std::uint8_t> bytes(size);
        // A short read counts as a failure, so a partly filled buffer is not parsed.
        const bool read_whole = in->read(bytes.data(), 1, static_cast<std::int32_t>(size)) == size;
        in->close();
        common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
        const std::int32_t result = read_whole ? repo.absorb_cre(reader) : -1;
        if (result != 0) {
            LOG_ERROR(service_cenrep, "Loading CRE file failed with code: 0x{:X}, repo 0x{:X}",
                static_cast<std::uint32_t>(result), uid);
            return false;
        }
        return true;
    }
    // The text file is parsed straight from its host path, not through the guest file layer as the
    // binary one is.
    const std::optional<std::string> text = io->host_path_of(common::guest_path(folder + stem + u".txt"));
    if (!text) {
        return false;
    }
    repo.uid = uid;
    return parse_cenrep_ini_file(*text, repo);
}

std::int32_t central_repo_server::lookup_repo(io_system *io, device_manager *devices, central_repo &repo,
    std::uint32_t uid) {
    // The flag is cleared at once, but try_folder still needs its old value for each folder of
    // this walk.
    const bool first_lookup = first_lookup_pending;
    if (first_lookup_pending) {
        first_lookup_pending = false;
        rescan_drives(io);
    }
    LOG_TRACE(service_cenrep, "Try to open repo 0x{:X}", uid);

    const std::u16string private_folder(private_tail);
    const std::u16string persists = private_folder + u"persists\\";
    // Without a current device the per-device folder cannot be named and is left out.
    std::optional<std::u16string> device_folder;
    if (const device *current = current_device(devices)) {
        device_folder = persists + common::utf8_to_utf16(common::lowercase_string(current->firmware_code)) + u"\\";
    }

    // Order decides which file wins: on each writable drive the device folder, then persists, then
    // the private folder, and the ROM drive last. With drives C and E and ROM Z that makes seven
    // folders, and a file on C hides one of the same UID on Z.
    std::vector<std::pair<drive_number, std::vector<std::u16string>>> walk;
    for (const drive_number drv : drives) {
        std::vector<std::u16string> tails;
        if (device_folder) {
            tails.push_back(*device_folder);
        }
        tails.push_back(persists);
        tails.push_back(private_folder);
        walk.emplace_back(drv, std::move(tails));
    }
    if (rom_drive) {
        walk.emplace_back(*rom_drive, std::vector<std::u16string>{private_folder});
    }

    for (const auto &[drv, tails] : walk) {
        for (const std::u16string &tail : tails) {
            // Each candidate is read into a record of its own: a rejected file leaves nothing
            // behind in the next one.
            central_repo candidate;
            if (!try_folder(io, drive_prefix(drv) + tail, uid, first_lookup, candidate)) {
                continue;
            }
            // Not the drive the file was found on, but the first writable one: a repository read
            // from Z while drives holds C and E is given C. The ROM drive, then C, stand in when
            // no writable drive exists.
            candidate.drive = drives.empty() ? rom_drive.value_or(drive_c) : drives.front();
            candidate.access_count = 1;
            repo = std::move(candidate);
            return 0;
        }
    }
    return -1;
}

// Reads a record of its own, apart from the one clients share, so their changes in memory do not
// reach it. A failed lookup is not remembered, and the next Reset walks the folders again.
central_repo *central_repo_server::get_initial_repo(io_system *io, device_manager *devices, std::uint32_t uid) {
    if (central_repo *cached = initial_repos.find(uid)) {
        return cached;
    }
    central_repo repo;
    if (lookup_repo(io, devices, repo, uid) != 0) {
        return nullptr;
    }
    return initial_repos.add(uid, std::move(repo));
}

// The client session.

central_repo_client_session::central_repo_client_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

// The downcast holds because these sessions are created only by central_repo_server::connect.
central_repo_server &central_repo_client_session::owner() {
    return *static_cast<central_repo_server *>(server);
}

void central_repo_client_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case fn_init:
        init_subsession(ctx);
        return;
    case fn_close:
        close_subsession_request(ctx);
        return;
    default:
        break;
    }
    if (central_repo_client_subsession *sub = find_subsession(ctx)) {
        sub->handle_message(ctx);
        return;
    }
    LOG_ERROR(service_cenrep, "Subsession ID passed not found 0x{:X}", ctx->get_argument_value<std::uint32_t>(3).value_or(0));
    ctx->complete(epoc::error_argument);
}

central_repo_client_subsession *central_repo_client_session::find_subsession(ipc_context *ctx) {
    // Ids count up from 1, so the 0 that stands for a missing argument matches no subsession.
    const std::uint32_t id = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    const auto found = subsessions.find(id);
    if (found != subsessions.end()) {
        return found->second.get();
    }
    // The 9.1 client library does not always name its subsession: the only one is meant.
    if (owner().epoc_version() == epoc91 && subsessions.size() == 1) {
        return subsessions.begin()->second.get();
    }
    return nullptr;
}

void central_repo_client_session::init_subsession(ipc_context *ctx) {
    const std::uint32_t uid = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    if (subsessions.size() >= central_repo_max_subsessions) {
        if (const common::log_turn turn = limit_log.note()) {
            LOG_WARN(service_cenrep, "A session holds {} repositories open already: no more{}",
                central_repo_max_subsessions, turn.end());
        }
        ctx->complete(epoc::error_no_memory);
        return;
    }
    // Has to come before the load, which raises the access count: a refusal after it would leave a
    // count that no close lowers.
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    central_repo_server &svr = owner();
    central_repo *repo = svr.load_repo_with_lookup(svr.get_io(), svr.get_devices(), uid);
    if (!repo) {
        LOG_TRACE(service_cenrep, "Repository not found with UID 0x{:X}", uid);
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Counting up instead of reusing closed ids means that a stale id does not reach a newer
    // subsession.
    const std::uint32_t id = ++last_subsession_id;
    auto sub = std::make_unique<central_repo_client_subsession>(&svr, repo, notify_requests);
    // Through this list the subsessions of a repository see each other's transactions and receive
    // change broadcasts. It holds plain pointers, so a subsession must leave it before it is
    // destroyed.
    repo->attached.push_back(sub.get());
    subsessions.emplace(id, std::move(sub));
    ctx->answer<std::uint32_t>(3, id);
    ctx->complete(0);
}

void central_repo_client_session::close_subsession_request(ipc_context *ctx) {
    central_repo_client_subsession *sub = find_subsession(ctx);
    if (!sub) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Searches by pointer, not by the id in the message, because find_subsession may have chosen
    // the only subsession under another id. The loop must stop after the close, which erases the
    // element it stands on.
    for (const auto &[id, held] : subsessions) {
        if (held.get() == sub) {
            close_subsession(id);
            break;
        }
    }
    ctx->complete(0);
}

std::int32_t central_repo_client_session::close_subsession(std::uint32_t id) {
    const auto found = subsessions.find(id);
    if (found == subsessions.end()) {
        return epoc::error_not_found;
    }
    // Works on the subsession, so it must precede the erase that destroys it.
    close_repo(*found->second);
    subsessions.erase(found);
    return 0;
}

// Saves on each close, even while other clients hold the repository. Changes of an uncommitted
// transaction are not part of the save; they are lost with the subsession.
void central_repo_client_session::close_repo(central_repo_client_subsession &subsession) {
    central_repo_server &svr = owner();
    central_repo *repo = subsession.attach_repo;
    subsession.write_changes(svr.get_io(), svr.get_devices());
    LOG_TRACE(service_cenrep, "Repo 0x{:X}: changes saved", repo->uid);
    const auto at = std::find(repo->attached.begin(), repo->attached.end(), &subsession);
    if (at != repo->attached.end()) {
        repo->attached.erase(at);
    }
    // Stops at 0, so that an unmatched close cannot push the count below it.
    if (repo->access_count > 0) {
        repo->access_count--;
    } else {
        LOG_ERROR(service_cenrep, "Repo 0x{:X} has access count to be negative!", repo->uid);
    }
}

void central_repo_client_session::close_all() {
    for (auto &[id, sub] : subsessions) {
        close_repo(*sub);
    }
    // Cleared only after the loop, so the map does not change while it is walked.
    subsessions.clear();
}

} // namespace ulmaro::service
