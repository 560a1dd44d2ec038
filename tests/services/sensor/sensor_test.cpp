// The sensor server over real sessions with a fake driver whose data comes from a thread of its
// own, as a host sensor's would: channel queries and their records, opening and listening, data
// deliveries paced and counted, properties both ways and their change notifications, and a
// session that ends while the driver thread still calls back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/time.h"
#include "services/sensor/sensor.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::des8_arg;
using test::desc8_arg;
using test::ipc_args;

namespace {

// Sends requests from one emulated client to the server while a second host thread plays the
// hardware. The server gets the fake driver through find_driver, opens sensors from it, and each
// sensor stores the server's data callback in the driver's map. The driver thread copies those
// callbacks and runs them with its own lock released, because they take the kernel lock. The order
// is therefore kernel lock first, driver lock second, and a thread that waits for the driver
// thread must not hold the kernel lock. The send, post, status and contents helpers take the
// kernel lock themselves.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);
// One delivery is ten items, 320 bytes. Against the 256-byte buffer of the data test that leaves
// room for 256 / 32 = 8 items and loses two.
constexpr std::uint32_t item_size = 32;

// Declared ahead because a sensor keeps a reference to its driver while the driver builds sensors.
// The two sensor methods that call the driver are defined after both classes.
class fake_driver;

// An open channel that answers from a list the test supplied and records what the server passes
// in, so the tests can compare values after the server has converted them. The driver must outlive
// it, as the destructor calls back into it.
class fake_sensor final : public drivers::sensor {
public:
    fake_sensor(fake_driver &owner, std::uint32_t size)
        : owner(owner)
        , size(size) {}
    // Takes the callback out of the driver's map, so later rounds do not copy it. A round that
    // copied it earlier can still call it after this returns.
    ~fake_sensor() override;

    // Matches on the id alone and echoes the item and array index it was asked for, so a test can
    // see that both indices reached the driver. An unknown id leaves the output untouched and
    // returns false.
    bool get_property(std::uint32_t id, std::int32_t item, std::int32_t array, drivers::sensor_property_data &out) override {
        for (const drivers::sensor_property_data &p : properties) {
            if (p.property_id == id) {
                out = p;
                out.item_index = item;
                out.array_index = array;
                return true;
            }
        }
        return false;
    }
    // Every accepted change is announced, as a sensor whose settings move together would.
    bool set_property(const drivers::sensor_property_data &p) override {
        // Recorded before the refusal check, so a refused change is in the list as well.
        set.push_back(p);
        // The one id that this sensor refuses. It returns before the announcement, so a refused
        // change notifies nobody.
        if (p.property_id == 0xBAD) {
            return false;
        }
        // Runs on the caller's thread before this method returns. A listener waiting for a change
        // is therefore already completed when the set request has been answered.
        if (property_changed) {
            property_changed(p);
        }
        return true;
    }
    // The argument is ignored, and the whole list comes back in the order the test gave it.
    std::vector<drivers::sensor_property_data> get_all_properties(std::optional<std::uint32_t>) override {
        return properties;
    }
    // Records the three numbers even when it refuses. A period of 666 is the refusal case,
    // whatever the two counts are.
    bool start_data_listening(std::int32_t desired, std::int32_t maximum, std::int32_t period) override {
        listening.push_back({desired, maximum, period});
        return period != 666;
    }
    bool stop_data_listening() override { return true; }
    void set_data_callback(data_callback callback) override;
    // The server refuses to open a channel whose items have no size, which is how channel 2 fails.
    std::uint32_t data_item_size() override { return size; }

    fake_driver &owner;
    // Fixed when the sensor is made: 32 for channel 1 and 0 for channel 2.
    std::uint32_t size;
    std::vector<drivers::sensor_property_data> properties;
    std::vector<drivers::sensor_property_data> set;
    // Desired count, maximum count and period, in that order, as they arrive after the server has
    // adjusted them.
    std::vector<std::array<std::int32_t, 3>> listening;
};

// Channel 1 has 32-byte items, channel 2 items of no size; channel 3 does not open. Its thread
// hands ten items to every installed callback each time it is woken, or all the time when
// flooding.
class fake_driver final : public drivers::sensor_driver {
public:
    // Starts the thread at once. It goes to sleep in its first wait, since no round has been asked
    // for and both flags are false.
    fake_driver()
        : worker([this] { run(); }) {}
    ~fake_driver() override {
        {
            std::lock_guard guard(lock);
            // Set under the lock, so the worker cannot test its condition, miss the change and
            // then sleep through the wake-up.
            stopping = true;
        }
        wake.notify_all();
        // The worker may be inside a callback that wants the kernel lock, so joining while holding
        // that lock would never finish.
        worker.join();
    }

