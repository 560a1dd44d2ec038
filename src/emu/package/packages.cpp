/*
 * Keeps the registry of installed packages: a multimap of records by UID in memory, and a registry
 * file with controller files for each record on the registry drive. A change runs in a
 * change_scope; the outermost one opens the shared transaction, inner ones join it, and only the
 * outermost commit moves files. insert and erase change the map at once and leave undo functions
 * with the transaction, so an abandoned change restores memory and drive together. Records in
 * memory lack their file lists, so code that needs one reads it through stored_record.
 * load_registries settles unfinished journals before it reads anything.
 */
#include "package/packages.h"

#include "common/chunkyseri.h"
#include "common/file_transaction.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/strings.h"
#include "config/state.h"
#include "loader/sis_fields.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

namespace ulmaro::manager {

namespace {

// The last number tried, both for a controller file of a partial upgrade and for the index of an
// augmentation.
constexpr std::uint32_t max_index = 99999;

char16_t drive_letter(drive_number drive) {
    return static_cast<char16_t>(u'A' + drive);
}

common::guest_path join(const common::guest_path &folder, const std::string &name) {
    // Widens the name byte by byte, which is right for ASCII only; the names passed here are
    // formatted hexadecimal numbers with plain suffixes. The folder must end in a separator, as
    // none is added.
    return common::guest_path(folder.text() + std::u16string(name.begin(), name.end()));
}

// A larger registry file would not be read back, and its package would vanish at the next start.
bool read_back_fits(const package_record &record, const std::vector<std::uint8_t> &bytes) {
    // A file of exactly the limit passes, as it does in load_registries; the two tests have to
    // agree.
    if (bytes.size() <= max_registry_file_size) {
        return true;
    }
    LOG_ERROR(packages, "The registry entry of 0x{:X} takes {} bytes, more than the {} the registry reads back",
        record.uid, bytes.size(), max_registry_file_size);
    return false;
}

// FNV-1a: the same name for the same registry drive on every start and every build.
std::uint64_t name_hash(const std::string &text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // The cast keeps a byte above 0x7F from being sign-extended where char is signed; without
        // it the same folder would get another journal name on such a platform.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    return hash;
}

} // namespace

// The manager starts with no records; load_registries fills it.
std::unique_ptr<packages_port> make_package_manager(io_system *io, config::state *conf, drive_number registry_drive) {
    return std::make_unique<packages>(io, conf, registry_drive);
}

packages::packages(io_system *io, config::state *conf, drive_number registry_drive)
    : registry_drive(registry_drive)
    , io(io)
    , config(conf) {}

common::guest_path packages::registry_root(drive_number drive) {
    return common::guest_path(std::u16string(1, drive_letter(drive)) + u":\\sys\\install\\sisregistry\\");
}

common::guest_path packages::registry_folder(drive_number drive, std::uint32_t uid) {
    return join(registry_root(drive), fmt::format("{:08x}\\", uid));
}

// An index is formatted as its unsigned bits: 0 gives 00000000.reg and -1 gives ffffffff.reg.
common::guest_path packages::registry_file(std::uint32_t uid, std::int32_t index) const {
    return join(registry_folder(registry_drive, uid), fmt::format("{:08x}.reg", static_cast<std::uint32_t>(index)));
}

// Index 0 with number 1 gives 00000000_0001.ctl. The number must be the one in the record's
// controller_info, since remove_registration builds the names to delete from there.
common::guest_path packages::controller_file(std::uint32_t uid, std::int32_t index, std::uint32_t number) const {
    return join(registry_folder(registry_drive, uid),
        fmt::format("{:08x}_{:04x}.ctl", static_cast<std::uint32_t>(index), number));
}

// Records of one UID stand in the order they were inserted, so the earliest match wins. The
// pointer goes into the map and holds until that record is erased, even while others are added.
template <typename Predicate>
package_record *packages::first_record(std::uint32_t uid, Predicate wanted) {
    const auto [first, last] = packages_by_uid.equal_range(uid);
    const auto found = std::find_if(first, last, [&](auto &entry) { return wanted(entry.second); });
    return found == last ? nullptr : &found->second;
}

template <typename Predicate>
std::vector<package_record *> packages::records_where(std::uint32_t uid, Predicate wanted) {
    std::vector<package_record *> out;
    const auto [first, last] = packages_by_uid.equal_range(uid);
    for (auto it = first; it != last; ++it) {
        if (wanted(it->second)) {
            out.push_back(&it->second);
        }
    }
    return out;
}

package_record *packages::package_by_uid(std::uint32_t uid, std::int32_t index) {
    return first_record(uid, [&](const package_record &r) { return r.index == index; });
}

// An empty name matches any, so a call with both empty answers the first record of the UID. Names
// are compared exactly here, while augmentation_by_names ignores case and has no such wildcard.
package_record *packages::package_by_uid_and_names(
    std::uint32_t uid, const std::u16string &package_name, const std::u16string &vendor_name) {
    return first_record(uid, [&](const package_record &r) {
        return (package_name.empty() || r.package_name == package_name)
            && (vendor_name.empty() || r.vendor_name == vendor_name);
    });
}

package_record *packages::augmentation_by_names(
    std::uint32_t uid, const std::u16string &package_name, const std::u16string &vendor_name) {
    return first_record(uid, [&](const package_record &r) {
        return r.install_type == install_type_augmentation
            && common::compare_ignore_case_u16(r.package_name, package_name) == 0
            && common::compare_ignore_case_u16(r.vendor_name, vendor_name) == 0;
    });
}

// Only a base installation counts: a UID that has nothing but augmentations or a partial upgrade
// is not installed. For callers that hold the lock already; is_installed takes it.
bool packages::is_installed_unlocked(std::uint32_t uid) const {
    const auto [first, last] = packages_by_uid.equal_range(uid);
    return std::any_of(first, last, [](const auto &entry) { return entry.second.install_type == install_type_installation; });
}

bool packages::is_installed(std::uint32_t uid) {
    const std::lock_guard guard(lock);
    return is_installed_unlocked(uid);
}

std::vector<std::uint32_t> packages::uids() {
    std::vector<std::uint32_t> out;
    for (const auto &[uid, record] : packages_by_uid) {
        // The map is sorted by UID, so the records of one UID are neighbours and comparing with
        // the last one added is enough to list it once.
        if (out.empty() || out.back() != uid) {
            out.push_back(uid);
        }
    }
    return out;
}

// No value means there is no record of index 0; an empty list means the package is there and has
// no secure ids.
std::optional<std::vector<std::uint32_t>> packages::package_sids(std::uint32_t uid) {
    const package_record *record = package_by_uid(uid, 0);
    if (!record) {
        return std::nullopt;
    }
    return record->sids;
}

std::vector<package_record *> packages::augmentations(std::uint32_t uid) {
    return records_where(uid, [](const package_record &r) { return r.install_type == install_type_augmentation; });
}

std::vector<package_record *> packages::non_base_entries(std::uint32_t uid) {
    return records_where(uid, [](const package_record &r) { return r.index != 0; });
}

// The first scope opens the transaction and owns it; a scope made while one is open only joins. A
// journal left behind is settled first, because the new transaction uses the same journal path.
packages::change_scope::change_scope(packages &manager, const cancel_hook *stop)
    : manager_(manager)
    , stop_(stop) {
    if (!manager_.transaction_) {
        manager_.recover_left_journal();
        manager_.transaction_ = std::make_unique<install_transaction>(manager_.io, manager_.journal_path());
        owner_ = true;
    }
}

// Reached with the transaction still open when the owner returned without committing, so an early
// return anywhere in a change undoes it. A joined scope does nothing here and leaves the outcome
// to its owner.
packages::change_scope::~change_scope() {
    if (owner_ && manager_.transaction_) {
        manager_.transaction_->abandon(stop_ ? *stop_ : cancel_hook());
        manager_.emptied_uids_.clear();
        end();
    }
}

void packages::change_scope::end() {
    // Stays set once it is set, until recover_left_journal or a load takes the journal up again.
    // It has to be read before the transaction is destroyed in the next step.
    manager_.journal_left_ = manager_.journal_left_ || manager_.transaction_->left_to_recover();
    manager_.transaction_.reset();
    owner_ = false;
}

bool packages::change_scope::commit() {
    // A joined scope reports success without moving anything, so its caller may go on; whether the
    // changes last is known only from the owner's commit.
    if (!owner_) {
        return true;
    }
    const bool committed = manager_.transaction_->commit(stop_ ? *stop_ : cancel_hook());
    end();
    // A UID's folder goes with its last registration, whatever else lies in it.
    for (const std::uint32_t uid : std::exchange(manager_.emptied_uids_, {})) {
        // Asked after the commit because a UID may have been registered again in the same
        // transaction: update_package removes the old record, which notes the UID, then adds the
        // new one, and the folder must stay.
        if (!committed || manager_.packages_by_uid.contains(uid)) {
            continue;
        }
        if (const std::optional<std::string> host =
                manager_.io->host_path_of(registry_folder(manager_.registry_drive, uid))) {
            common::delete_folder(common::host_path(*host));
        }
    }
    return committed;
}

void packages::recover_left_journal() {
    // The flag is cleared while it is tested, then set again below if the journal survives the
    // attempt.
    if (!std::exchange(journal_left_, false)) {
        return;
    }
    if (const common::host_path journal = journal_path(); !journal.empty() && common::exists(journal)) {
        install_transaction::recover(journal, *io);
        // A journal kept because a file could not be put back is tried again before the next change.
        journal_left_ = common::exists(journal);
    }
}

common::host_path packages::journal_path() {
    const std::optional<std::string> root =
        io->host_path_of(common::guest_path(std::u16string(1, drive_letter(registry_drive)) + u":\\"));
    // An empty path stands for no journal place; the callers that go on to recover test for it.
    if (!root || !config) {
        return {};
    }
    // One journal for each registry drive: a device's journal waits for that device's drives,
    // and devices that share their drives share it.
    common::host_path current;
    common::get_current_directory(current);
    // Made absolute before hashing, so that a relative drive folder gives the name of the folder
    // it really is.
    const std::string folder = common::host_path(*root).absolute(current).string();
    return common::journal_path(config::data_folder_of(*config), fmt::format("install-{:016x}", name_hash(folder)));
}

common::host_path packages::earlier_journal_path() {
    const std::optional<std::string> host = io->host_path_of(common::guest_path(
        std::u16string(1, drive_letter(registry_drive)) + u":\\sys\\install\\journal"));
    return common::host_path(host.value_or(std::string()));
}

// Needs an open transaction. The bytes go to the staged file, so the target keeps its old content
// until the commit; on failure the half-written file stays staged and the caller must not commit.
bool packages::write_staged(const common::guest_path &path, const std::vector<file_part> &parts) {
    const std::optional<common::host_path> staged =
        transaction_->stage(path, install_transaction::kind::registry);
    if (!staged) {
        return false;
    }
    std::FILE *out = common::open_c_file(*staged, "wb");
    if (!out) {
        LOG_ERROR(packages, "Unable to write {}", path.string());
        return false;
    }
    for (const auto &[bytes, short_write_message] : parts) {
        // An empty part has no data to point at, and there is nothing of it to write.
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            LOG_ERROR(packages, "{}", short_write_message);
            std::fclose(out);
            return false;
        }
    }
    // Bytes the host takes only when the file is flushed or closed may still fail: the file is
    // moved into place only once they are on the disk.
    const bool flushed = std::fflush(out) == 0;
    // The close stands first in the condition so that it runs even when the flush failed, and the
    // handle is never leaked.
    if (std::fclose(out) != 0 || !flushed) {
        LOG_ERROR(packages, "Unable to finish writing {}", path.string());
        return false;
    }
    return true;
}

