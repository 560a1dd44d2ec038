#pragma once

// The package manager: installs package files onto the drives and keeps every registered
// package as a record in memory, stored on the registry drive as
// "\sys\install\sisregistry\<uid>\<index>.reg" with its controllers beside it as
// "<index>_<number>.ctl" (the controller's length, then its body), and rebuilt from there at
// every bring-up. The records in memory hold no file descriptions: those stay in the registry
// file, and stored_record reads them when asked, so that what the manager holds does not grow
// with the files packages describe. Every change to the drives (an installation with its
// registration, a registration the registry server asks for, an uninstallation) is one
// install_transaction: it happens whole or not at all, also when the host process ends halfway.
//
// Lookups answer records inside the map; one stays valid until it is removed or the map is
// reloaded. Everything runs on the emulator thread; the lock only guards the installed test
// that installations and the registry server share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/path.h"
#include "package/extraction.h"
#include "package/install_chain.h"
#include "package/install_transaction.h"
#include "package/package_record.h"
#include "system/components.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
namespace config {
struct state;
}
namespace loader {
struct sis_controller;
}
} // namespace ulmaro

namespace ulmaro::manager {

// The largest registry file the registry reads back, and so the largest record it stores: a
// package of a hundred thousand files takes some 8 MiB.
inline constexpr std::uint64_t max_registry_file_size = 16u << 20;
// The most the records in memory may take together (some 400 bytes a package as real packages
// describe themselves): a registration past it is refused.
inline constexpr std::uint64_t max_held_bytes = 32u << 20;

// What install_package answers, besides 0, 1 and 2: the package would install more packages than
// one installation may; its registry entries would be larger than the registry reads back; the
// drives have too little free space for it (KErrDiskFull, as the phone's installer answers).
inline constexpr std::int32_t install_too_many_packages = 3;
inline constexpr std::int32_t install_registry_too_large = 4;
inline constexpr std::int32_t install_disk_full = -26;
// The package would write into the installer's own folders, or over a file that another
// installed package owns (KErrPermissionDenied).
inline constexpr std::int32_t install_not_permitted = -46;
// Something that is no journal stands at the installer's journal's name and cannot be removed, or
// an earlier installation's journal could not be undone yet; refusal() says which.
inline constexpr std::int32_t install_journal_blocked = 5;

class packages final : public packages_port {
public:
    // A text to show, and whether it only asks to go on -> go on.
    using show_text_hook = std::function<bool(const char *text, bool just_continue)>;

    packages(io_system *io, config::state *conf, drive_number registry_drive);

    // The system's port.
    void set_device_value_hook(device_value_hook hook) override { resolve_variable_hook = std::move(hook); }
    void set_language_hook(language_hook hook) override { choose_language_hook = std::move(hook); }
    void set_stop_hook(stop_hook hook) override { stop_installing = std::move(hook); }
    void load_registries() override;
    std::int32_t install_package(const common::host_path &path, drive_number drive) override;
    std::string refusal() const override { return refusal_; }
    std::vector<std::uint32_t> uids() override;
    std::optional<std::vector<std::uint32_t>> package_sids(std::uint32_t uid) override;
    void migrate_app_registry_yml() override;

    // Installs a package file onto a drive and registers it, with every package it installs in
    // turn, all or nothing: 0 installed; 1 the SISX script produced nothing (it failed or was
    // cancelled) or the package could not be registered; 2 the file is no package the readers
    // take, the older-format installer failed, or the installation is nested too deep or inside
    // itself; install_too_many_packages, install_registry_too_large, install_disk_full and
    // install_not_permitted, before anything is written. A package it installs in turn that
    // fails or is refused fails the whole installation with its answer. Silent installations ask
    // no questions; register only registers an older-format package that lies on the drive
    // already.
    std::int32_t install_package(const common::host_path &path, drive_number drive, const progress_hook &progress,
        const cancel_hook &cancel, bool silent, bool register_only);
    // Registers an installed record and those of its embedded packages, each replacing the
    // registration it supersedes; false when one of them could not be registered, or the cancel
    // hook answered true before it.
    bool register_package_tree(package_record &record, const cancel_hook &cancel = {});
    // Deletes the old record's installed files that the new one does not list (none on Z:).
    void remove_replaced_files(const package_record &old_record, const package_record &new_record);
    // Whether the records may claim the files they list: 0 when none lies in the installer's
    // own folders and none is a file that a registered package of another UID claims (an upgrade
    // takes over its own package's files); install_not_permitted, with a log line naming the
    // file, when one does; 1 when the cancel hook stopped the check.
    std::int32_t may_claim(const std::vector<const package_record *> &records, const cancel_hook &cancel);

    package_record *package_by_uid(std::uint32_t uid, std::int32_t index);
    // Names compared unit by unit; an empty name or vendor matches any.
    package_record *package_by_uid_and_names(
        std::uint32_t uid, const std::u16string &package_name, const std::u16string &vendor_name);
    // An augmentation whose names equal these, ignoring case.
    package_record *augmentation_by_names(
        std::uint32_t uid, const std::u16string &package_name, const std::u16string &vendor_name);
    bool is_installed(std::uint32_t uid);
    std::vector<package_record *> augmentations(std::uint32_t uid);
    std::vector<package_record *> non_base_entries(std::uint32_t uid);
    // The whole record of a registration, its file descriptions with it, as its registry file
    // holds it; none, with a log line, when the file cannot be read.
    std::optional<package_record> stored_record(const package_record &registered);