    // Filters by channel type only, and a type of 0 matches each row. The complete query is kept
    // first, so a test can check fields that play no part in the filter.
    std::vector<drivers::sensor_info> find_channels(const drivers::sensor_info &query) override {
        queries.push_back(query);
        std::vector<drivers::sensor_info> found;
        for (const drivers::sensor_info &c : table) {
            if (query.channel_type == 0 || query.channel_type == c.channel_type) {
                found.push_back(c);
            }
        }
        return found;
    }
    std::unique_ptr<drivers::sensor> new_sensor(std::uint32_t channel) override {
        // A null sensor makes the server answer the open request with -2.
        if (channel == 3) {
            return nullptr;
        }
        auto made = std::make_unique<fake_sensor>(*this, channel == 1 ? item_size : 0);
        // Copied when the sensor is made, so a test has to fill the driver's properties before it
        // opens the channel.
        made->properties = properties;
        // A borrowed pointer, since ownership leaves with the return value. It dangles once the
        // server drops the sensor, and the next open replaces it.
        last_made = made.get();
        return made;
    }

    void install(fake_sensor *sensor, drivers::sensor::data_callback callback) {
        std::lock_guard guard(lock);
        // One callback per sensor: installing a second one replaces the first.
        callbacks[sensor] = std::move(callback);
    }
    void remove(fake_sensor *sensor) {
        std::lock_guard guard(lock);
        callbacks.erase(sensor);
    }
    // One round of deliveries; the host time when it has been made.
    std::uint64_t deliver_once() {
        std::unique_lock guard(lock);
        // Asks for one more round and waits for that one. On the first call the target is 1, the
        // worker sees 1 > 0, delivers, raises rounds_made to 1, and the wait below ends.
        const std::uint64_t target = ++rounds_asked;
        wake.notify_all();
        done.wait(guard, [&] { return rounds_made >= target; });
        return finished_at;
    }
    void set_flooding(bool on) {
        {
            std::lock_guard guard(lock);
            // Turning this off does not interrupt a round in progress; the worker sees the change
            // at its next wait.
            flooding = on;
        }
        wake.notify_all();
    }

    // Only answers queries. Whether a channel opens is decided in new_sensor by its number, so a
    // row here does not make a channel usable.
    std::vector<drivers::sensor_info> table;
    std::vector<drivers::sensor_info> queries;
    std::vector<drivers::sensor_property_data> properties;
    fake_sensor *last_made = nullptr;
    // Atomic because the worker counts after each callback while the test thread reads it.
    std::atomic<int> calls{0};

private:
    void run() {
        std::vector<std::uint8_t> items(10 * item_size);
        for (std::size_t i = 0; i < items.size(); i++) {
            // Byte i holds i modulo 256, so the first eight items read 0 to 255 in order, and a
            // shifted or repeated copy shows at once.
            items[i] = static_cast<std::uint8_t>(i);
        }
        std::unique_lock guard(lock);
        while (true) {
            wake.wait(guard, [&] { return stopping || flooding || rounds_asked > rounds_made; });
            // Tested before any delivery, so neither flooding nor a round still asked for delays
            // the end of the thread.
            if (stopping) {
                return;
            }
            // Called without the driver's lock: a callback waits for the kernel lock, under which
            // the server destroys sensors, which take the driver's lock.
            std::vector<drivers::sensor::data_callback> copies;
            // The map may change while the lock is released below, so the round works on its own
            // copies.
            for (const auto &[sensor, callback] : callbacks) {
                copies.push_back(callback);
            }
            guard.unlock();
            for (const auto &callback : copies) {
                callback(items, 10);
                calls++;
            }
            guard.lock();
            // Taken after the last callback, so the time includes any waiting done inside the
            // callbacks. The pacing check in the data test relies on this.
            finished_at = common::get_current_time_in_microseconds_since_epoch();
            // Flooding makes rounds that nobody asked for. Counting them too would carry
            // rounds_made past rounds_asked: after five such rounds, a deliver_once with target 1
            // would return without a delivery of its own.
            if (rounds_asked > rounds_made) {
                rounds_made++;
            }
            done.notify_all();
        }
    }