bool packages::write_registry(package_record &record) {
    change_scope scope(*this);
    const std::vector<std::uint8_t> bytes = serialize_record(record);
    const common::guest_path path = registry_file(record.uid, record.index);
    // The steps run left to right and stop at the first failure; the commit is then not reached,
    // and the scope's destructor drops what was staged.
    return read_back_fits(record, bytes)
        && write_staged(path, {{bytes, "Unable to fully write registry data to file!"}}) && scope.commit();
}

// Stages the files but neither commits nor touches the map; the caller does both. Without a
// controller only the registry file is written.
bool packages::store(package_record &record, std::optional<std::span<const std::uint8_t>> controller,
    std::uint32_t controller_number) {
    const common::guest_path registry = registry_file(record.uid, record.index);
    const common::guest_path control = controller_file(record.uid, record.index, controller_number);
    const std::vector<std::uint8_t> bytes = serialize_record(record);
    if (!read_back_fits(record, bytes)) {
        return false;
    }
    bool written = write_staged(registry, {{bytes, "Unable to fully write registry data to file!"}});
    if (written && controller) {
        // The controller file is a four-byte length followed by the body, the form read_controller
        // parses.
        const std::uint32_t size = static_cast<std::uint32_t>(controller->size());
        const std::span<const std::uint8_t> size_bytes(reinterpret_cast<const std::uint8_t *>(&size), 4);
        written = write_staged(control, {{size_bytes, "Unable to write size of controller to controller file!"},
                                            {*controller, "Unable to write controller data to file!"}});
    }
    if (!written) {
        LOG_ERROR(packages, "Unable to write package info for 0x{:X}", record.uid);
        return false;
    }
    return true;
}

