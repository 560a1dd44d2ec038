/*
 * Sets up a window server machine against a real host folder for as long as one object lives. The
 * constructor writes the configuration file, registers the drive with the io_system and only then
 * builds the machine; the destructor takes these down in the opposite order. The file system
 * resolves one exact guest path and describes one drive, and its other operations answer with
 * failure, an empty result or nothing done. It also keeps a list of the paths asked for, which a
 * test can read afterwards.
 */
#pragma once

// A window server machine whose Z: drive is a ROM drive over a temporary host folder holding
// the given wsini.ini: what tests of configured screens start from.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "support/window_server_machine.h"
#include "vfs/io_system.h"

namespace ulmaro::test {

// Z: as a ROM drive over a host folder: all the window server asks of it.
class host_rom_fs : public abstract_file_system {
public:
    explicit host_rom_fs(std::filesystem::path root) : root_(std::move(root)) {}

    bool exists(const common::guest_path &) override { return false; }
    bool move(const common::guest_path &, const common::guest_path &) override { return false; }
    bool mount_volume(drive_number, drive_media, std::uint32_t, const std::string &) override { return false; }
    bool unmount(drive_number) override { return false; }
    std::unique_ptr<file> open_file(const common::guest_path &, std::uint32_t) override { return nullptr; }
    std::unique_ptr<directory> open_directory(const common::guest_path &, uid_triple, std::uint32_t) override {
        return nullptr;
    }
    std::optional<common::guest_path> rom_entry_name_by_address(const common::guest_path &, std::uint32_t) override {
        return std::nullopt;
    }
    std::optional<ulmaro::entry_info> entry_info(const common::guest_path &) override { return std::nullopt; }
    std::int32_t is_entry_in_rom(const common::guest_path &) override { return 0; }
    bool remove_entry(const common::guest_path &, bool &) override { return false; }
    bool make_dir(const common::guest_path &) override { return false; }
    bool make_dirs(const common::guest_path &) override { return false; }
    // Sets only the media type; the other fields of the drive keep their defaults, so no host path
    // can be read from here.
    std::optional<drive> drive_info(drive_number drv) override {
        if (drv != drive_z) {
            return std::nullopt;
        }
        drive d;
        d.media = drive_media::rom;
        return d;
    }
    void set_firmware_code(const std::string &) override {}
    void set_epoc_version(epocver) override {}
    std::optional<std::string> host_path_of(const common::guest_path &path) override {
        // Recorded before the check below, so lookups that get no answer are listed too. Each
        // UTF-16 unit is narrowed to one char, which keeps only ASCII paths readable.
        asked.push_back(std::string(path.text().begin(), path.text().end()));
        // The match is exact, letter case included: z:\system\data\wsini.ini gets no answer. The
        // host file is looked for on each call, so removing it during a test takes effect at once.
        if (path.text() != u"Z:\\system\\data\\wsini.ini" || !std::filesystem::exists(root_ / "wsini.ini")) {
            return std::nullopt;
        }
        return (root_ / "wsini.ini").string();
    }
    std::int64_t watch_directory(const common::guest_path &, common::directory_watch_callback, void *,
        std::uint32_t) override {
        return -1;
    }
    bool unwatch(std::int64_t) override { return false; }
    bool set_memory_system(loader::guest_memory *) override { return false; }

    std::vector<std::string> asked;

private:
    std::filesystem::path root_;
};

// A machine whose Z: holds the given wsini.ini.
struct configured_machine {
    // The folder name joins the process id and this object's address, so test processes running
    // side by side, and several machines alive in one process, do not share a folder.
    explicit configured_machine(const std::string &wsini, epocver version = epoc94, window_device_source device = {},
        config::app_settings *settings = nullptr)
        : root(std::filesystem::temp_directory_path() /
               ("ulmaro-wsini-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
        std::filesystem::create_directories(root);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // anything below can read it.
        std::ofstream(root / "wsini.ini") << wsini;
        io.init();
        rom = std::make_shared<host_rom_fs>(root);
        io.add_file_system(rom);
        m = std::make_unique<test::window_server_machine>(version, std::move(device), &io, settings);
    }
    ~configured_machine() {
        // The machine was given a pointer to io, so it goes before the shutdown; as a plain member
        // it would only be destroyed after this body.
        m.reset();
        io.shutdown();
        std::filesystem::remove_all(root);
    }

    std::filesystem::path root;
    io_system io;
    std::shared_ptr<host_rom_fs> rom;
    std::unique_ptr<test::window_server_machine> m;
};

}  // namespace ulmaro::test