    // Guards the callback map, the counters, the time and both flags. The public lists are not
    // covered by it.
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    std::map<fake_sensor *, drivers::sensor::data_callback> callbacks;
    std::uint64_t rounds_asked = 0;
    std::uint64_t rounds_made = 0;
    std::uint64_t finished_at = 0;
    bool flooding = false;
    bool stopping = false;
    // Declared last because members are initialised in order: the thread uses the lock, the
    // conditions and the counters as soon as it starts.
    std::thread worker;
};

fake_sensor::~fake_sensor() {
    owner.remove(this);
}

void fake_sensor::set_data_callback(data_callback callback) {
    owner.install(this, std::move(callback));
}

drivers::sensor_info channel(std::uint32_t id, std::uint32_t type, std::int32_t quantity, std::string vendor,
    std::string location, std::uint32_t size) {
    drivers::sensor_info c;
    c.channel_id = id;
    c.channel_type = type;
    // Derived from the type so that the two ids differ: 0x1020507E gives 0x1020507F, and swapped
    // fields would show up in the record.
    c.data_type_id = type + 1;
    c.quantity = quantity;
    c.name = "name";
    c.vendor = std::move(vendor);
    c.location = std::move(location);
    c.data_item_size = size;
    return c;
}

// Copies the bytes out, as text storage need not be aligned for T. The caller has to make sure
// that offset + sizeof(T) bytes are present.
template <typename T>
T record_at(const std::string &bytes, std::size_t offset = 0) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The object's raw bytes as they lie in memory. The length is given explicitly, so zero bytes do
// not end the text.
template <typename T>
std::string bytes_of(const T &value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof(T));
}

// A guest client with its kernel, a sensor server and one connected session. The kernel creates
// the server and the sessions, while the driver is owned here and has to stay alive as long as the
// server holds sensors.
struct sensor_client {
    explicit sensor_client(bool with_driver = true) {
        server = client.machine.kern->create<service::sensor_server>(nullptr);
        if (with_driver) {
            driver = std::make_unique<fake_driver>();
            driver->table = {channel(1, 0x1020507E, 10, "Dog", "Left", item_size),
                channel(2, 0x2000BEE0, 14, "Magnet", "", 0)};
            // Looks the driver up through this object on each call, so a sensor_client must stay
            // where it was built.
            server->find_driver = [this] { return driver.get(); };
        } else {
            server->find_driver = [] { return nullptr; };
        }
        ss = connect();
    }
    // The sessions go first, under the kernel lock the driver thread's callbacks take; then the
    // driver thread ends, before the kernel does.
    ~sensor_client() {
        {
            std::lock_guard guard(client.machine.kern->lock());
            // Sensors destroyed on this path remove themselves from the driver's map, so the
            // driver may be reset only afterwards.
            server->destroy();
        }
        driver.reset();
    }