// An estimate of the memory one record takes, at two bytes a character, so a name of 10 characters
// adds 20. File lists and children are left out because insert drops them; the sum is therefore
// the same before and after insert strips the record.
std::uint64_t held_size(const package_record &r) {
    const auto text = [](const std::u16string &t) { return sizeof(std::u16string) + 2 * t.size(); };
    const auto entry = [&](const package_entry &e) { return sizeof(package_entry) + 2 * (e.package_name.size() + e.vendor_name.size()); };
    // The map's node around the record.
    std::uint64_t bytes = sizeof(package_record) + 64 + 2 * (r.package_name.size() + r.vendor_name.size() + r.vendor_text.size());
    bytes += 4 * (r.sids.size() + r.index_list.size() + r.languages.size());
    for (const controller_info &c : r.controllers) {
        bytes += sizeof(controller_info) + c.hash.data.size();
    }
    bytes += r.dependencies.size() * sizeof(package_dependency) + r.properties.size() * sizeof(package_property);
    for (const package_entry &e : r.embedded_packages) {
        bytes += entry(e);
    }
    for (const std::u16string &t : r.name_list) {
        bytes += text(t);
    }
    for (const std::u16string &t : r.vendor_names) {
        bytes += text(t);
    }
    return bytes;
}

bool packages::has_room(const package_record &record) const {
    const std::uint64_t size = held_size(record);
    // Written as a subtraction so that no sum can overflow. It relies on held_bytes_ never passing
    // the limit, which insert keeps by asking here first. With 100 bytes free, a record of 100
    // still fits and one of 101 does not.
    if (size <= max_held_bytes - held_bytes_) {
        return true;
    }
    LOG_ERROR(packages,
        "The package registry holds {} bytes of records in memory; registering 0x{:X} would take {} more, past the "
        "{} it holds",
        held_bytes_, record.uid, size, max_held_bytes);
    return false;
}

