// Installations against an independent model of what each package owns: seeded random
// sequences of installs, upgrades, damaged upgrades, installs by other packages over owned
// files, and uninstalls, of SISX and older-format packages alike, written by the package
// generator. After each step the drives must hold exactly the files the model says, with the
// bytes it says, and the registry exactly its packages and their files; a step that fails must
// leave every byte of the drives, the registry included, as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "install_fixture.h"
#include "sis_json.h"

using namespace ulmaro;
using namespace ulmaro::test::sis_json;
namespace fs = std::filesystem;

namespace {

// The targets packages draw their files from, as the package gives them and as the drives hold
// them (below the drives' root).
struct target_name {
    const char *package;
    const char *host;
};
const target_name targets[] = {
    {"!:\\game\\a.txt", "e/game/a.txt"},
    {"!:\\game\\b.txt", "e/game/b.txt"},
    {"!:\\game\\data\\c.dat", "e/game/data/c.dat"},
    {"!:\\shared\\lib.txt", "e/shared/lib.txt"},
    {"!:\\shared\\more\\d.txt", "e/shared/more/d.txt"},
    {"c:\\data\\settings.ini", "c/data/settings.ini"},
    {"c:\\data\\e.txt", "c/data/e.txt"},
    {"!:\\user.txt", "e/user.txt"},
};
constexpr std::uint32_t first_uid = 0x20001000;
constexpr int uid_count = 4;

struct step {
    enum kind { install, uninstall } what = install;
    std::uint32_t uid = 0;
    bool sisx_kind = true;
    // The targets' indexes and the bytes each gets.
    std::vector<std::pair<std::size_t, std::string>> files;
    // One of its files does not inflate as the package says.
    bool damaged = false;
    std::filesystem::path package;
};

// Every regular file below the drive folders, with its bytes; the registry's folder apart.
std::map<std::string, std::string> drive_files(const fs::path &root, bool with_registry) {
    std::map<std::string, std::string> out;
    for (const char *drive : {"c", "e", "z"}) {
        for (const auto &entry : fs::recursive_directory_iterator(root / drive)) {
            const std::string path = fs::relative(entry.path(), root).string();
            if (!with_registry && path.starts_with("c/sys/install")) {
                continue;
            }
            if (entry.is_regular_file()) {
                out[path] = test::read_file(entry.path().string());
            } else if (with_registry) {
                out[path] = "/";
            }
        }
    }
    return out;
}

std::string package_of(const step &s, int version) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < s.files.size(); i++) {
        const auto &[target, bytes] = s.files[i];
        const bool broken = s.damaged && i + 1 == s.files.size();
        if (s.sisx_kind) {
            items.push_back(install_file(targets[target].package, text(bytes), broken ? R"("compress": "unfinished")" : ""));
        } else {
            // Data that inflates past the length the file declares.
            items.push_back(old_file(targets[target].package, text(bytes), broken ? R"("declared": 4)" : ""));
        }
    }
    const std::string name = "P" + std::to_string(s.uid - first_uid);
    if (s.sisx_kind) {
        return sisx(controller(s.uid, name, block(items), "\"version\": [" + std::to_string(version) + ", 0, 0]"));
    }
    return old_package(s.uid, list(items), R"("generation": 2, "names": [)" + quoted(name) + "]");
}

} // namespace

