/*
 * Runs one set of checks against two exclusive monitor implementations, so that both keep the same
 * rules. A test reads a guest address exclusively for one of two stub cores, may then change the
 * memory, clear the monitor or let the other core store, and checks whether the exclusive write
 * succeeds and what memory holds afterwards. The fixture owns the guest memory and installs it in
 * the monitor, so plain writes through the memory object go behind the monitor's back.
 */
#include "cpu/dynarmic_exclusive_monitor.h"
#include "cpu/tovrik_exclusive_monitor.h"

#include "test_memory.h"

#include <gtest/gtest.h>

using namespace ulmaro::arm;

namespace {

// Only core_number matters to a monitor.
struct numbered_core final : core {
    // The tests build the monitor for two processors, so the numbers used are 0 and 1.
    explicit numbered_core(std::uint64_t n) { core_number = n; }
    void run(std::uint32_t) override {}
    void stop() override {}
    void step() override {}
    std::uint32_t get_reg(int) override { return 0; }
    std::uint32_t get_sp() override { return 0; }
    std::uint32_t get_pc() override { return 0; }
    std::uint32_t get_vfp(int) override { return 0; }
    void set_reg(int, std::uint32_t) override {}
    void set_cpsr(std::uint32_t) override {}
    void set_fpscr(std::uint32_t) override {}
    void set_pc(std::uint32_t) override {}
    void set_lr(std::uint32_t) override {}
    void set_sp(std::uint32_t) override {}
    void set_vfp(int, std::uint32_t) override {}
    std::uint32_t get_lr() override { return 0; }
    std::uint32_t get_cpsr() override { return 0; }
    std::uint32_t get_fpscr() override { return 0; }
    void save_context(register_context &) override {}
    void load_context(const register_context &) override {}
    bool is_thumb() override { return false; }
    void map_page(vaddress, std::uint8_t *, std::uint32_t) override {}
    void unmap_page(vaddress) override {}
    void flush_tlb() override {}
    void clear_icache() override {}
    void clear_icache_range(vaddress, std::uint32_t) override {}
    std::uint32_t executed_count() override { return 0; }
    void charge(std::uint32_t) override {}
};

template <typename Monitor>
class exclusive_monitor_test : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the memory exists before
    // the monitor it is installed in and outlives it.
    exclusive_monitor_test() : monitor(2) {
        memory.map(0x1000, 0x1000);
        memory.install(monitor);
    }
    test_support::test_memory memory;
    Monitor monitor;
    numbered_core cpu0{0};
    numbered_core cpu1{1};
};

using monitor_types = ::testing::Types<tovrik::exclusive_monitor, dynarmic_exclusive_monitor>;
TYPED_TEST_SUITE(exclusive_monitor_test, monitor_types);

} // namespace

TYPED_TEST(exclusive_monitor_test, write_after_read_succeeds_once) {
    auto &m = this->monitor;
    this->memory.write_words(0x1000, {0x11223344, 0x55667788});
    EXPECT_EQ(m.exclusive_read_32(&this->cpu0, 0x1000), 0x11223344u);
    EXPECT_TRUE(m.exclusive_write_32(&this->cpu0, 0x1000, 0xAABBCCDD));
    EXPECT_EQ(this->memory.word(0x1000), 0xAABBCCDDu);
    // The write above used up the reservation, so this one must fail and leave its 1 unstored.
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x1000, 1));
    EXPECT_EQ(this->memory.word(0x1000), 0xAABBCCDDu);

    // Every width compares and stores only its own bytes.
    EXPECT_EQ(m.exclusive_read_8(&this->cpu0, 0x1001), 0xCCu);
    // The bytes are little-endian: 0xAABBCCDD has 0xCC at 0x1001, and storing 0x01 there gives
    // 0xAABB01DD. The halfword store at 0x1002 then replaces 0xAABB, which gives 0x020301DD.
    EXPECT_TRUE(m.exclusive_write_8(&this->cpu0, 0x1001, 0x01));
    EXPECT_EQ(m.exclusive_read_16(&this->cpu0, 0x1002), 0xAABBu);
    EXPECT_TRUE(m.exclusive_write_16(&this->cpu0, 0x1002, 0x0203));
    EXPECT_EQ(this->memory.word(0x1000), 0x020301DDu);
    EXPECT_EQ(m.exclusive_read_64(&this->cpu0, 0x1000), 0x55667788020301DDull);
    // The low word goes to 0x1000 and the high word, 0x01020304, to 0x1004.
    EXPECT_TRUE(m.exclusive_write_64(&this->cpu0, 0x1000, 0x0102030405060708ull));
    EXPECT_EQ(this->memory.word(0x1004), 0x01020304u);
}

TYPED_TEST(exclusive_monitor_test, other_address_keeps_the_reservation) {
    auto &m = this->monitor;
    m.exclusive_read_32(&this->cpu0, 0x1000);
    // A write to an address that was not reserved stores nothing, yet leaves the reservation of
    // 0x1000 usable for the write below.
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x1008, 5));
    EXPECT_EQ(this->memory.word(0x1008), 0u);
    EXPECT_TRUE(m.exclusive_write_32(&this->cpu0, 0x1000, 6));
}

TYPED_TEST(exclusive_monitor_test, changed_memory_fails_and_ends_the_reservation) {
    auto &m = this->monitor;
    m.exclusive_read_32(&this->cpu0, 0x1000);
    this->memory.write_words(0x1000, {42});
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x1000, 7));
    EXPECT_EQ(this->memory.word(0x1000), 42u);
    // This puts back the zero that the exclusive read saw. A comparison of values alone would now
    // let the write through, so its failure shows that the earlier failed write ended the
    // reservation.
    this->memory.write_words(0x1000, {0});
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x1000, 7));
}

TYPED_TEST(exclusive_monitor_test, clear_ends_every_reservation) {
    auto &m = this->monitor;
    m.exclusive_read_32(&this->cpu0, 0x1000);
    m.exclusive_read_32(&this->cpu1, 0x1004);
    // The call names no core, and the two cores hold different words, so neither failure below can
    // come from the other core's store.
    m.clear_exclusive();
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x1000, 1));
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu1, 0x1004, 1));
}

TYPED_TEST(exclusive_monitor_test, a_store_by_one_processor_ends_the_others_reservation) {
    auto &m = this->monitor;
    m.exclusive_read_32(&this->cpu0, 0x1000);
    m.exclusive_read_32(&this->cpu1, 0x1000);
    EXPECT_TRUE(m.exclusive_write_32(&this->cpu1, 0x1000, 9));
    // Both cores had reserved the same word. The first store wins, and the loser must not
    // overwrite the 9.
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x1000, 8));
    EXPECT_EQ(this->memory.word(0x1000), 9u);
}

TYPED_TEST(exclusive_monitor_test, unmapped_address_reads_zero_and_fails_the_write) {
    auto &m = this->monitor;
    // The fixture maps only 0x1000 to 0x1FFF, so nothing is behind this address until the map call
    // below.
    EXPECT_EQ(m.exclusive_read_32(&this->cpu0, 0x9000), 0u);
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x9000, 1));
    // The failed write still ended the reservation.
    this->memory.map(0x9000, 0x1000);
    EXPECT_FALSE(m.exclusive_write_32(&this->cpu0, 0x9000, 1));
}