bool packages::insert(package_record record) {
    // What the registry does not keep in memory is dropped first: the controller pointer belongs
    // to the caller's data and may not outlive the call, and the file list can be read back from
    // the registry file.
    record.children.clear();
    record.controller_data = nullptr;
    record.controller_size = 0;
    record.files.clear();
    record.files.shrink_to_fit();
    if (!has_room(record)) {
        return false;
    }
    const std::uint64_t size = held_size(record);
    held_bytes_ += size;
    // A multimap inserts after the elements with an equal key.
    const std::uint32_t uid = record.uid;
    packages_by_uid.emplace(uid, std::move(record));
    if (transaction_) {
        // Undone latest first: the record is again the last of its UID's, where it was put.
        transaction_->on_abandon([this, uid, size] {
            packages_by_uid.erase(std::prev(packages_by_uid.upper_bound(uid)));
            held_bytes_ -= size;
        });
    }
    return true;
}

// Drops the record from the map only; its files are the caller's concern. The iterator, and any
// pointer or reference to the record, is invalid afterwards.
void packages::erase(std::multimap<std::uint32_t, package_record>::iterator record) {
    // Measured before the record is moved into the undo function, since a moved-from record would
    // give a smaller size and the total would drift.
    const std::uint64_t size = held_size(record->second);
    if (transaction_) {
        // Undone latest first, so the records of the UID stand as they did right after the erase.
        const auto place = static_cast<std::size_t>(std::distance(packages_by_uid.lower_bound(record->first), record));
        transaction_->on_abandon([this, kept = std::move(record->second), size, place]() mutable {
            held_bytes_ += size;
            // Back in the place it had among the records of its UID.
            auto [at, end] = packages_by_uid.equal_range(kept.uid);
            // Of three records the middle one has place 1: the undo steps over one record and
            // inserts ahead of the next, which restores the order first_record depends on.
            for (std::size_t i = 0; i < place && at != end; i++) {
                ++at;
            }
            packages_by_uid.emplace_hint(at, kept.uid, std::move(kept));
        });
    }
    held_bytes_ -= size;
    packages_by_uid.erase(record);
}

