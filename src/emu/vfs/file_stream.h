#pragma once

// Byte streams over a guest file opened through io_system, so that format readers
// and writers work on guest files whatever file system opened them. A stream
// does not own its file and keeps no state of its own.

#include <functional>

#include "common/path.h"
#include "common/stream.h"
#include "vfs/vfs.h"

namespace ulmaro {

class io_system;

class ro_file_stream : public common::ro_stream {
public:
    explicit ro_file_stream(file &f)
        : file_(f) {}

    void seek(std::int64_t offset, common::seek_where where) override;
    bool valid() override { return file_.tell() < file_.size(); }
    std::uint64_t left() override;
    std::uint64_t tell() const override { return file_.tell(); }
    std::uint64_t size() override { return file_.size(); }
    // A refused file read (all bits set) reads as 0 bytes.
    std::uint64_t read(void *buf, std::uint64_t size) override;

private:
    file &file_;
};

class wo_file_stream : public common::wo_stream {
public:
    explicit wo_file_stream(file &f)
        : file_(f) {}

    void seek(std::int64_t offset, common::seek_where where) override;
    bool valid() override { return file_.valid(); }
    // Not clamped: past the end it wraps.
    std::uint64_t left() override { return file_.size() - file_.tell(); }
    std::uint64_t tell() const override { return file_.tell(); }
    std::uint64_t size() override { return file_.size(); }
    // The file's answer unchanged, so a refused write arrives as all bits set.
    std::uint64_t write(const void *buf, std::uint64_t size) override;

private:
    file &file_;
};

// Writes a guest file whole: the writer fills a new file beside it (opened for writing) and
// answers whether it wrote everything, and the new file takes the old one's place only when it
// did and every byte was stored (flushed and closed), so that a failed save (a full disk)
// leaves the file as it was. False when anything failed; the new file is then removed.
bool replace_guest_file(io_system &io, const common::guest_path &path, const std::function<bool(file &)> &write);

} // namespace ulmaro
