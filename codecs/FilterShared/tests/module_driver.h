// Test support: loads a filter module from the test-host family folder, as
// its host filter would, and reaches the test host's state.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/FilterShared/dst_module_exports.h"
#include "codecs/FilterShared/tests/test_host.h"
#include "codecs/dst_filter.h"
#include "platform/dynlib/dynlib.h"
#include "platform/testing/command_output.h"

namespace kiso::dst::testing {

inline std::string BinDir() {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return bin ? bin : dynlib::ProgramDir();
}

// The folder where each module sits beside its core and its test host
// (TestHostA.so, TestHostB.so) under the family's host name, so that the
// module binds to the test host rather than to the real one.
inline std::string TestFamilyDir() { return BinDir() + "/dst-test-hosts"; }

using kiso::testing::CommandReport;

inline bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Module : DstModuleExports {
    HostState* host = nullptr;
    dynlib::Library library, host_library;

    // Loads folder/file and its host (host_file); false when a piece is missing.
    bool Load(const std::string& folder, const std::string& file, const std::string& host_file) {
        if (!DstModuleExports::Load(library, folder, file)) return false;
        if (host_library.OpenIn(folder, host_file) != dynlib::Result::Ok) return true;  // the module has no host
        StateFn state = nullptr;
        if (host_library.Function("TestHost_State", state) != dynlib::Result::Ok) return false;
        host = state();
        return true;
    }

    // Opens the module on a fresh host.
    int32_t OpenFresh() {
        host->Reset();
        int32_t word = -1;
        const int32_t rc = Open(&word);
        EXPECT_EQ(word, 0);
        return rc;
    }
    int32_t SetProp(int32_t pin, const Guid& set, uint32_t id, const void* data, uint32_t size) {
        return Set(pin, set, id, nullptr, 0, data, size);
    }
    int32_t GetProp(int32_t pin, const Guid& set, uint32_t id, void* out, uint32_t size, uint32_t* returned) {
        return Get(pin, set, id, nullptr, 0, out, size, returned);
    }
    std::vector<uint8_t> Joined() const {
        std::vector<uint8_t> all;
        for (const auto& s : host->samples) all.insert(all.end(), s.begin(), s.end());
        return all;
    }
};

inline void PutLe16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x), v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

inline std::vector<uint8_t> MediaType(const Guid& major, const Guid& sub, const Guid& format, size_t format_length) {
    std::vector<uint8_t> t(kMtHead + format_length, 0);
    std::copy(major.bytes, major.bytes + 16, t.begin());
    std::copy(sub.bytes, sub.bytes + 16, t.begin() + 16);
    std::copy(format.bytes, format.bytes + 16, t.begin() + 44);
    PutLe32(t, kMtFormatLength, static_cast<uint32_t>(format_length));
    return t;
}

// A 44-byte MPEG audio format.
inline std::vector<uint8_t> Layer2Type(uint32_t rate, uint32_t bitrate, uint16_t channels,
                                       const Guid& sub = kSubMpeg1AudioPayload) {
    std::vector<uint8_t> t = MediaType(kMajorAudio, sub, kFormatWave, 44);
    PutLe16(t, 64, 80);
    PutLe16(t, 66, channels);
    PutLe32(t, 68, rate);
    PutLe32(t, 72, bitrate / 8);
    PutLe16(t, 76, 1);
    PutLe16(t, 80, 22);
    PutLe16(t, 84, 2);
    PutLe32(t, 88, bitrate);
    PutLe16(t, 92, channels == 2 ? 1 : 8);
    PutLe16(t, 94, 1);
    PutLe16(t, 96, 1);
    return t;
}

}  // namespace kiso::dst::testing
