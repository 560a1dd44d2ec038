// The hardware resource server over real sessions: the properties it publishes (power from
// start-up, light and vibration from the first connect, in both light forms), vibration switched
// on in the settings repository and saved, the two resources with a recording vibrator, and the
// requests it does not know or that name no resource.

#include <gtest/gtest.h>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/centralrepo/cenrep_fixture.h"
#include "services/hwrm/hwrm.h"
#include "support/captured_log.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;
using test::word_at;

namespace {

// Drives the hardware resource server from client sessions and compares what it publishes, saves
// and asks of the motor. hwrm_client builds the kernel, creates the server and swaps in a vibrator
// that appends to a list the test reads, while find looks up published properties directly in the
// kernel's registry. The server publishes the power properties when it is created and the light
// and vibration ones at the first connect, so the order of creating, looking and connecting
// matters. Session requests first create a light or vibration resource, and later command numbers
// go to whichever was created last.
struct vibration_call {
    std::string what;
    std::uint32_t duration;
    std::int32_t intensity;
    bool operator==(const vibration_call &) const = default;
};

// Records what the vibration resource asks of the host motor.
class recording_vibrator final : public drivers::hwrm::vibrator {
public:
    explicit recording_vibrator(std::vector<vibration_call> &calls)
        : calls(calls) {}
    void vibrate(std::uint32_t duration, std::int32_t intensity) override {
        calls.push_back({"vibrate", duration, intensity});
    }
    void stop_vibrate() override { calls.push_back({"stop", 0, 0}); }

private:
    std::vector<vibration_call> &calls;
};

// The registry takes signed numbers and the callers use unsigned ones, so both are cast here. A
// null result means that no such property has been created, which the tests check before the first
// connect.
service::property *find(test::ipc_client &client, std::uint32_t category, std::uint32_t key) {
    return client.machine.kern->properties().find(static_cast<std::int32_t>(category), static_cast<std::int32_t>(key));
}

struct hwrm_client {
    explicit hwrm_client(epocver version = epoc94)
        : client(version) {
        server = client.machine.kern->create<service::hwrm_server>(nullptr);
        // Set before connect can be called on this client. The lambda keeps a pointer to this
        // object, which must therefore stay in place as long as the server may ask for a vibrator.
        server->make_vibrator = [this] { return std::make_unique<recording_vibrator>(calls); };
    }
    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 4);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }

    test::ipc_client client;
    service::hwrm_server *server = nullptr;
    std::vector<vibration_call> calls;
};

} // namespace

TEST(hwrm_server, properties_before_and_after_the_first_connect) {
    for (const epocver version : {epoc93fp1, epoc93fp2, epoc95}) {
        hwrm_client c(version);
        // These exist as soon as the server is created, with no session yet: key 3 holds 1, key 1
        // holds 7 and key 2 holds 0.
        for (const auto &[key, value] : {std::pair{3u, 1}, std::pair{1u, 7}, std::pair{2u, 0}}) {
            service::property *power = find(c.client, 0x10205041, key);
            ASSERT_NE(power, nullptr) << key;
            EXPECT_EQ(power->get_type(), service::property_int);
            EXPECT_EQ(power->get_int(), value) << key;
        }
        EXPECT_EQ(find(c.client, 0x101F7A01, 0x2001), nullptr) << "no light status before a client connects";
        EXPECT_EQ(find(c.client, 0x101F7A01, 0x1001), nullptr) << "no vibration status before a client connects";

        // A guest that attaches to the light status first makes it, undefined; the server defines
        // that one.
        auto *attached = c.client.machine.kern->properties().create(0x101F7A01, 0x2001);
        c.connect();
        // The pointers are compared because a guest may already be attached to that object; a
        // fresh property in its place would leave the guest with one that is not updated.
        EXPECT_EQ(find(c.client, 0x101F7A01, 0x2001), attached);
        EXPECT_TRUE(attached->is_defined());
        service::property *vibration = find(c.client, 0x101F7A01, 0x1001);
        ASSERT_NE(vibration, nullptr);
        EXPECT_EQ(vibration->get_int(), 2) << "without a repository server the status is still set";
        service::property *light = find(c.client, 0x101F7A01, 0x2001);
        ASSERT_NE(light, nullptr);
        if (version <= epoc93fp1) {
            EXPECT_EQ(light->get_type(), service::property_int);
            EXPECT_EQ(static_cast<std::uint32_t>(light->get_int()), 0x22222222u);
        } else {
            ASSERT_EQ(light->get_type(), service::property_bin);
            const std::vector<std::uint8_t> bytes = light->get_bin();
            // The block is 31 pairs of little-endian words, 31 * 8 = 248 bytes: a single bit, then
            // a value. The last pair starts at offset 240 with 1 << 30, which is 0x40000000 and so
            // the bytes 0, 0, 0, 0x40.
            ASSERT_EQ(bytes.size(), 248u);
            const std::vector<std::uint8_t> head = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
            const std::vector<std::uint8_t> tail = {0, 0, 0, 0x40, 2, 0, 0, 0};
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16), head);
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end()), tail);
            for (std::uint32_t i = 0; i < 31; i++) {
                EXPECT_EQ(word_at(std::string(bytes.begin(), bytes.end()), 8 * i), 1u << i);
            }
        }
        // A second client publishes nothing new.
        c.connect();
        EXPECT_EQ(find(c.client, 0x101F7A01, 0x2001), light);
    }
}

