/*
 * Holds one Hz value per channel for two plans in a single static set, built on first use. The
 * first read or write fills both tables from DefaultChannelFrequency; later writes replace single
 * entries, and reads see them from then on. Both public accessors take the set's mutex before they
 * ask Entry for an address, and use that address only while the lock is held.
 */
#include "dvdvr/encoder/channel_tables.h"

#include <array>
#include <mutex>

namespace kiso::vr {
namespace {

struct ChannelTableSet {
    std::mutex mu;
    std::array<uint32_t, kTerrestrialChannels + 1> terrestrial{};  // [0] is not a channel
    std::array<uint32_t, kCableChannels + 1> cable{};

    ChannelTableSet() {
        for (uint32_t n = 1; n <= kTerrestrialChannels; ++n) terrestrial[n] = DefaultChannelFrequency(false, n);
        for (uint32_t n = 1; n <= kCableChannels; ++n) cable[n] = DefaultChannelFrequency(true, n);
    }
    // Channel 0 is refused here, so slot 0 of either array stays zero and is never handed out. The
    // arrays are one longer than the plan so that channel numbers index them directly.
    uint32_t* Entry(bool in_cable, uint32_t channel) {
        if (channel == 0) return nullptr;
        if (in_cable) return channel <= kCableChannels ? &cable[channel] : nullptr;
        return channel <= kTerrestrialChannels ? &terrestrial[channel] : nullptr;
    }
};

// Holds only integers and a mutex, so it may live to the end of the process.
ChannelTableSet& ChannelTablesOfProcess() {
    static ChannelTableSet tables;
    return tables;
}

}  // namespace

uint32_t DefaultChannelFrequency(bool cable, uint32_t n) {
    // Channels within a run lie 6 MHz apart, counted from the run's first channel: cable 30 falls
    // in the run from 28 and gives 253250000 + 2 * 6000000 = 265250000.
    const auto step = [](uint32_t base_hz, uint32_t first, uint32_t channel) {
        return base_hz + 6000000 * (channel - first);
    };
    if (n < 1 || n > (cable ? kCableChannels : kTerrestrialChannels)) return 0;
    if (n <= 3) return step(91250000, 1, n);
    if (n <= 7) return step(171250000, 4, n);
    if (n <= 12) return step(193250000, 8, n);
    if (!cable) return step(471250000, 13, n);
    if (n <= 21) return step(109250000, 13, n);
    if (n == 22) return 165250000;
    if (n == 23) return 223250000;
    if (n == 24) return 231250000;
    if (n <= 27) return step(237250000, 25, n);
    if (n <= 63) return step(253250000, 28, n);
    return step(471250000, 64, n);
}

bool ReadChannelFrequency(bool cable, uint32_t channel, uint32_t* hz) {
    ChannelTableSet& t = ChannelTablesOfProcess();
    std::lock_guard lock(t.mu);
    const uint32_t* entry = t.Entry(cable, channel);
    if (!entry) return false;
    // A null hz is allowed and turns the call into a test of whether the channel exists.
    if (hz) *hz = *entry;
    return true;
}

bool WriteChannelFrequency(bool cable, uint32_t channel, uint32_t hz) {
    ChannelTableSet& t = ChannelTablesOfProcess();
    std::lock_guard lock(t.mu);
    uint32_t* entry = t.Entry(cable, channel);
    if (!entry) return false;
    *entry = hz;
    return true;
}

}  // namespace kiso::vr
