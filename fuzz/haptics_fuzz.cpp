// The haptics command interpreter running any packet scripts on one player: each packet is a
// length byte, a time step byte and the packet's bytes. It never reads past a packet, a failing
// command answers no data, and the player stays within its limits: at most 16 effects, the
// priority 0 to 15, the strength 0 to 10000, handles only growing, output at most 100.

#include "fuzz_support.h"
#include "services/hwrm/haptics/haptics_player.h"

#include <algorithm>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    epoc::haptics_player player;
    std::uint64_t t = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 2);
        t += static_cast<std::uint64_t>(data[at + 1]) * 37;
        // A packet of its own, so that a read past its end is one the sanitizer sees.
        const std::vector<std::uint8_t> packet(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        const std::int32_t handle_before = player.next_handle;
        const epoc::haptics_result result = epoc::decode_haptics_command(player, packet, t);
        fuzz::require(result.status == 0 || result.data.empty(), "a failing command answers no data");
        fuzz::require(result.status <= 0, "statuses are guest error codes");
        fuzz::require(player.effects.size() <= 16, "at most 16 effects");
        fuzz::require(player.priority >= 0 && player.priority <= 15, "the priority stays 0 to 15");
        fuzz::require(player.strength >= 0 && player.strength <= epoc::haptics_max_strength, "the strength stays in range");
        fuzz::require(player.next_handle >= handle_before || player.next_handle == 1, "handles only grow until a reset");
        for (const auto &[handle, effect] : player.effects) {
            fuzz::require(handle > 0 && handle < player.next_handle, "effects have issued handles");
            fuzz::require(effect.magnitude <= static_cast<std::uint32_t>(epoc::haptics_max_strength), "magnitudes stay in range");
        }
        const epoc::haptics_output output = player.current_output(t);
        fuzz::require(output.intensity >= 0 && output.intensity <= 100, "intensity 0 to 100");
    }
    return 0;
}