TEST(hwrm_server, vibration_switched_on_in_the_settings_repository) {
    test::cenrep_client repo("hwrm-vibration");
    repo.drives.put("z/rm-kit/private/10202be9/10200c8b.txt", test::cenrep_text("0x1 int 0\n0x2 int 5\n"));
    std::filesystem::create_directories(repo.drives.root / test::cenrep_drives::device_persists());
    auto *hwrm = repo.client.machine.kern->create<service::hwrm_server>(nullptr);
    service::session *ss = repo.client.machine.kern->create<service::session>(hwrm, 4);
    EXPECT_EQ(repo.client.send(ss, service::connect_function, ipc_args(1)), 0);

    ASSERT_NE(hwrm->vibration->settings, nullptr);
    EXPECT_EQ(hwrm->vibration->settings->find_entry(1)->data.intd, 1) << "guest subsessions see the change at once";
    const std::string saved = test::cenrep_drives::device_persists() + "10200c8b.cre";
    ASSERT_TRUE(repo.drives.exists(saved));
    // Read back by a server of its own from the saved file.
    auto *fresh = repo.client.machine.kern->create<service::central_repo_server>(nullptr, &repo.drives.io,
        &repo.drives.devices, service::repository_load_hook{});
    service::central_repo *reloaded = fresh->load_repo_with_lookup(&repo.drives.io, &repo.drives.devices, 0x10200C8B);
    ASSERT_NE(reloaded, nullptr);
    // The text on Z says 0 for key 1, so a 1 here can only come from the saved file. Key 2 is read
    // as well to show that saving one change does not lose the other entry.
    EXPECT_EQ(reloaded->find_entry(1)->data.intd, 1);
    EXPECT_EQ(reloaded->find_entry(2)->data.intd, 5);
}

TEST(hwrm_server, a_settings_repository_without_key_1_is_kept_unchanged) {
    test::cenrep_client repo("hwrm-no-key");
    repo.drives.put("z/rm-kit/private/10202be9/10200c8b.txt", test::cenrep_text("0x2 int 5\n"));
    std::filesystem::create_directories(repo.drives.root / test::cenrep_drives::device_persists());
    auto *hwrm = repo.client.machine.kern->create<service::hwrm_server>(nullptr);
    service::session *ss = repo.client.machine.kern->create<service::session>(hwrm, 4);
    EXPECT_EQ(repo.client.send(ss, service::connect_function, ipc_args(1)), 0);
    ASSERT_NE(hwrm->vibration->settings, nullptr);
    // Key 1 is not added where it was missing, so nothing changed and nothing is written. The
    // vibration status is published as 2 all the same.
    EXPECT_EQ(hwrm->vibration->settings->find_entry(1), nullptr);
    EXPECT_FALSE(repo.drives.exists(test::cenrep_drives::device_persists() + "10200c8b.cre"));
    EXPECT_EQ(find(repo.client, 0x101F7A01, 0x1001)->get_int(), 2);
}

