#pragma once

// A guest file backed by a host C stream, and a host folder listed as a guest
// directory with a name pattern, an attribute filter and a UID filter. A file given a
// descriptor pool shares the pool's host descriptors: while idle it may give its own back and
// takes it again on its next use.

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "vfs/host_descriptor_pool.h"
#include "vfs/vfs.h"

namespace ulmaro {

namespace common {
class dir_iterator;
}

class physical_file : public file, private host_descriptor_pool::member {
public:
    ~physical_file() override;

    // Opens the host file in the host mode that the guest mode asks for; logs when it fails.
    // With a pool, the descriptor is one of the pool's.
    void init(const common::guest_path &guest_name, const std::string &host_name, std::int32_t mode,
        std::shared_ptr<host_descriptor_pool> pool = nullptr);
    bool is_open() const { return handle_ != nullptr || released_; }
    // Whether the open host handle is a folder.
    bool is_directory() const;

    std::uint64_t write(const void *data, std::uint32_t size, std::int32_t count) override;
    std::uint64_t read(void *buf, std::uint32_t size, std::int32_t count) override;
    // The mode as the guest asked for it, without whether the descriptor is pooled.
    std::int32_t file_mode() const override { return mode_ & ~static_cast<std::int32_t>(pooled_descriptor_mode); }
    common::guest_path file_name() const override;
    std::uint64_t size() override;
    std::int64_t seek(std::int64_t offset, file_seek_mode mode) override;
    std::uint64_t tell() override;
    bool close() override;
    bool resize(std::uint64_t new_size) override;
    bool flush() override;
    bool valid() override;
    bool lost() const override { return lost_; }
    int last_error() const override { return error_; }
    std::uint64_t bytes_emptied() const override { return emptied_; }
    std::uint64_t last_modified() override;

private:
    // Logs the closed warning; true when the host handle is there (else logs that too). For a
    // pooled file, the pool's lock goes into `held`, and the descriptor stays open while it is.
    bool usable(std::unique_lock<std::mutex> &held, bool warn_closed = true);
    // Closes the handle, and leaves the pool; false, with a log line, when what was written
    // could not all be stored.
    bool close_handle();
    // Keeps the host's error of a failed write, flush or close, and clears the stream's error
    // state, so that a later write is tried afresh.
    void note_failure();
    // Whether the host name still names the file first opened, with its status; a name that is
    // gone or names another file loses the file for good (other failures only answer false).
    bool name_finds_file(struct stat &status);
    void mark_lost();

    void release_descriptor() override;
    bool restore_descriptor() override;
    void host_file_moved(const std::string &host) override;

    std::FILE *handle_ = nullptr;
    common::guest_path guest_name_;
    std::string host_name_;
    std::int32_t mode_ = 0;
    bool closed_ = false;
    std::shared_ptr<host_descriptor_pool> pool_;
    // While the descriptor is given back: where the file was, and whether a read had met its end.
    bool released_ = false;
    std::int64_t released_at_ = 0;
    bool released_at_end_ = false;
    // Which host file the descriptor opened, so that opening it again by name finds that one.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool lost_ = false;
    int error_ = 0;
    // Giving the descriptor back failed to store what was written: the next flush says so.
    bool unstored_ = false;
    std::uint64_t emptied_ = 0;
};

// The host C mode for a guest mode; empty when the guest mode opens nothing.
const char *host_open_mode(std::int32_t mode);

// Opens a host file directly as a guest file, without a guest path. The file is
// handed out also when the open failed; it then answers valid() with false.
std::unique_ptr<file> create_physical_file(const std::string &host_path, std::int32_t mode);

class physical_file_system;

class physical_directory : public directory {
public:
    physical_directory(physical_file_system &fs, const std::string &host_folder, const common::guest_path &dir_path,
        const std::string &pattern, std::uint32_t attrib, uid_triple uids);
    ~physical_directory() override;

    std::optional<ulmaro::entry_info> get_next_entry() override;
    std::optional<ulmaro::entry_info> peek_next_entry() override;

private:
    bool uid_matches(const std::string &host_name) const;

    common::guest_path dir_path_;
    std::unique_ptr<common::dir_iterator> iterator_;
    std::string host_folder_;
    std::optional<ulmaro::entry_info> cached_entry_;
    bool peeked_ = false;
    uid_triple uid_filter_;
    physical_file_system &fs_;
};

} // namespace ulmaro
