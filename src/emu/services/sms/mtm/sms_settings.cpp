#include "services/sms/mtm/sms_settings.h"

#include <memory>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc::sms {

namespace {

constexpr std::uint16_t settings_version = 5;
constexpr std::uint64_t largest_settings_file = 10240;

} // namespace

void sms_message_settings::serialize(common::chunkyseri &seri) {
    std::uint16_t version = 1;
    seri.absorb(version);
    seri.absorb(word_a);
    seri.absorb(byte_b);
    seri.absorb(half_c);
    seri.absorb(word_d);
    seri.absorb(half_e);
}

void sms_settings::serialize(common::chunkyseri &seri) {
    absorb(seri);
}

bool sms_settings::absorb(common::chunkyseri &seri) {
    const bool reading = seri.mode == common::chunkyseri_mode::reading;
    std::uint16_t version = settings_version;
    seri.absorb(version);
    if (reading && version < 5) {
        save_counter = 0;
    } else {
        if (seri.mode == common::chunkyseri_mode::writing) {
            save_counter++;
        }
        seri.absorb(save_counter);
    }
    sms_message_settings::serialize(seri);
    seri.absorb(word_f);
    for (std::uint8_t &b : bytes_ghij) {
        seri.absorb(b);
    }
    seri.absorb(default_service_centre);
    std::uint32_t count = static_cast<std::uint32_t>(service_centres.size());
    seri.absorb(count);
    if (reading) {
        if (seri.failed || std::uint64_t{count} * sms_number_min_size > seri.bytes_left()) {
            seri.failed = true;
            return false;
        }
        service_centres.assign(count, sms_number{});
    }
    for (sms_number &centre : service_centres) {
        centre.serialize(seri);
    }
    if (!reading || version >= 2) {
        seri.absorb(bytes_kl[0]);
        seri.absorb(bytes_kl[1]);
    }
    if (!reading || version >= 3) {
        seri.absorb(word_m);
    }
    if (!reading || version >= 4) {
        seri.absorb(word_n);
    }
    return true;
}

sms_number default_service_centre() {
    sms_number centre;
    centre.address = u"+79037011111";
    centre.name = u"Ulmaro Russia";
    return centre;
}

void create_default_sms_settings(io_system &io, sms_settings *result) {
    const common::guest_path path(sms_settings_path);
    sms_settings settings;
    if (std::unique_ptr<file> existing = io.open_path(path, read_mode | bin_mode)) {
        const std::uint64_t size = existing->size();
        if (existing->valid() && size <= largest_settings_file) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            if (existing->read(bytes.data(), 1, static_cast<std::int32_t>(size)) == size) {
                sms_settings stored;
                common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
                // A centre list the file cannot hold leaves the defaults standing; a short file
                // keeps the defaults of the fields past its end.
                if (stored.absorb(reader)) {
                    settings = stored;
                }
            }
        }
        existing->close();
    }
    if (settings.service_centres.empty()) {
        settings.service_centres.push_back(default_service_centre());
        settings.default_service_centre = 0;
    }
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    settings.serialize(measure);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(measure.used_size()));
    common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    settings.serialize(writer);

    // Written beside the file and renamed over it, so that a failed write keeps the settings kept.
    io.make_dirs(path.file_directory());
    if (!replace_guest_file(io, path, [&](file &out) {
            return out.write(bytes.data(), 1, static_cast<std::int32_t>(bytes.size())) == bytes.size();
        })) {
        LOG_ERROR(service_sms, "Unable to create SMS setting file!");
    }
    if (result) {
        *result = settings;
    }
}

} // namespace ulmaro::epoc::sms