    service::session *connect() {
        service::session *made = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(made, service::connect_function, ipc_args(1)), 0);
        return made;
    }
    // Every request is sent under the kernel lock, as the driver thread may be delivering.
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}, service::session *to = nullptr) {
        std::lock_guard guard(client.machine.kern->lock());
        // Without an explicit target the request goes to whatever ss points at now, which one test
        // swaps for another session.
        return client.send(to ? to : ss, function, args);
    }
    // Sends a request without expecting it to be finished, and returns the guest address of its
    // status. The test can then read that status both before and after the request completes.
    std::uint32_t post(std::int32_t function, kernel::ipc_arg args) {
        std::lock_guard guard(client.machine.kern->lock());
        const std::uint32_t status = client.alloc(8);
        // The first word is the value of pending. A status that still reads this has not been
        // completed.
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        // Zero only says that the request was accepted for delivery; its result arrives in the
        // status word.
        EXPECT_EQ(ss->send_receive(function, args, status), 0);
        // Runs the server on this thread before returning, so a request that is answered at once
        // already shows its result when post returns.
        server->process_accepted_msg();
        return status;
    }
    std::int32_t status(std::uint32_t at) {
        std::lock_guard guard(client.machine.kern->lock());
        return client.read(at);
    }
    std::string contents(std::uint32_t d) {
        std::lock_guard guard(client.machine.kern->lock());
        return client.contents<char>(d);
    }
    std::int32_t open(std::uint32_t id) {
        // Both outputs are needed for the request but thrown away here. The flags declare
        // arguments 1 and 2 as descriptors the server may write to.
        return send(1, ipc_args(id, client.buffer8("", 4), client.buffer8("", 4), 0, des8_arg(1) | des8_arg(2)));
    }
    // Request 0 with a search record; the count and the records.
    std::int32_t query(const std::string &search, std::uint32_t max, std::uint32_t &count, std::string &records) {
        const std::uint32_t in = client.buffer8(search, static_cast<std::uint32_t>(search.size()));
        // Starts empty with room for max bytes. The length the server sets decides how much is
        // read back as records.
        const std::uint32_t out = client.buffer8("", max);
        const std::uint32_t number = client.buffer8("", 4);
        const std::int32_t result = send(0, ipc_args(in, out, number, 0, desc8_arg(0) | des8_arg(1) | des8_arg(2)));
        // The four added zero bytes keep record_at within the text when the server has written no
        // count; the count then reads 0.
        count = record_at<std::uint32_t>(contents(number) + std::string(4, '\0'));
        records = contents(out);
        return result;
    }
    std::int32_t set_property(std::uint32_t channel_id, const epoc::sensor_property &p) {
        return send(17, ipc_args(channel_id, client.buffer8(bytes_of(p), 96), 0, 0, desc8_arg(1)));
    }
    std::uint32_t listen_property(std::uint32_t channel_id, std::uint32_t &record) {
        // A new record for each listener. The caller's address is overwritten even if the request
        // turns out to be refused.
        record = client.buffer8(bytes_of(epoc::sensor_property{}), 96);
        return post(7, ipc_args(channel_id, record, 0, 0, des8_arg(1)));
    }

    test::ipc_client client;
    std::unique_ptr<fake_driver> driver;
    service::sensor_server *server = nullptr;
    service::session *ss = nullptr;
};