TEST(install_model, only_what_a_package_owns_changes_and_a_failed_step_changes_nothing) {
    int installed_steps = 0;
    int refused_steps = 0;
    int uninstalled_steps = 0;
    for (std::uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        test::install_fixture t("install_model_" + std::to_string(seed));
        // The sequence, with every package it installs written in one run of the generator.
        std::vector<step> steps(40);
        std::vector<std::pair<std::string, std::string>> descriptions;
        for (std::size_t n = 0; n < steps.size(); n++) {
            step &s = steps[n];
            s.uid = first_uid + static_cast<std::uint32_t>(pick(uid_count));
            if (pick(6) == 0) {
                s.what = step::uninstall;
                continue;
            }
            s.sisx_kind = pick(3) != 0;
            s.damaged = pick(5) == 0;
            std::set<std::size_t> chosen;
            const std::size_t count = 1 + pick(3);
            while (chosen.size() < count) {
                chosen.insert(pick(std::size(targets)));
            }
            for (const std::size_t target : chosen) {
                s.files.emplace_back(target, "step " + std::to_string(n) + " of " + std::to_string(s.uid) + " "
                        + std::string(pick(2) ? 3000 : 10, 'x'));
            }
            descriptions.emplace_back("s" + std::to_string(n) + (s.sisx_kind ? ".sisx" : ".sis"),
                package_of(s, static_cast<int>(n + 1)));
        }
        const std::vector<fs::path> built = t.packages.build_all(descriptions);
        for (std::size_t n = 0, k = 0; n < steps.size(); n++) {
            if (steps[n].what == step::install) {
                steps[n].package = built[k++];
            }
        }
        // A file of the user's that no package owns, which an installation may write over; and the
        // device brought up once, as it is before anything installs.
        t.d.put("e/user.txt", "the user's own");
        t.d.packages.load_registries();

        // The model: the drives' files with their bytes, and the targets each package owns.
        std::map<std::string, std::string> files = drive_files(t.d.root, false);
        std::map<std::uint32_t, std::set<std::size_t>> owned;
        for (std::size_t n = 0; n < steps.size(); n++) {
            const step &s = steps[n];
            SCOPED_TRACE("step " + std::to_string(n));
            const std::map<std::string, std::string> before = drive_files(t.d.root, true);
            bool changes = false;
            if (s.what == step::uninstall) {
                const manager::package_record *r = t.d.packages.package_by_uid(s.uid, 0);
                ASSERT_EQ(r != nullptr, owned.contains(s.uid));
                if (r) {
                    ASSERT_TRUE(t.d.packages.uninstall_package(*r));
                    for (const std::size_t target : owned[s.uid]) {
                        files.erase(targets[target].host);
                    }
                    owned.erase(s.uid);
                    changes = true;
                    uninstalled_steps++;
                }
            } else {
                bool others = false;
                for (const auto &[target, bytes] : s.files) {
                    for (const auto &[uid, their] : owned) {
                        others = others || (uid != s.uid && their.contains(target));
                    }
                }
                const std::int32_t result = t.install(s.package);
                if (others) {
                    EXPECT_EQ(result, manager::install_not_permitted) << t.log.text();
                } else if (s.damaged) {
                    EXPECT_NE(result, 0);
                } else {
                    ASSERT_EQ(result, 0) << t.log.text();
                    for (const std::size_t target : owned[s.uid]) {
                        files.erase(targets[target].host);
                    }
                    owned[s.uid].clear();
                    for (const auto &[target, bytes] : s.files) {
                        files[targets[target].host] = bytes;
                        owned[s.uid].insert(target);
                    }
                    changes = true;
                    installed_steps++;
                }
                refused_steps += !changes;
            }
            if (!changes) {
                EXPECT_EQ(drive_files(t.d.root, true), before) << "a failed step changed the drives";
            }
            EXPECT_EQ(drive_files(t.d.root, false), files);
            // The registry: the model's packages, each listing the files it owns, also once read
            // back from the drive.
            for (const bool reloaded : {false, true}) {
                if (reloaded) {
                    if (n % 8 != 7) {
                        continue;
                    }
                    t.d.packages.load_registries();
                }
                std::vector<std::uint32_t> uids;
                for (const auto &[uid, their] : owned) {
                    uids.push_back(uid);
                    std::set<std::string> listed;
                    for (const manager::file_description &f : t.d.stored(uid).files) {
                        listed.insert(f.target.string());
                    }
                    std::set<std::string> expected;
                    for (const std::size_t target : their) {
                        std::string name = targets[target].package;
                        if (name[0] == '!') {
                            name[0] = 'E';
                        }
                        expected.insert(name);
                    }
                    EXPECT_EQ(listed, expected) << std::hex << uid;
                }
                EXPECT_EQ(t.d.packages.uids(), uids);
            }
        }
    }
    // The sequences reach every kind of step.
    EXPECT_GT(installed_steps, 40);
    EXPECT_GT(refused_steps, 20);
    EXPECT_GT(uninstalled_steps, 5);
}
