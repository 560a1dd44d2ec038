#pragma once

// Settings of the guest's control environment kept in the central repository, where guest code
// reads them through the repository server: the default front-end processor id (repository
// 0x10272618, key 0x1001, UTF-16 text as bytes) and the input language (repository 0x101F876D,
// key 5), which takes the system language while it is still 0.

#include <cstdint>
#include <optional>
#include <string>

namespace ulmaro {
class io_system;
class device_manager;
} // namespace ulmaro

namespace ulmaro::service {

class central_repo;
class central_repo_server;

inline constexpr std::uint32_t coe_storage_repository_uid = 0x10272618;
inline constexpr std::uint32_t coe_default_fep_id_key = 0x1001;
inline constexpr std::uint32_t input_language_repository_uid = 0x101F876D;
inline constexpr std::uint32_t input_language_key = 5;

class coe_storage {
public:
    // The server outlives the storage; the file system and the devices go to its loads and saves.
    coe_storage(central_repo_server &server, io_system *io, device_manager *devices);

    // Loaded on first use and kept; a repository that cannot be found is looked for again later.
    central_repo *get_repository();
    // The text of the string entry; none without the repository or the entry.
    std::optional<std::u16string> get_default_fep_id();
    // Replaces the string entry's bytes or adds the entry; a warning when neither can be done.
    void set_default_fep_id(const std::u16string &id);
    // Saves the repository when there is one.
    void flush();

private:
    central_repo *repository = nullptr;
    central_repo_server &server;
    device_manager *devices;
    io_system *io;
};

// The input language of a freshly loaded repository: key 5 of 0x101F876D, an integer still at 0,
// takes the language (10 is stored as 1); any other repository or entry is left alone.
void apply_system_language(central_repo &repo, std::int32_t language);

} // namespace ulmaro::service
