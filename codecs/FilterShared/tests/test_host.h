// Test support: a host filter for the filter modules. Built as TestHostA.so
// and TestHostB.so, linked as each module's host in the test-host family
// folder (see module_driver.h); it exports the
// fourteen callbacks and keeps what the module did in a state object that
// tests reach through TestHost_State.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/dst_filter.h"

namespace kiso::dst::testing {

struct HostPin {
    std::u16string name;
    bool output = false;
    std::vector<uint8_t> media_type;  // empty: no media type
};

struct HostState {
    std::vector<HostPin> pins;
    int32_t buffer_size = 65536;
    bool accept_media_change = true;
    int fail_deliver_at = -1;  // index of the delivery to refuse
    int deliveries = 0;
    std::vector<std::vector<uint8_t>> samples;
    std::vector<SampleProperties> props;
    std::vector<uint8_t> changed_type;  // last type offered with Dst_ChangeMediaType
    int disconnects = 0;
    std::map<uint8_t*, std::unique_ptr<uint8_t[]>> outstanding;

    void Reset() { *this = HostState{}; }
};

using StateFn = HostState* (*)();

}  // namespace kiso::dst::testing
