/*
 * Checks recording parameters against the lists a concrete writer reports through its virtual
 * functions, and picks that writer from the file name. The setters only store accepted values in
 * the writer's fields, and a refused value leaves the old one in place.
 */
#include "drivers/audio/clip_writer.h"

#include <algorithm>
#include <cctype>

#include "drivers/audio/backend/clip_writer_wav.h"
#include "drivers/audio/backend/ffmpeg/clip_writer_ffmpeg.h"

namespace ulmaro::drivers {

namespace {

bool listed(const std::vector<std::uint32_t> &values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

bool clip_writer::set_sample_rate(std::uint32_t rate) {
    if (rate == sample_rate) {
        return true;
    }
    // The equality test above comes first, so the rate already in use is accepted even when a
    // recording exists or the list lacks it.
    if (has_content || !listed(supported_sample_rates(), rate)) {
        return false;
    }
    sample_rate = rate;
    return true;
}

bool clip_writer::set_channel_count(std::uint32_t count) {
    if (count == channels) {
        return true;
    }
    if (has_content || !listed(supported_channel_counts(), count)) {
        return false;
    }
    channels = count;
    return true;
}

bool clip_writer::set_bit_rate(std::uint32_t rate) {
    if (rate == bit_rate) {
        return true;
    }
    // Unlike the rate and channel count, the bit rate may still change once the file has content.
    if (!listed(supported_bit_rates(), rate)) {
        return false;
    }
    bit_rate = rate;
    return true;
}

std::unique_ptr<clip_writer> new_clip_writer(const common::host_path &path) {
    std::string extension = common::path_extension(common::filename(path.string()));
    // Lower-casing makes "CLIP.AMR" choose AMR too; the unsigned char parameter keeps negative
    // char values out of tolower, where they are undefined.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".amr") {
        return new_clip_writer_ffmpeg(path.string(), clip_format_amr);
    }
    if (extension == ".mp4" || extension == ".m4a") {
        return new_clip_writer_ffmpeg(path.string(), clip_format_aac);
    }
    return new_clip_writer_wav(path.string());
}

}  // namespace ulmaro::drivers
