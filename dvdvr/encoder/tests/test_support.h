// Support for the encoder filters' tests: a sink filter that records what
// reaches it, the fixtures and running ffmpeg as an outside check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/filter_base.h"
#include "platform/testing/command_output.h"

namespace kiso::vr::testing {

using namespace com;
using namespace media;

struct SampleRecord {
    int32_t length = 0;
    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false;
};

// One input pin that takes every type (or one major type) and keeps a copy
// of every sample's bytes and marks.
class RecordingSink final : public BaseFilter {
public:
    static inline constexpr Guid kClsid = MakeGuid("5A000000-0000-0000-0000-0000000000E1");
    explicit RecordingSink(Guid major = Guid{}) : BaseFilter(kClsid), pin_(this, major) {}

    std::vector<uint8_t> Bytes() {
        std::lock_guard lk(mu_);
        return bytes_;
    }
    std::vector<SampleRecord> Samples() {
        std::lock_guard lk(mu_);
        return samples_;
    }
    int Flushes() {
        std::lock_guard lk(mu_);
        return begin_flushes_;
    }
    int EndFlushes() {
        std::lock_guard lk(mu_);
        return end_flushes_;
    }
    IPin* in() { return &pin_; }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }

private:
    class Pin final : public BaseInputPin {
    public:
        Pin(RecordingSink* f, Guid major) : BaseInputPin(f, "In", PinDirection::Input), owner_(f), major_(major) {}

    protected:
        HRESULT CheckMediaType(const MediaType& t) override {
            return major_.IsNull() || t.majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT OnReceive(IMediaSample* s) override {
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            SampleRecord r;
            r.length = s->GetActualDataLength();
            r.timed = Succeeded(s->GetTime(&r.start, &r.stop));
            r.sync = s->IsSyncPoint() == S_OK;
            std::lock_guard lk(owner_->mu_);
            owner_->bytes_.insert(owner_->bytes_.end(), p, p + r.length);
            owner_->samples_.push_back(r);
            return S_OK;
        }
        void OnBeginFlush() override {
            std::lock_guard lk(owner_->mu_);
            ++owner_->begin_flushes_;
        }
        void OnEndFlush() override {
            std::lock_guard lk(owner_->mu_);
            ++owner_->end_flushes_;
        }

    private:
        RecordingSink* owner_;
        Guid major_;
    };

    std::mutex mu_;
    std::vector<uint8_t> bytes_;
    std::vector<SampleRecord> samples_;
    int begin_flushes_ = 0;
    int end_flushes_ = 0;
    Pin pin_;
};

#ifdef KISO_ENCODER_TEST_DATA
inline std::string FixturePath(const std::string& name) { return std::string(KISO_ENCODER_TEST_DATA) + "/" + name; }
#endif

// Breaks a connection made outside a graph (connected pins hold each
// other's filters).
inline void Unlink(IPin* out, IPin* in) {
    out->Disconnect();
    in->Disconnect();
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using kiso::testing::CommandOutput;

class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "kiso-enc-XXXXXX").string();
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kiso::vr::testing