    static common::guest_path registry_root(drive_number drive);
    static common::guest_path registry_folder(drive_number drive, std::uint32_t uid);

    // Writes the record's registry file; false when it cannot be written whole.
    bool write_registry(package_record &record);
    // Deletes the registration with the record's UID and index. False when there is none, or when
    // its registry file cannot be deleted (the record then stays registered).
    bool remove_registration(const package_record &record);
    // Registers the record (its index chosen, a partial upgrade merged into its base) with the
    // controller's body, when given. False for a second base installation of a UID, when the
    // records in memory would take more than max_held_bytes, and when a file could not be
    // written (nothing is changed then).
    bool add_package(package_record &record, std::optional<std::span<const std::uint8_t>> controller);
    // Replaces the registration with the record's UID and index (when there is one, and its
    // registry file can be deleted; replaced says whether) by the record, as one change: when the
    // record cannot be registered, the earlier registration stays as it was. False then.
    bool update_package(package_record &record, std::optional<std::span<const std::uint8_t>> controller,
        bool &replaced);
    bool read_controller(std::uint32_t uid, std::int32_t index, std::uint32_t number, loader::sis_controller &out);
    // Installs the package files of the old-style install folders, register only.
    void install_stub_packages();

    // Uninstalls the package with its files, its executables' private folders and the packages
    // embedded in it; true when its registration was removed.
    bool uninstall_package(const package_record &record);
    // Removes the files the record installed; the SIDs of its executables whose private folders
    // go with them are added to sids.
    void remove_files(const package_record &record, std::vector<std::uint32_t> &sids);
    void delete_private_folders(std::uint32_t sid);

    // The installer's journal, in the data folder's journals, one for each registry drive.
    common::host_path journal_path();

    // What the records in memory take, as max_held_bytes counts it.
    std::uint64_t held_bytes() const { return held_bytes_; }
    // The transaction under way, when a change to the drives is being made.
    install_transaction *transaction() { return transaction_.get(); }

    std::multimap<std::uint32_t, package_record> packages_by_uid;
    drive_number registry_drive;
    io_system *io;
    config::state *config;
    std::mutex lock;
    show_text_hook show_text;
    language_hook choose_language_hook;
    device_value_hook resolve_variable_hook;
    // Asked by the installations of the system's port, which end once it answers true.
    stop_hook stop_installing;
    // The installations under way.
    install_chain installing;

private:
    // Joins the transaction under way, or begins one that it commits or abandons; the stop hook,
    // when given, may stop the commit or the abandon, which then leave the rest to the journal's
    // recovery.
    class change_scope {
    public:
        explicit change_scope(packages &manager, const cancel_hook *stop = nullptr);
        ~change_scope();
        change_scope(const change_scope &) = delete;
        change_scope &operator=(const change_scope &) = delete;
        install_transaction &transaction() { return *manager_.transaction_; }
        // Commits the transaction when this scope began it; true when it joined one.
        bool commit();

    private:
        // Ends the transaction, noting a journal it left for recovery.
        void end();

        packages &manager_;
        const cancel_hook *stop_;
        bool owner_ = false;
    };

    // Finishes a transaction that ended with its journal left for recovery, before anything reads
    // the registry's files or changes the drives again.
    void recover_left_journal();

    std::int32_t install_package_file(const common::host_path &path, drive_number drive,
        const progress_hook &progress, const cancel_hook &cancel, bool silent, bool register_only);
    template <typename Predicate>
    package_record *first_record(std::uint32_t uid, Predicate wanted);
    template <typename Predicate>
    std::vector<package_record *> records_where(std::uint32_t uid, Predicate wanted);
    bool is_installed_unlocked(std::uint32_t uid) const;
    // Bytes to write and what to log when they do not all arrive.
    using file_part = std::pair<std::span<const std::uint8_t>, const char *>;
    // Writes the parts to the path's staged file; true when all of them arrived.
    bool write_staged(const common::guest_path &path, const std::vector<file_part> &parts);
    common::guest_path registry_file(std::uint32_t uid, std::int32_t index) const;
    common::guest_path controller_file(std::uint32_t uid, std::int32_t index, std::uint32_t number) const;
    // Where an earlier version kept it: on the registry drive.
    common::host_path earlier_journal_path();
    // Stores the record's registry file and, when given, a controller file, all or nothing.
    bool store(package_record &record, std::optional<std::span<const std::uint8_t>> controller,
        std::uint32_t controller_number);
    // Whether the record, without its file descriptions, fits in what the records in memory may
    // take; false, with a log line, when not.
    bool has_room(const package_record &record) const;
    // Puts the record into the map without its file descriptions; false, with a log line, when
    // it would take the records in memory past max_held_bytes.
    bool insert(package_record record);
    void erase(std::multimap<std::uint32_t, package_record>::iterator record);

    std::uint64_t held_bytes_ = 0;
    // Why may_claim refused a package during the installation last asked for, for the user.
    std::string refusal_;
    std::unique_ptr<install_transaction> transaction_;
    // A transaction was stopped and left its journal for recovery.
    bool journal_left_ = false;
    // The UIDs whose registry folder goes once their last registration is removed.
    std::vector<std::uint32_t> emptied_uids_;
};

// The factory the system takes for its package manager.
std::unique_ptr<packages_port> make_package_manager(io_system *io, config::state *conf, drive_number registry_drive);

// What a record without its file descriptions takes in memory, as the manager counts it.
std::uint64_t held_size(const package_record &record);

} // namespace ulmaro::manager