bool packages::add_package(package_record &record, std::optional<std::span<const std::uint8_t>> controller) {
    // Asked before the guard below is taken, because is_installed takes the lock itself.
    const bool installed = is_installed(record.uid);
    // A second base installation is refused; update_package gets past this by removing the earlier
    // registration first.
    if (installed && record.install_type == install_type_installation) {
        return false;
    }
    change_scope scope(*this);
    const std::lock_guard guard(lock);
    if (installed && record.install_type == install_type_partial_upgrade) {
        package_record *base = package_by_uid(record.uid, 0);
        if (!base) {
            return false;
        }
        // The record in memory has no file list. Merging into it would write a registry file that
        // had lost the base's files, so the stored record is the one extended.
        std::optional<package_record> stored = stored_record(*base);
        if (!stored) {
            return false;
        }
        std::uint32_t number = 0;
        for (std::uint32_t n = 0; n <= max_index; n++) {
            const common::guest_path file = controller_file(record.uid, base->index, n);
            // A number is free only when it is neither on the drive nor staged by this
            // transaction. With 0 and 1 taken, the upgrade's controller gets number 2.
            if (!transaction_->staged(file) && !io->path_exists(file)) {
                number = n;
                break;
            }
        }
        // All ones marks a partial upgrade. It goes into the embedded entry below, while the
        // merged record keeps the base's own index and so its registry file.
        record.index = -1;
        for (controller_info &c : record.controllers) {
            c.number = number;
        }
        package_record merged = std::move(*stored);
        merged.embedded_packages.push_back({record.uid, record.package_name, record.vendor_name, record.index});
        merged.drives |= record.drives;
        merged.token_flag |= record.token_flag;
        merged.properties.insert(merged.properties.end(), record.properties.begin(), record.properties.end());
        merged.dependencies.insert(merged.dependencies.end(), record.dependencies.begin(), record.dependencies.end());
        merged.controllers.insert(merged.controllers.end(), record.controllers.begin(), record.controllers.end());
        // The upgrade's files are numbered on from the files the base already holds.
        for (const file_description &f : record.files) {
            merged.files.push_back(f);
            // With three files in the base, numbered 0 to 2, the upgrade's first file becomes 3.
            // The size is read after the push, hence the minus one.
            merged.files.back().index = static_cast<std::uint32_t>(merged.files.size() - 1);
        }
        // The controller file is named after the base's index.
        const auto in_map = std::find_if(packages_by_uid.lower_bound(record.uid), packages_by_uid.upper_bound(record.uid),
            [&](const auto &entry) { return &entry.second == base; });
        // Staged before the map is changed, so a failed write leaves the base's record where it
        // is.
        if (!store(merged, controller, number)) {
            return false;
        }
        // The merged record replaces the base under the same UID and index; both must not stand in
        // the map together. If insert then finds no room, the scope's undo puts the base back.
        erase(in_map);
        if (!insert(std::move(merged)) || !scope.commit()) {
            return false;
        }
        record.package_name.clear();
        record.vendor_name.clear();
        return true;
    }

    if (record.install_type == install_type_installation) {
        record.index = 0;
    } else if (record.install_type != install_type_partial_upgrade) {
        // An augmentation takes the lowest index free among the UID's records: with 0, 1 and 3 in
        // use it gets 2. A partial upgrade that finds no base keeps the index it came with.
        std::set<std::int32_t> used;
        const auto [first, last] = packages_by_uid.equal_range(record.uid);
        for (auto it = first; it != last; ++it) {
            used.insert(it->second.index);
        }
        for (std::int32_t n = 0; n <= static_cast<std::int32_t>(max_index); n++) {
            if (!used.contains(n)) {
                record.index = n;
                break;
            }
        }
    }
    // Matches the number 0 passed to store below; a different one would name a controller file
    // that does not exist.
    for (controller_info &c : record.controllers) {
        c.number = 0;
    }
    // Refused before anything is written when the records in memory have no room for it.
    return has_room(record) && store(record, controller, 0) && insert(record) && scope.commit();
}