TEST(hwrm_server, light_and_vibration_resources) {
    test::captured_log log;
    hwrm_client c;
    service::session *ss = c.connect();

    // A command before any resource exists names none.
    EXPECT_EQ(c.client.send(ss, 2000, ipc_args(100)), -8);
    EXPECT_EQ(log.count("before a light or vibration service was created"), 1);

    // Light: 2006 acts as 1006 and writes -1; the unimplemented ones are logged and answered 0.
    EXPECT_EQ(c.client.send(ss, 1), 0);
    for (const std::int32_t number : {1006, 2006}) {
        const std::uint32_t out = c.client.buffer8("", 4);
        EXPECT_EQ(c.client.send(ss, number, ipc_args(out, 0, 0, 0, des8_arg(0))), 0) << number;
        EXPECT_EQ(word_at(c.client.contents<char>(out)), 0xFFFFFFFFu) << number;
    }
    // Numbers from 2000 are folded onto the ones from 1000: 2007 is logged as Set light color
    // (1007). 1000 and 2000 answer without a log line, which the count of 0 for Light on confirms,
    // and 1500 is accepted though it has no name.
    for (const std::int32_t number : {1000, 1003, 2000, 1001, 2007, 1500}) {
        EXPECT_EQ(c.client.send(ss, number), 0) << number;
    }
    EXPECT_EQ(log.count("Unimplemented operation for light resource: Light off (1001)"), 1);
    EXPECT_EQ(log.count("Unimplemented operation for light resource: Set light color (1007)"), 1);
    EXPECT_EQ(log.count("Unimplemented operation for light resource: Unknown ? (1500)"), 1);
    EXPECT_EQ(log.count("Unimplemented operation for light resource: Light on"), 0);
    EXPECT_TRUE(c.calls.empty());

    // Vibration replaces the light service; a light number now reaches the vibration resource.
    EXPECT_EQ(c.client.send(ss, 0), 0);
    EXPECT_EQ(c.client.send(ss, 1000), 0);
    EXPECT_EQ(log.count("Unimplemented operation for vibration resource: (1000)"), 1);
    // Intensity is limited to the range -100 to 100: 250 becomes 100, -300 becomes -100 and -42
    // passes unchanged. The negative values travel as unsigned words, -300 as 0xFFFFFED4, so they
    // must be read back as signed before the limit is applied or they would end up at 100.
    EXPECT_EQ(c.client.send(ss, 2001, ipc_args(500, 250)), 0);
    EXPECT_EQ(c.client.send(ss, 2001, ipc_args(600, static_cast<std::uint32_t>(-300))), 0);
    EXPECT_EQ(c.client.send(ss, 2001, ipc_args(700, static_cast<std::uint32_t>(-42))), 0);
    // The 77 does not reach the motor, which is asked for intensity 0. 2003 further down is
    // answered without touching the motor, so it adds no entry to the expected list.
    EXPECT_EQ(c.client.send(ss, 2000, ipc_args(0, 77)), 0);
    EXPECT_EQ(c.client.send(ss, 2002), 0);
    EXPECT_EQ(c.client.send(ss, 2003), 0);
    EXPECT_EQ(log.count("Vibrating the phone for 500 milliseconds //-(o_o)-\\"), 1);
    EXPECT_EQ(log.count("Vibrating the phone for 0 milliseconds"), 1);
    const std::vector<vibration_call> expected = {{"vibrate", 500, 100}, {"vibrate", 600, -100},
        {"vibrate", 700, -42}, {"vibrate", 0, 0}, {"stop", 0, 0}};
    EXPECT_EQ(c.calls, expected);

    // A second connect from the same session keeps it, and its resource.
    EXPECT_EQ(c.client.send(ss, service::connect_function, ipc_args(1)), 0);
    EXPECT_EQ(c.client.send(ss, 2002), 0);
    // The extra entry is the stop from 2002; had the connect discarded the resource, there would
    // have been no motor to stop.
    EXPECT_EQ(c.calls.size(), expected.size() + 1);

    // Numbers 2 to 999 are logged and answered at once as not supported.
    const std::uint32_t status = c.client.alloc(8);
    // The status starts as pending, so reading -5 after one serving pass shows that the server
    // wrote it and did not keep the request waiting.
    const std::uint32_t waiting[2] = {0x80000001u, 2};
    c.client.pr->get_memory().write(status, waiting, 8);
    EXPECT_EQ(ss->send_receive_sync(2, ipc_args(), status), 0);
    c.server->process_accepted_msg();
    EXPECT_EQ(c.client.read(status), -5);
    EXPECT_EQ(log.count("Unimplemented opcode for HWMR session 0x2"), 1);
}
