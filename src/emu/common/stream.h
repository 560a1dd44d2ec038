#pragma once

// Sequential byte streams: one read and one write interface over host files,
// memory buffers, growable buffers and windows of other read streams.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/path.h"

namespace ulmaro::common {

enum class seek_where : std::int32_t {
    beg = 0,
    cur = 1,
    end = 2,
};

class basic_stream {
public:
    virtual ~basic_stream() = default;

    virtual void seek(std::int64_t offset, seek_where where) = 0;
    virtual bool valid() = 0;
    virtual std::uint64_t left() = 0;
    virtual std::uint64_t tell() const = 0;
    virtual std::uint64_t size() = 0;
};

class ro_stream : public virtual basic_stream {
public:
    virtual std::uint64_t read(void *buf, std::uint64_t size) = 0;
};

// Reads exactly size bytes; false when the stream ran short.
inline bool read_exact(ro_stream &stream, void *buf, std::uint64_t size) {
    return stream.read(buf, size) == size;
}

// Reads one little-endian value of the guest's files. A short read leaves the
// missing bytes zero and returns false.
template <typename T>
bool read_value(ro_stream &stream, T &value) {
    static_assert(std::is_trivially_copyable_v<T> && std::endian::native == std::endian::little);
    std::uint8_t raw[sizeof(T)] = {};
    const bool full = stream.read(raw, sizeof(T)) == sizeof(T);
    std::memcpy(&value, raw, sizeof(T));
    return full;
}

class wo_stream : public virtual basic_stream {
public:
    virtual std::uint64_t write(const void *buf, std::uint64_t size) = 0;

    // Writes the string's bytes; true when the stream is still valid afterwards.
    virtual bool write_string(const std::string &text);
};

class rw_stream : public ro_stream, public wo_stream {};

// Streams over host C files; a failed open leaves a stream that answers
// every operation as empty.
// Picks the file stream constructor that opens only a regular file, as open_regular_file does:
// for files the user hands over.
struct regular_only_t {};
inline constexpr regular_only_t regular_only{};

class ro_std_file_stream : public ro_stream {
public:
    explicit ro_std_file_stream(const host_path &path);
    ro_std_file_stream(const host_path &path, regular_only_t);
    ~ro_std_file_stream() override;
    ro_std_file_stream(const ro_std_file_stream &) = delete;
    ro_std_file_stream &operator=(const ro_std_file_stream &) = delete;

    void seek(std::int64_t offset, seek_where where) override;
    bool valid() override { return file_ != nullptr; }
    std::uint64_t left() override;
    std::uint64_t tell() const override;
    std::uint64_t size() override;
    std::uint64_t read(void *buf, std::uint64_t size) override;

private:
    std::FILE *file_;
};

class wo_std_file_stream : public wo_stream {
public:
    // Creates or truncates the file.
    explicit wo_std_file_stream(const host_path &path);
    ~wo_std_file_stream() override;
    wo_std_file_stream(const wo_std_file_stream &) = delete;
    wo_std_file_stream &operator=(const wo_std_file_stream &) = delete;

    void seek(std::int64_t offset, seek_where where) override;
    bool valid() override { return file_ != nullptr; }
    std::uint64_t left() override { return 0xFFFFFFFFu; }
    std::uint64_t tell() const override;
    std::uint64_t size() override;
    std::uint64_t write(const void *buf, std::uint64_t size) override;
    // True only when every byte of the string was written.
    bool write_string(const std::string &text) override;

private:
    std::FILE *file_;
};

struct buffer_stream_base {
    std::uint8_t *begin = nullptr;
    std::uint8_t *end = nullptr;
    std::uint64_t position = 0;

    buffer_stream_base(std::uint8_t *data, std::uint64_t size)
        : begin(data)
        , end(data + size) {}

    std::uint64_t buffer_size() const { return static_cast<std::uint64_t>(end - begin); }
    void seek_buffer(std::int64_t offset, seek_where where);
    bool buffer_valid() const;
    std::uint64_t buffer_left() const;
};

class ro_buf_stream : public buffer_stream_base, public ro_stream {
public:
    ro_buf_stream(const std::uint8_t *data, std::uint64_t size)
        : buffer_stream_base(const_cast<std::uint8_t *>(data), size) {}

    void seek(std::int64_t offset, seek_where where) override { seek_buffer(offset, where); }
    bool valid() override { return buffer_valid(); }
    std::uint64_t left() override { return buffer_left(); }
    std::uint64_t tell() const override { return position; }
    std::uint64_t size() override { return buffer_size(); }
    std::uint64_t read(void *buf, std::uint64_t size) override;
};

class wo_buf_stream : public buffer_stream_base, public wo_stream {
public:
    // A null buffer only counts the bytes that would be written.
    wo_buf_stream(std::uint8_t *data, std::uint64_t size)
        : buffer_stream_base(data, size) {}

    void seek(std::int64_t offset, seek_where where) override { seek_buffer(offset, where); }
    bool valid() override { return buffer_valid(); }
    std::uint64_t left() override { return buffer_left(); }
    std::uint64_t tell() const override { return position; }
    std::uint64_t size() override { return buffer_size(); }
    std::uint64_t write(const void *buf, std::uint64_t size) override;
};

class wo_growable_buf_stream : public wo_stream {
public:
    void seek(std::int64_t offset, seek_where where) override;
    bool valid() override { return !stream_.fail(); }
    std::uint64_t left() override { return ~std::uint64_t{0}; }
    std::uint64_t tell() const override;
    std::uint64_t size() override;
    std::uint64_t write(const void *buf, std::uint64_t size) override;

    // The bytes written so far.
    std::string content() const { return stream_.str(); }

private:
    mutable std::ostringstream stream_;
};

// A byte range of a parent stream; positions are the parent's. The user
// positions the parent at the window's start.
class ro_window_ref_stream : public ro_stream {
public:
    ro_window_ref_stream(ro_stream &parent, std::uint64_t start, std::uint64_t size)
        : parent_(parent)
        , start_(start)
        , size_(size) {}

    void seek(std::int64_t offset, seek_where where) override;
    bool valid() override { return parent_.tell() < start_ + size_; }
    // 0 once the parent is at or past the window's end.
    std::uint64_t left() override {
        const std::uint64_t here = parent_.tell();
        return here < start_ + size_ ? start_ + size_ - here : 0;
    }
    std::uint64_t tell() const override { return parent_.tell(); }
    std::uint64_t size() override { return size_; }
    // Reads stop at the window's end, even when the parent has more.
    std::uint64_t read(void *buf, std::uint64_t size) override;

private:
    ro_stream &parent_;
    std::uint64_t start_;
    std::uint64_t size_;
};

} // namespace ulmaro::common