// Removal and registration share this outer scope, so they reach the drive together. When the new
// package is refused, the destructor restores the earlier one, although replaced may already say
// true.
bool packages::update_package(package_record &record, std::optional<std::span<const std::uint8_t>> controller,
    bool &replaced) {
    change_scope scope(*this);
    const package_record *earlier = package_by_uid(record.uid, record.index);
    replaced = earlier && remove_registration(*earlier);
    return add_package(record, controller) && scope.commit();
}

bool packages::remove_registration(const package_record &record) {
    // Copied first because the argument may refer to the very record in the map that is erased
    // below.
    const std::uint32_t uid = record.uid;
    const std::int32_t index = record.index;
    const auto [first, last] = packages_by_uid.equal_range(uid);
    const auto found = std::find_if(first, last, [&](const auto &entry) { return entry.second.index == index; });
    if (found == last) {
        return false;
    }
    const common::guest_path registry = registry_file(uid, index);
    // Checked before the scope opens, so a refusal here changes neither the map nor the drive.
    if (const std::optional<std::string> host = io->host_path_of(registry);
        !host || common::get_file_type(common::host_path(*host)) == common::file_type::directory) {
        // Left in place it would bring the package back at the next load.
        LOG_ERROR(packages, "Unable to delete the registry file {}", registry.string());
        return false;
    }
    change_scope scope(*this);
    transaction_->remove(registry, install_transaction::kind::registry);
    // The controller names come from the record, so this loop has to run before erase moves the
    // record away.
    for (const controller_info &c : found->second.controllers) {
        transaction_->remove(controller_file(uid, index, c.number), install_transaction::kind::registry);
    }
    erase(found);
    // Only noted here; the owner's commit deletes the folder if no record of the UID is left by
    // then.
    emptied_uids_.push_back(uid);
    return scope.commit();
}

