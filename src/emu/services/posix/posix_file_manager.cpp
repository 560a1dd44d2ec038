/*
 * Keeps a table of shared open file descriptions and carries out the guest's descriptor calls on
 * it. Opening and duplicating take the lowest empty slot, and the later calls turn a descriptor
 * back into its slot and pass the work to the file there. Failures come back as guest errno
 * values, never as exceptions thrown here. Duplicated slots point at one description, so the file
 * is closed explicitly only when its last slot is closed. A snapshot stores paths, modes and
 * positions, and loading reopens the files from them.
 */
#include "services/posix/posix_file_manager.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "common/log.h"
#include "kernel/kernel_obj.h"
#include "services/fs/directories.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"
#include "vfs/vfs.h"

namespace ulmaro::service {

namespace {

// Microseconds from 1 January of year 0 to the Unix epoch.
constexpr std::uint64_t unix_epoch_in_guest_us = 62'168'256'000'000'000ULL;
// Upper limit for both times and sizes in the stat record: the largest value that stays positive
// when the guest reads the word as signed.
constexpr std::uint64_t largest_guest_word = 0x7FFFFFFF;

// The file's result word of -1, as the VFS gives it for a failed transfer.
constexpr std::uint64_t transfer_failed = static_cast<std::uint64_t>(-1);

// Whole seconds, rounded down: 5,999,999 microseconds past the epoch give 5. Earlier times give 0,
// since the unsigned subtraction would otherwise wrap to a huge value.
std::uint32_t seconds_since_1970(std::uint64_t guest_us) {
    if (guest_us < unix_epoch_in_guest_us) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min((guest_us - unix_epoch_in_guest_us) / 1'000'000, largest_guest_word));
}

} // namespace

posix_file_manager::posix_file_manager(io_system *io)
    : io(io) {}

posix_file_manager::~posix_file_manager() {
    release_all();
}

// The table is moved into a local first, so slots is already empty while the descriptions and
// their files are being destroyed.
void posix_file_manager::release_all() {
    auto doomed = std::move(slots);
    slots.clear();
    doomed.clear();
}

// The lower bound is tested first, because a negative fd converted to size_t would become a huge
// number. A descriptor inside the table is still invalid while its slot is empty.
bool posix_file_manager::valid(std::int32_t fd) const {
    return fd >= 1 && static_cast<std::size_t>(fd) <= slots.size() && slots[static_cast<std::size_t>(fd) - 1];
}

// The pointer is borrowed from the slot and lasts only as long as some slot holds the description.
const posix_file_manager::open_file_description *posix_file_manager::description(std::int32_t fd) const {
    return valid(fd) ? slots[static_cast<std::size_t>(fd) - 1].get() : nullptr;
}

// Finds a slot but does not reserve it: the slot stays null until the caller fills it, so a second
// call before that returns the same number. With slots {A, null, B} the result is 2.
std::int32_t posix_file_manager::find_free_descriptor() {
    const auto empty = std::find(slots.begin(), slots.end(), nullptr);
    if (empty != slots.end()) {
        return static_cast<std::int32_t>(empty - slots.begin()) + 1;
    }
    if (slots.size() >= posix_max_descriptors) {
        return 0;
    }
    slots.emplace_back();
    return static_cast<std::int32_t>(slots.size());
}

// The descriptor is looked for before the file is opened, so a full table fails without touching
// the VFS. If the open fails, the slot stays empty and the next search can return it.
std::int32_t posix_file_manager::open(const common::guest_path &path, std::uint32_t mode, bool readable,
    bool writable, std::int32_t &err) {
    const std::int32_t fd = find_free_descriptor();
    if (fd == 0) {
        err = posix_emfile;
        return 0;
    }
    std::unique_ptr<file> opened = io->open_path(path, mode);
    if (!opened) {
        err = posix_enoent;
        return 0;
    }
    // The access flags live in the description, so duplicates share them. read and write test
    // these flags and not the mode the file was opened with.
    slots[static_cast<std::size_t>(fd) - 1] =
        std::make_shared<open_file_description>(open_file_description{std::move(opened), readable, writable});
    LOG_TRACE(service_posix, "File opened {}", path.string());
    err = 0;
    return fd;
}

