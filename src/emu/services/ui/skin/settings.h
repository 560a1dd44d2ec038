#pragma once

// The skin server's persistent choices in the central repository: the default and the active
// skin package (repository 0x101F876F), two display flags read and logged at start-up, and
// key 14 of repository 0x102818E8, which is kept at its maximum.

#include <cstdint>
#include <string>

namespace ulmaro {
class io_system;
class device_manager;
} // namespace ulmaro

namespace ulmaro::service {
class central_repo;
class central_repo_server;
struct central_repo_entry;
} // namespace ulmaro::service

namespace ulmaro::epoc {

// A skin package id; one whose UID is 0 is unset, whatever its timestamp.
struct pid {
    std::uint32_t uid = 0;
    std::uint32_t timestamp = 0;

    bool is_set() const { return uid != 0; }
    std::uint64_t packed() const { return static_cast<std::uint64_t>(timestamp) << 32 | uid; }
    friend bool operator==(const pid &a, const pid &b) = default;
};

inline constexpr pid base_skin_pid = {0x101F84B9, 0};

// Eight lowercase hexadecimal digits of the UID, then those of the timestamp when it is not 0.
std::u16string pid_to_folder_name(const pid &id);

inline constexpr std::uint32_t skin_mirroring_repository = 0x101F876E;
inline constexpr std::uint32_t skin_repository = 0x101F876F;
inline constexpr std::uint32_t skin_key14_repository = 0x102818E8;
inline constexpr std::uint32_t skin_active_pid_key = 2;
inline constexpr std::uint32_t skin_highlight_anim_key = 16;
inline constexpr std::uint32_t skin_default_uid_key = 19;
inline constexpr std::uint32_t skin_default_pid_key = 20;
inline constexpr std::uint32_t skin_mirroring_key = 1;
inline constexpr std::uint32_t skin_forced_key = 14;

class akn_skin_settings {
public:
    // Loads the three repositories and reads every setting; without a repository server only a
    // warning, and every setting keeps its initial value.
    akn_skin_settings(io_system *io, service::central_repo_server *server);

    const pid &default_skin_pid() const { return default_pid; }
    const pid &active_skin_pid() const { return active_pid; }
    bool mirroring() const { return mirroring_flag; }
    bool highlight_anim() const { return highlight_anim_flag; }

    // Key 2 holds the UID as decimal UTF-16 text, the form its reader takes at the next start.
    void set_active_skin_pid(const pid &id);
    // Key 20 holds the folder name of the PID.
    void set_default_skin_pid(const pid &id);

    enum class pid_mode { whole, split };
    // Parses a string entry's UTF-16 text with strtoul; false for an entry of another type.
    static bool read_pid(const service::central_repo_entry &entry, pid &target, int base, pid_mode mode);

private:
    bool read_default_skin_pid();
    bool read_active_skin_pid();
    void read_mirroring_flag();
    void read_highlight_anim_flag();
    void force_max_key_14();
    void write_text_entry(std::uint32_t key, const std::u16string &text);

    service::central_repo *mirroring_repo = nullptr;
    service::central_repo *skin_repo = nullptr;
    service::central_repo *key14_repo = nullptr;
    io_system *io;
    device_manager *devices = nullptr;
    pid default_pid;
    pid active_pid;
    bool mirroring_flag = false;
    bool highlight_anim_flag = false;
};

} // namespace ulmaro::epoc