std::optional<package_record> packages::stored_record(const package_record &registered) {
    // With no change under way, a journal left by a stopped commit may mean that registry files
    // are only partly moved, so it is settled before one is read.
    if (!transaction_) {
        recover_left_journal();
    }
    const common::guest_path path = registry_file(registered.uid, registered.index);
    std::optional<std::string> host;
    if (transaction_) {
        // Inside a transaction the staged file is the newer one. A second upgrade merged in the
        // same installation must build on the first, not on the file still in place.
        if (const std::optional<common::host_path> staged = transaction_->staged(path)) {
            host = staged->string();
        }
    }
    if (!host) {
        host = io->host_path_of(path);
    }
    std::optional<std::string> bytes;
    if (host) {
        bytes = common::read_whole_file(common::host_path(*host), max_registry_file_size);
    }
    if (!bytes) {
        LOG_ERROR(packages, "The registry file {} cannot be read", path.string());
        return std::nullopt;
    }
    package_record record;
    common::chunkyseri seri(reinterpret_cast<std::uint8_t *>(bytes->data()), bytes->size(),
        common::chunkyseri_mode::reading);
    record.absorb(seri);
    return record;
}

// Reads controllers in their final place; one that is only staged is not seen. The output is
// assigned only after the parse succeeds, so a failure leaves it as it was.
bool packages::read_controller(std::uint32_t uid, std::int32_t index, std::uint32_t number, loader::sis_controller &out) {
    const common::guest_path path = controller_file(uid, index, number);
    if (!io->path_exists(path)) {
        return false;
    }
    std::unique_ptr<file> in = io->open_path(path, read_mode | bin_mode);
    if (!in) {
        return false;
    }
    // The file is the controller field without its type word: the body's length, then the body.
    loader::sis_parser parser(std::make_shared<ro_file_stream>(*in));
    std::optional<loader::sis_controller> controller = loader::parse_sis_controller(parser, true);
    if (!controller) {
        LOG_ERROR(packages, "The controller file {} is damaged", path.string());
        return false;
    }
    out = std::move(*controller);
    return true;
}