void posix_file_manager::close(std::int32_t fd, std::int32_t &err) {
    if (!valid(fd)) {
        err = posix_ebadf;
        return;
    }
    std::shared_ptr<open_file_description> &slot = slots[static_cast<std::size_t>(fd) - 1];
    // Only the last holder closes the file. If that close fails, the slot is kept and the
    // descriptor remains valid; with other holders left, the slot is simply dropped.
    if (slot.use_count() < 2 && !slot->handle->close()) {
        err = posix_eio;
        return;
    }
    slot.reset();
    err = 0;
}

// A descriptor without read access gives EBADF, just as an invalid one does. A transfer shorter
// than count is a success, and its length is returned.
std::uint32_t posix_file_manager::read(std::int32_t fd, std::uint32_t count, std::uint8_t *buffer,
    std::int32_t &err) {
    if (!valid(fd) || !slots[static_cast<std::size_t>(fd) - 1]->readable) {
        err = posix_ebadf;
        return 0;
    }
    const std::uint64_t got =
        slots[static_cast<std::size_t>(fd) - 1]->handle->read(buffer, 1, static_cast<std::int32_t>(count));
    if (got == transfer_failed) {
        err = posix_eio;
        return 0;
    }
    err = 0;
    return static_cast<std::uint32_t>(got);
}

std::uint32_t posix_file_manager::write(std::int32_t fd, std::uint32_t count, const std::uint8_t *buffer,
    std::int32_t &err) {
    if (!valid(fd) || !slots[static_cast<std::size_t>(fd) - 1]->writable) {
        err = posix_ebadf;
        return 0;
    }
    file &target = *slots[static_cast<std::size_t>(fd) - 1]->handle;
    // The journal is told of the file before its contents change, so this call must stay ahead of
    // the write.
    io->journal().record_change(target.file_name());
    const std::uint64_t put = target.write(buffer, 1, static_cast<std::int32_t>(count));
    if (put == transfer_failed) {
        err = posix_eio;
        return 0;
    }
    err = 0;
    return static_cast<std::uint32_t>(put);
}

std::uint64_t posix_file_manager::seek(std::int32_t fd, std::int32_t offset, std::int32_t whence, std::int32_t &err) {
    if (!valid(fd)) {
        err = posix_ebadf;
        return 0;
    }
    // whence is cast unchecked, so the caller must pass a value that file_seek_mode knows; the
    // server's lseek admits only 0 to 2.
    const std::int64_t position = slots[static_cast<std::size_t>(fd) - 1]->handle->seek(
        static_cast<std::int64_t>(offset), static_cast<file_seek_mode>(whence));
    if (position == -1) {
        err = posix_einval;
        return 0;
    }
    err = 0;
    return static_cast<std::uint64_t>(position);
}

std::uint64_t posix_file_manager::tell(std::int32_t fd, std::int32_t &err) {
    if (!valid(fd)) {
        err = posix_ebadf;
        return 0;
    }
    const std::uint64_t position = slots[static_cast<std::size_t>(fd) - 1]->handle->tell();
    if (position == transfer_failed) {
        err = posix_eio;
        return 0;
    }
    err = 0;
    return position;
}

std::optional<std::int32_t> posix_file_manager::dup(std::int32_t fd, std::int32_t &err) {
    if (!valid(fd)) {
        err = posix_ebadf;
        return std::nullopt;
    }
    const std::int32_t copy = find_free_descriptor();
    if (copy == 0) {
        err = posix_emfile;
        return std::nullopt;
    }
    // Copies the shared pointer, not the file: both descriptors now move one position. The source
    // is indexed again here because finding a slot may have reallocated the vector.
    slots[static_cast<std::size_t>(copy) - 1] = slots[static_cast<std::size_t>(fd) - 1];
    err = 0;
    return copy;
}

std::int32_t posix_file_manager::dup2(std::int32_t old_fd, std::int32_t new_fd) {
    if (!valid(old_fd)) {
        return posix_ebadf;
    }
    // Must come before the close below, which would otherwise release the very description that is
    // to be copied.
    if (new_fd == old_fd) {
        return 0;
    }
    if (new_fd < 1 || static_cast<std::size_t>(new_fd) > posix_max_descriptors) {
        return posix_ebadf;
    }
    // Growing leaves the slots in between empty: with 2 slots and new_fd 5 the table gets 5, and
    // the next free descriptor is 3.
    if (static_cast<std::size_t>(new_fd) > slots.size()) {
        slots.resize(static_cast<std::size_t>(new_fd));
    }
    if (slots[static_cast<std::size_t>(new_fd) - 1]) {
        std::int32_t err = 0;
        // The old file goes first; if closing it fails, new_fd keeps it and the error is returned.
        close(new_fd, err);
        if (err != 0) {
            return err;
        }
    }
    slots[static_cast<std::size_t>(new_fd) - 1] = slots[static_cast<std::size_t>(old_fd) - 1];
    return 0;
}