void wait_until_done(sensor_client &c, std::uint32_t status) {
    // Gives up after 10000 sleeps of at least 1 ms each and reports nothing, so the caller has to
    // check the status itself. The kernel lock is free between polls, which lets the callbacks get
    // in.
    for (int i = 0; i < 10000 && c.status(status) == pending; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST(sensor_server, without_a_driver_no_channel_exists) {
    test::captured_log log;
    sensor_client c(false);
    std::uint32_t count = 99;
    std::string records;
    // A search without a driver is a successful search that finds nothing, whereas opening a
    // channel below is an error.
    EXPECT_EQ(c.query(bytes_of(epoc::sensor_channel_info{}), 84, count, records), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(c.open(1), -5);
    EXPECT_EQ(log.count("No sensor driver available, unable to open channel 1"), 1);
    // No argument is declared as a descriptor, so the request is refused with -6.
    EXPECT_EQ(c.send(0, ipc_args(0, 0, 0, 0, 0)), -6);
}

TEST(sensor_server, channel_queries) {
    test::captured_log log;
    sensor_client c;
    // A 40-byte search record: its first 40 bytes count, the data type id beyond them does not.
    epoc::sensor_channel_info search;
    search.quantity = 10;
    search.channel_type = 0x1020507E;
    search.data_type_id = 77;
    std::uint32_t count = 0;
    std::string records;
    EXPECT_EQ(c.query(bytes_of(search).substr(0, 40), 84 * 2, count, records), 0);
    EXPECT_EQ(log.count("Getting packed struct with mismatch size (40 vs 84)"), 1);
    ASSERT_EQ(c.driver->queries.size(), 1u);
    EXPECT_EQ(c.driver->queries[0].channel_type, 0x1020507Eu);
    EXPECT_EQ(c.driver->queries[0].quantity, 10);
    EXPECT_EQ(c.driver->queries[0].data_type_id, 0u);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(records.size(), 84u);
    const auto found = record_at<epoc::sensor_channel_info>(records);
    EXPECT_EQ(found.channel_id, 1u);
    EXPECT_EQ(found.channel_type, 0x1020507Eu);
    EXPECT_EQ(found.data_type_id, 0x1020507Fu);
    EXPECT_EQ(found.quantity, 10);
    EXPECT_EQ(found.data_item_size, item_size);
    // The low part of the word is the text length, 4 for "Left". The leading 3 is the same for
    // each of these texts, even the empty location further down.
    EXPECT_EQ(found.location.length_word, 0x30000004u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(found.location.data), 4), "Left");
    EXPECT_EQ(found.vendor_id.length_word, 0x30000003u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(found.vendor_id.data), 3), "Dog");

    // Two channels into room for one and a half records: one whole record, and the rest logged.
    EXPECT_EQ(c.query(bytes_of(epoc::sensor_channel_info{}), 84 + 40, count, records), 0);
    // 124 bytes hold one record of 84 and leave 40 unused. The count gives the records written,
    // not the channels found.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(records.size(), 84u);
    EXPECT_EQ(log.count("1 of 2 sensor channels do not fit"), 1);
    // A default search has channel type 0, which the fake driver takes as any type, so both rows
    // come back.
    EXPECT_EQ(c.query(bytes_of(epoc::sensor_channel_info{}), 84 * 2, count, records), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(record_at<epoc::sensor_channel_info>(records, 84).location.length_word, 0x30000000u);
}

TEST(sensor_server, opening_and_listening) {
    test::captured_log log;
    sensor_client c;
    const std::uint32_t slots = c.client.buffer8("", 4);
    const std::uint32_t size = c.client.buffer8("", 4);
    EXPECT_EQ(c.send(1, ipc_args(1, slots, size, 0, des8_arg(1) | des8_arg(2))), 0);
    // Borrowed, and usable only until channel 1 is closed near the end of this test.
    fake_sensor *sensor = c.driver->last_made;
    EXPECT_EQ(record_at<std::uint32_t>(c.contents(slots)), 4u);
    EXPECT_EQ(record_at<std::uint32_t>(c.contents(size)), item_size);
    // The channel is already open, which has its own answer, separate from the -2 of a driver that
    // refuses.
    EXPECT_EQ(c.open(1), -11);
    EXPECT_EQ(c.open(2), -2) << "items of no size";
    EXPECT_EQ(c.open(3), -2);
    EXPECT_EQ(log.count("Failed to instantiate a new sensor controller for channel!"), 2);
    EXPECT_EQ(c.send(2, ipc_args(2)), -18);
    EXPECT_EQ(log.count("Channel with ID 2 is not yet opened!"), 1);

    struct listening_case {
        std::uint32_t desired, maximum;
        std::array<std::int32_t, 3> passed;
    };
    // Both counts reach the driver between 1 and 4, with the maximum no lower than the desired
    // count. So 0 and 9 both become 4, a maximum of 2 under a desired 3 becomes 4, and 2 with 3
    // passes unchanged. The third number is the period, which is handed on as sent.
    const listening_case cases[] = {
        {0, 9, {4, 4, 5}}, {2, 3, {2, 3, 5}}, {3, 2, {3, 4, 5}}, {5, 4, {4, 4, 5}}, {1, 0, {1, 4, 5}}};
    for (const listening_case &lc : cases) {
        const epoc::sensor_listening_parameters params{lc.desired, lc.maximum, 5};
        EXPECT_EQ(c.send(3, ipc_args(1, c.client.buffer8(bytes_of(params), 12), 0, 0, desc8_arg(1))), 0);
        EXPECT_EQ(sensor->listening.back(), lc.passed) << lc.desired << " " << lc.maximum;
    }
    // Counts of 1 and 1 need no adjustment, so the -2 comes from the driver's refusal of this
    // period.
    const epoc::sensor_listening_parameters refused{1, 1, 666};
    EXPECT_EQ(c.send(3, ipc_args(1, c.client.buffer8(bytes_of(refused), 12), 0, 0, desc8_arg(1))), -2);
    EXPECT_EQ(c.send(3, ipc_args(2, c.client.buffer8(bytes_of(refused), 12), 0, 0, desc8_arg(1))), -1);
    EXPECT_EQ(c.send(4, ipc_args(2)), -1);
    EXPECT_EQ(c.send(2, ipc_args(1)), 0);
    EXPECT_EQ(c.open(1), 0) << "closed channels open again";

    // An unknown request is logged and answered at once as not supported.
    const std::uint32_t waiting = c.post(10, ipc_args());
    EXPECT_EQ(c.status(waiting), -5);
    EXPECT_EQ(log.count("Unimplemented opcode for Sensor server 0xA"), 1);
}

TEST(sensor_server, data_from_the_driver_thread) {
    sensor_client c;
    ASSERT_EQ(c.open(1), 0);
    const std::uint32_t data = c.client.buffer8("", 256);
    const std::uint32_t counts = c.client.buffer8("", 8);
    const kernel::ipc_arg args = ipc_args(1, data, counts, 0, des8_arg(1) | des8_arg(2));

    // A second request while one waits is refused; stopping cancels the waiting one.
    const std::uint32_t first = c.post(5, args);
    EXPECT_EQ(c.status(first), pending);
    // The refusal goes to the new request. The first keeps waiting, as its -3 after the stop
    // shows.
    EXPECT_EQ(c.send(5, args), -14);
    EXPECT_EQ(c.send(4, ipc_args(1)), 0);
    EXPECT_EQ(c.status(first), -3);
    // Four bytes cannot take the 8-byte count record, and the request is refused before it waits.
    EXPECT_EQ(c.send(5, ipc_args(1, data, c.client.buffer8("", 4), 0, des8_arg(1) | des8_arg(2))), -38);
    EXPECT_EQ(c.send(5, ipc_args(7, data, counts, 0, des8_arg(1) | des8_arg(2))), -1);

    // Ten 32-byte items into 256 bytes: eight fit, two are lost; never sooner than 60 µs.
    const std::uint64_t asked = common::get_current_time_in_microseconds_since_epoch();
    const std::uint32_t second = c.post(5, args);
    const std::uint64_t delivered = c.driver->deliver_once();
    EXPECT_EQ(c.status(second), 0);
    EXPECT_GE(delivered - asked, 60u);
    const std::string bytes = c.contents(data);
    ASSERT_EQ(bytes.size(), 256u);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        ASSERT_EQ(static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(i)) << i;
    }
    const auto count = record_at<epoc::sensor_data_count>(c.contents(counts));
    // Counts each delivered item, including the lost ones: 10 - 2 = 8 items of 32 bytes are the
    // 256 bytes read above.
    EXPECT_EQ(count.count, 10u);
    EXPECT_EQ(count.lost, 2u);

    // Without a waiting request a delivery changes nothing; closing cancels a waiting one.
    c.driver->deliver_once();
    // Its -3 below shows that it was still waiting, so the earlier delivery was not saved up for
    // it.
    const std::uint32_t third = c.post(5, args);
    EXPECT_EQ(c.send(2, ipc_args(1)), 0);
    EXPECT_EQ(c.status(third), -3);
    c.driver->deliver_once();
    EXPECT_EQ(c.status(third), -3);
}

TEST(sensor_server, a_session_ends_while_the_driver_thread_calls_back) {
    sensor_client c;
    c.driver->set_flooding(true);
    for (int round = 0; round < 20; round++) {
        service::session *other = c.connect();
        // The helpers use c.ss, so the swap sends the following requests to the new session, while
        // other keeps the first one for the swap back.
        std::swap(c.ss, other);
        ASSERT_EQ(c.open(1), 0);
        const std::uint32_t data = c.client.buffer8("", 64);
        const std::uint32_t counts = c.client.buffer8("", 8);
        const kernel::ipc_arg args = ipc_args(1, data, counts, 0, des8_arg(1) | des8_arg(2));
        const std::uint32_t done = c.post(5, args);
        // No round is asked for here; the flooding thread completes the request whenever its
        // callback gets the kernel lock.
        wait_until_done(c, done);
        EXPECT_EQ(c.status(done), 0);
        c.post(5, args);
        // The session goes with a request waiting and the driver calling back.
        EXPECT_EQ(c.send(kernel::disconnect_function, ipc_args()), 0);
        // Puts the first session back, so nothing more is sent to the one that has just been
        // disconnected.
        std::swap(c.ss, other);
    }
    c.driver->set_flooding(false);
    // Shows that the thread did call back during the test; without that the rounds would prove
    // nothing.
    EXPECT_GT(c.driver->calls.load(), 0);
}

TEST(sensor_server, properties_both_ways_and_change_notifications) {
    test::captured_log log;
    sensor_client c;
    drivers::sensor_property_data ranged;
    ranged.property_id = 0x1001;
    ranged.set_int(7, 2);
    ranged.int_min = -4;
    ranged.int_max = 9;
    drivers::sensor_property_data real;
    real.property_id = 0x05;
    real.set_double(1228.5, -1);
    real.real_min = -1228.8;
    real.real_max = 1228.5;
    drivers::sensor_property_data text;
    text.property_id = 0x13;
    text.set_buffer("Magnet - Ulmaro", -1);
    // Has to come before the open, because a sensor copies this list when it is made.
    c.driver->properties = {ranged, real, text};
    ASSERT_EQ(c.open(1), 0);
    fake_sensor *sensor = c.driver->last_made;

    // Get: the record the client sent, with the driver's answer converted in.
    epoc::sensor_property asked;
    asked.property_id = 0x05;
    asked.item_index = 3;
    asked.array_index = -2;
    const std::uint32_t record = c.client.buffer8(bytes_of(asked), 96);
    EXPECT_EQ(c.send(6, ipc_args(1, record, 0, 0, des8_arg(1))), 0);
    auto got = record_at<epoc::sensor_property>(c.contents(record));
    EXPECT_EQ(got.property_type, epoc::sensor_property_real);
    EXPECT_EQ(got.item_index, 3);
    EXPECT_EQ(got.array_index, -2);
    EXPECT_EQ(record_at<double>(std::string(reinterpret_cast<const char *>(got.value), 8)), 1228.5);
    EXPECT_EQ(record_at<double>(std::string(reinterpret_cast<const char *>(got.minimum), 8)), -1228.8);
    asked.property_id = 0x999;
    // An id the driver does not know and a channel that is not open both give -1.
    EXPECT_EQ(c.send(6, ipc_args(1, c.client.buffer8(bytes_of(asked), 96), 0, 0, des8_arg(1))), -1);
    EXPECT_EQ(c.send(6, ipc_args(2, c.client.buffer8(bytes_of(asked), 96), 0, 0, des8_arg(1))), -1);

    // All properties, cut to the whole records that fit.
    const std::uint32_t all = c.client.buffer8("", 96 * 2 + 50);
    const std::uint32_t count = c.client.buffer8("", 4);
    EXPECT_EQ(c.send(9, ipc_args(1, all, count, 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(record_at<std::uint32_t>(c.contents(count)), 2u);
    const std::string listed = c.contents(all);
    ASSERT_EQ(listed.size(), 192u);
    const auto first = record_at<epoc::sensor_property>(listed);
    EXPECT_EQ(first.property_type, epoc::sensor_property_int);
    EXPECT_EQ(record_at<std::int32_t>(std::string(reinterpret_cast<const char *>(first.value), 4)), 7);
    EXPECT_EQ(record_at<std::int32_t>(std::string(reinterpret_cast<const char *>(first.minimum), 4)), -4);
    EXPECT_EQ(record_at<std::int32_t>(std::string(reinterpret_cast<const char *>(first.maximum), 4)), 9);
    EXPECT_EQ(log.count("1 of 3 sensor properties do not fit"), 1);
    std::string defaults;
    for (int i = 0; i < 3; i++) {
        defaults += bytes_of(epoc::sensor_property{});
    }
    const std::uint32_t roomy = c.client.buffer8(defaults, 96 * 3);
    EXPECT_EQ(c.send(9, ipc_args(1, roomy, count, 0, des8_arg(1) | des8_arg(2))), 0);
    // The third record starts at 2 * 96 = 192.
    const auto third = record_at<epoc::sensor_property>(c.contents(roomy), 192);
    EXPECT_EQ(third.property_type, epoc::sensor_property_buffer);
    EXPECT_EQ(third.buffer.length_word, 0x30000000u | 15);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(third.buffer.data), 15), "Magnet - Ulmaro");

    // Set: each guest type becomes the driver's; a refusal gives -6.
    epoc::sensor_property as_real;
    as_real.property_id = 0x05;
    as_real.property_type = epoc::sensor_property_real;
    as_real.item_index = 1;
    as_real.array_index = -1;
    const double half = 0.5;
    std::memcpy(as_real.value, &half, 8);
    epoc::sensor_property as_text;
    as_text.property_id = 0x13;
    as_text.property_type = epoc::sensor_property_buffer;
    as_text.buffer.length_word = 0x30000000u | 25;  // longer than the buffer holds
    std::memset(as_text.buffer.data, 'x', 20);
    epoc::sensor_property as_int;
    as_int.property_id = 0x1001;
    as_int.property_type = 9;
    as_int.array_index = 3;
    const std::int32_t seven = 7;
    std::memcpy(as_int.value, &seven, 4);

    // Changes wait for a listener, oldest first.
    std::uint32_t change = 0;
    const std::uint32_t listened = c.listen_property(1, change);
    EXPECT_EQ(c.status(listened), pending);
    // The second listener is refused, and change now names its record instead of the first one's.
    EXPECT_EQ(c.status(c.listen_property(1, change)), -14);
    EXPECT_EQ(c.set_property(1, as_real), 0);
    EXPECT_EQ(c.status(listened), 0);
    // The first listener has been used up, so this change and the next are kept until someone
    // listens again.
    EXPECT_EQ(c.set_property(1, as_text), 0);
    EXPECT_EQ(c.set_property(1, as_int), 0);
    ASSERT_EQ(sensor->set.size(), 3u);
    EXPECT_EQ(sensor->set[0].data_type, drivers::sensor_property_data::type_real);
    EXPECT_EQ(sensor->set[0].real_value, 0.5);
    EXPECT_EQ(sensor->set[0].item_index, 1);
    EXPECT_EQ(sensor->set[1].data_type, drivers::sensor_property_data::type_buffer);
    // The record claimed 25 characters; only the 20 that its buffer can hold are passed on.
    EXPECT_EQ(sensor->set[1].buffer_value, std::string(20, 'x'));
    // The record was sent with type 9, and the first four bytes of its value arrive as an integer.
    EXPECT_EQ(sensor->set[2].data_type, drivers::sensor_property_data::type_int);
    EXPECT_EQ(sensor->set[2].int_value, 7);
    EXPECT_EQ(sensor->set[2].array_index, 3);
    std::uint32_t next = 0;
    EXPECT_EQ(c.status(c.listen_property(1, next)), 0);
    EXPECT_EQ(record_at<epoc::sensor_property>(c.contents(next)).property_id, 0x13u);
    EXPECT_EQ(c.status(c.listen_property(1, next)), 0);
    EXPECT_EQ(record_at<epoc::sensor_property>(c.contents(next)).property_id, 0x1001u);
    // Both kept changes have been handed out, so this listener has to wait.
    const std::uint32_t last = c.listen_property(1, next);
    EXPECT_EQ(c.status(last), pending);
    EXPECT_EQ(c.send(8, ipc_args(1)), 0);
    EXPECT_EQ(c.status(last), -3);
    EXPECT_EQ(c.send(8, ipc_args(2)), 0) << "no listener";
    // Without a listener a change is dropped.
    EXPECT_EQ(c.set_property(1, as_int), 0);
    EXPECT_EQ(c.status(c.listen_property(1, next)), pending);

    epoc::sensor_property refused;
    refused.property_id = 0xBAD;
    EXPECT_EQ(c.set_property(1, refused), -6);
    EXPECT_EQ(c.set_property(5, refused), -1);
}