void packages::load_registries() {
    const common::guest_path marker(u"Z:\\stubcached");
    // An installation the host process did not finish, or that was stopped, is finished or
    // undone first. An earlier version kept its journal on the registry drive, where a guest may
    // write: that one is recovered by the transaction's own names alone, once, then removed.
    journal_left_ = false;
    // Both recoveries must come before the registry folders are listed, since they may put
    // registry files back or take them away.
    if (const common::host_path earlier = earlier_journal_path(); !earlier.empty()) {
        install_transaction::recover_earlier(earlier, *io);
    }
    if (const common::host_path journal = journal_path(); !journal.empty() && common::exists(journal)) {
        install_transaction::recover(journal, *io);
        journal_left_ = common::exists(journal);
    }
    // The records and their byte total are reset together; the total has to match the map for
    // has_room to be right.
    packages_by_uid.clear();
    held_bytes_ = 0;
    const common::guest_path root = registry_root(registry_drive);
    std::unique_ptr<directory> folders = io->open_directory(root, {}, include_dir);
    if (!folders) {
        LOG_INFO(packages, "Registry folder is unavailable!");
    }
    // A null directory skips the loop, so a device without a registry folder still gets as far as
    // its stub packages below.
    while (folders) {
        const std::optional<entry_info> folder = folders->get_next_entry();
        if (!folder) {
            break;
        }
        if (folder->type != io_component_type::dir) {
            continue;
        }
        const common::guest_path pattern(common::add_path_u16(folder->full_path.text(), u"*.reg", true));
        std::unique_ptr<directory> files = io->open_directory(pattern, {}, include_file);
        while (files) {
            const std::optional<entry_info> entry = files->get_next_entry();
            if (!entry) {
                break;
            }
            if (entry->type != io_component_type::file) {
                continue;
            }
            std::unique_ptr<file> in = io->open_path(entry->full_path, read_mode | bin_mode);
            if (!in) {
                continue;
            }
            const std::uint64_t size = in->size();
            // Tested before the buffer is allocated, so an oversized file costs no memory and only
            // that package is skipped.
            if (size > max_registry_file_size) {
                LOG_ERROR(packages, "Registry file is too large (path: {})!", entry->full_path.string());
                in->close();
                continue;
            }
            std::vector<std::uint8_t> bytes(size);
            if (in->read(bytes.data(), 1, static_cast<std::int32_t>(size)) != size) {
                LOG_ERROR(packages, "Registry file can not be fully loaded! (path: {})!", entry->full_path.string());
            }
            in->close();
            package_record record;
            common::chunkyseri seri(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
            record.absorb(seri);
            // Takes records until the memory limit is reached. A record without room is logged and
            // left out, and the loop goes on to the next file.
            insert(std::move(record));
        }
    }
    // The marker is an empty file that makes later loads skip the scan of the stub folders. It is
    // made after the scan, so a run that ends midway scans again.
    if (!io->path_exists(marker)) {
        install_stub_packages();
        if (const std::optional<std::string> host = io->host_path_of(marker)) {
            if (std::FILE *made = common::open_c_file(common::host_path(*host), "wb+")) {
                std::fclose(made);
            }
        }
    }
}

std::int32_t packages::install_package(const common::host_path &path, drive_number drive) {
    // Cleared so that a message from an earlier attempt is not shown for this one.
    refusal_.clear();
    // What stands at the journal's name keeps the installation from being made whole: the user
    // is told what to remove, rather than that the package put nothing on the device.
    const common::host_path journal = journal_path();
    if (!journal.empty() && common::file_transaction::in_the_way(journal)) {
        // Recovery may itself clear the journal's name, so it is tried once and the question asked
        // again; only what still stands there then refuses the installation.
        install_transaction::recover(journal, *io);
        journal_left_ = common::exists(journal);
        if (const std::optional<std::string> blocked = common::file_transaction::in_the_way(journal)) {
            LOG_ERROR(packages, "Not installing {}: {}", path.string(), *blocked);
            refusal_ = *blocked;
            return install_journal_blocked;
        }
    }
    const std::int32_t result = install_package(path, drive, {}, stop_installing, false, false);
    // A more specific refusal already set during the installation is kept; the general text fills
    // in only when there is none.
    if (result == install_disk_full && refusal_.empty()) {
        refusal_ = installing.refusal();
    }
    return result;
}

void packages::install_stub_packages() {
    // Runs from Z: down to A:, so stubs on the ROM drive are registered ahead of those on other
    // drives. Drives that are not mounted are skipped.
    for (int drive = drive_z; drive >= drive_a; drive--) {
        const auto number = static_cast<drive_number>(drive);
        if (!io->drive_info(number)) {
            continue;
        }
        const common::guest_path folder(std::u16string(1, drive_letter(number)) + u":\\system\\install\\");
        std::unique_ptr<directory> entries = io->open_directory(folder, {}, include_file);
        while (entries) {
            const std::optional<entry_info> entry = entries->get_next_entry();
            if (!entry) {
                break;
            }
            if (const std::optional<std::string> host = io->host_path_of(entry->full_path)) {
                // The result is not looked at, so one stub that cannot be registered does not keep
                // the rest from being tried.
                install_package(common::host_path(*host), number, {}, {}, true, true);
            }
        }
    }
}

} // namespace ulmaro::manager