void posix_file_manager::stat(const common::guest_path &path, posix_stat &record, std::int32_t &err) {
    const std::optional<entry_info> entry = io->entry_info(path);
    if (!entry) {
        err = posix_enoent;
        return;
    }
    std::memset(&record, 0, sizeof(record));
    const std::uint32_t attribute = epoc::get_entry_attribute(*entry);
    const bool read_only = attribute & 0x01;
    const bool directory = attribute & 0x10;
    const char16_t first = path.text().empty() ? u'\0' : path.text()[0];
    // Zero-based drive number from the path's first letter, in either case: C gives 2.
    const auto drive = static_cast<std::uint16_t>(std::towlower(static_cast<wint_t>(first)) - L'a');
    record.drive = drive;
    record.rdev = drive;
    // File type plus the owner's write bit: a writable file gives 0x8080, a read-only directory
    // 0x4000.
    record.mode = (directory ? 0x4000 : 0x8000) | (read_only ? 0 : 0x80);
    record.links = 1;
    record.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(entry->size, largest_guest_word));
    const std::uint32_t seconds = seconds_since_1970(entry->last_write);
    record.access_time = seconds;
    record.modify_time = seconds;
    record.change_time = seconds;
    record.block_size = 512;
    // Rounded up to whole 512-byte blocks, from the uncapped size: 513 bytes take 2 blocks, 0
    // bytes take none.
    record.blocks = static_cast<std::uint32_t>((entry->size + 511) / 512);
    err = 0;
}

// Looks the file up again by name, so the result comes from the directory entry and a name that is
// gone gives ENOENT.
void posix_file_manager::fstat(std::int32_t fd, posix_stat &record, std::int32_t &err) {
    if (!valid(fd)) {
        err = posix_ebadf;
        return;
    }
    stat(slots[static_cast<std::size_t>(fd) - 1]->handle->file_name(), record, err);
}

void posix_file_manager::snapshot_state(kernel::state_archive &archive) {
    std::vector<std::optional<saved_file>> saved;
    if (!archive.loading) {
        saved.reserve(slots.size());
        for (std::size_t i = 0; i < slots.size(); i++) {
            const std::shared_ptr<open_file_description> &slot = slots[i];
            if (!slot) {
                saved.emplace_back();
                continue;
            }
            file &f = *slot->handle;
            f.flush();
            // Finds the first slot with the same description, which is how sharing survives the
            // snapshot. Slots {A, null, A} are saved with first_slot 0, nothing, and 0.
            const auto first = std::find(slots.begin(), slots.end(), slot);
            saved.push_back(saved_file{static_cast<std::uint64_t>(first - slots.begin()), f.file_name(),
                static_cast<std::uint32_t>(f.file_mode()), f.tell(), slot->readable, slot->writable});
        }
        archive.value(saved);
        return;
    }
    archive.value(saved);
    release_all();
    for (const std::optional<saved_file> &element : saved) {
        // The table is rebuilt in order, so a first_slot below the current size means an earlier
        // slot already has the description. For {A, null, A}, element 0 is reopened as 0 < 0
        // fails, and element 2 shares slot 0 as 0 < 2 holds.
        if (element && element->first_slot < slots.size()) {
            slots.push_back(slots[element->first_slot]);
            continue;
        }
        // The slot is added before the reopening is tried, so a file that can't be reopened leaves
        // an empty slot and later descriptors keep their numbers.
        slots.emplace_back();
        if (!element) {
            continue;
        }
        std::unique_ptr<file> reopened = io->open_path(element->path, element->mode);
        if (!reopened) {
            LOG_ERROR(service_posix, "Can't reopen {} for a loaded snapshot", element->path.string());
            continue;
        }
        reopened->seek(static_cast<std::int64_t>(element->position), file_seek_mode::beg);
        slots.back() = std::make_shared<open_file_description>(
            open_file_description{std::move(reopened), element->readable, element->writable});
    }
}

} // namespace ulmaro::service
