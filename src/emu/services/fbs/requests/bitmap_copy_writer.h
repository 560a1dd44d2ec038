#pragma once

// A write stream that lays incoming pixel rows of one stride into rows of another: each row's
// bytes beyond the destination stride are dropped, and writing stops once the wanted rows are
// full, so that a decoder limiting its runs by left() never produces more.

#include <cstdint>

#include "common/stream.h"

namespace ulmaro::epoc {

class bitmap_copy_writer : public common::wo_stream {
public:
    bitmap_copy_writer(std::uint8_t *dest, std::uint32_t source_stride, std::uint32_t dest_stride,
        std::int32_t row_limit)
        : dest(dest)
        , source_stride(source_stride)
        , dest_stride(dest_stride)
        , row_limit(row_limit) {}

    void seek(std::int64_t, common::seek_where) override {}
    bool valid() override { return row < row_limit; }
    std::uint64_t left() override { return size() - tell(); }
    std::uint64_t tell() const override { return std::uint64_t{source_stride} * row + column; }
    std::uint64_t size() override { return std::uint64_t{source_stride} * (row_limit > 0 ? row_limit : 0); }
    std::uint64_t write(const void *buf, std::uint64_t size) override;

    std::uint8_t *dest;
    std::uint32_t source_stride;
    std::uint32_t dest_stride;
    std::int32_t row_limit;
    std::int32_t column = 0;
    std::int32_t row = 0;
};

} // namespace ulmaro::epoc
