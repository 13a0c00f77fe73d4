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
#include <thread>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/media/allocator.h"
#include "platform/media/filter_base.h"
#include "platform/testing/command_output.h"

namespace kiso::vr::testing {

using namespace com;
using namespace media;

// What is kept of one sample besides its bytes. start and stop mean something only if timed is
// true.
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
    // The default null GUID accepts every major type; another value limits the pin to that one.
    explicit RecordingSink(Guid major = Guid{}) : BaseFilter(kClsid), pin_(this, major) {}

    // Returns a copy made under the lock, because samples may arrive on another thread meanwhile.
    // Bytes and Samples lock separately, so two calls in a row can see different moments while
    // data still flows.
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
    int Ends() {
        std::lock_guard lk(mu_);
        return ends_;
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
            // Any success code counts as timed, including the one for a sample that has a start
            // but no stop time.
            r.timed = Succeeded(s->GetTime(&r.start, &r.stop));
            r.sync = s->IsSyncPoint() == S_OK;
            // The lock is taken after the sample has been read and covers both appends, so the sum
            // of the recorded lengths matches the stored bytes whenever it is free.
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
        HRESULT OnEndOfStream() override {
            std::lock_guard lk(owner_->mu_);
            ++owner_->ends_;
            return S_OK;
        }

    private:
        // A plain pointer is enough, because the pin is a member of the sink and cannot outlive
        // it.
        RecordingSink* owner_;
        Guid major_;
    };

    std::mutex mu_;
    std::vector<uint8_t> bytes_;
    std::vector<SampleRecord> samples_;
    int begin_flushes_ = 0;
    int end_flushes_ = 0;
    int ends_ = 0;
    Pin pin_;
};

#ifdef KISO_ENCODER_TEST_DATA
// Defined only when the build supplies the folder, so a test that uses it without that setting
// fails to compile.
inline std::string FixturePath(const std::string& name) { return std::string(KISO_ENCODER_TEST_DATA) + "/" + name; }
#endif
#ifdef KISO_TOP_TEST_DATA
inline std::string TopTestData(const std::string& name) { return std::string(KISO_TOP_TEST_DATA) + "/" + name; }
#endif

// Breaks a connection made outside a graph (connected pins hold each
// other's filters).
inline void Unlink(IPin* out, IPin* in) {
    out->Disconnect();
    in->Disconnect();
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector and no error, so callers have to check
    // the size or content.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Replaces an existing file; tests use this to cut or damage one in place.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using kiso::testing::CommandOutput;

class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "kiso-enc-XXXXXX").string();
        // mkdtemp fills in the X characters within the string itself, so the unique name is read
        // back from t.
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // An empty name gives the folder with a trailing slash, which is how a test gets the path of
    // the folder itself.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program stream cut as EncDump cuts it: a new sample at every pack with a
// system header (a VOBU start) and whenever 16 packs are gathered.
struct StreamSamples {
    ComPtr<MemAllocator> allocator;
    std::vector<ComPtr<IMediaSample>> samples;
    std::vector<int> vobu_start;  // index of the sample that begins each VOBU
};

// The packs in samples [first, end) of a cut stream.
inline int PacksOf(const StreamSamples& s, size_t first, size_t end) {
    int n = 0;
    // Counts whole packs by size: a full sample of 32768 bytes adds 16.
    for (size_t i = first; i < end; ++i) n += s.samples[i]->GetActualDataLength() / 2048;
    return n;
}

// Looks at the fixed offset 14, so it fits packs whose pack header has no stuffing. It reads up to
// byte 17, and the caller must supply that many.
inline bool HasSystemHeaderAt(const uint8_t* pack) {
    return pack[14] == 0 && pack[15] == 0 && pack[16] == 1 && pack[17] == 0xBB;
}

// Works in two passes: the first counts the samples needed to size the allocator, the second
// copies the packs. Both must cut by the same rules. For 40 packs with system headers at 0 and 20
// the samples hold 16, 4, 16 and 4 packs, so count is 4.
inline StreamSamples CutStream(const std::vector<uint8_t>& bytes, int copies = 1) {
    constexpr int32_t kSamplePacks = 16;
    // Bytes after the last whole pack are left out.
    const size_t packs = bytes.size() / 2048;
    StreamSamples out;
    int32_t count = 0;
    for (size_t i = 0, run = 0; i < packs; ++i, ++run) {
        if (i == 0 || HasSystemHeaderAt(bytes.data() + i * 2048) || run == kSamplePacks) {
            ++count;
            run = 0;
        }
    }
    out.allocator = MemAllocator::Create();
    // One buffer for each sample of each copy, since all of them stay referenced in the result and
    // none is reused.
    ALLOCATOR_PROPERTIES want{count * copies, kSamplePacks * 2048, 1, 0}, got{};
    out.allocator->SetProperties(&want, &got);
    out.allocator->Commit();
    ComPtr<IMediaSample> current;
    uint8_t* data = nullptr;
    for (int copy = 0; copy < copies; ++copy) {
        for (size_t i = 0; i < packs; ++i) {
            const uint8_t* pack = bytes.data() + i * 2048;
            const bool start = HasSystemHeaderAt(pack);
            // If the stream doesn't begin with a system header, a further copy goes on filling the
            // last sample of the one before. That needs no more buffers than were counted.
            if (!current || start || current->GetActualDataLength() == kSamplePacks * 2048) {
                current.reset();
                // With AM_GBF_NOWAIT the call fails at once when no buffer is free, where a
                // blocking call would wait for ever on samples this function holds itself.
                out.allocator->GetBuffer(current.put(), nullptr, nullptr, AM_GBF_NOWAIT);
                current->GetPointer(&data);
                // The actual length doubles as the write position below, so it has to start at 0.
                current->SetActualDataLength(0);
                // Taken before the push, so the size is the index the new sample will get. Cuts
                // made because 16 packs were reached are not recorded.
                if (start) out.vobu_start.push_back(static_cast<int>(out.samples.size()));
                out.samples.push_back(current);
            }
            const int32_t length = current->GetActualDataLength();
            std::memcpy(data + length, pack, 2048);
            current->SetActualDataLength(length + 2048);
        }
    }
    return out;
}

// A 16-byte marker sample {kMarkerTag, kind, code, 0}.
inline ComPtr<IMediaSample> MarkerSample(MemAllocator* allocator, uint32_t kind, uint32_t code) {
    ComPtr<IMediaSample> s;
    // Does not wait, so the caller's allocator needs a free buffer, and one of at least 16 bytes.
    allocator->GetBuffer(s.put(), nullptr, nullptr, AM_GBF_NOWAIT);
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    const uint32_t words[4] = {0x87781233, kind, code, 0};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) p[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    s->SetActualDataLength(16);
    return s;
}

inline ComPtr<MemAllocator> MakeAllocator(int32_t buffers, int32_t size) {
    auto a = MemAllocator::Create();
    ALLOCATOR_PROPERTIES want{buffers, size, 1, 0}, got{};
    a->SetProperties(&want, &got);
    // Committed here, since an allocator hands out no buffers before that.
    a->Commit();
    return a;
}

// Waits, polling every millisecond, until `done` holds or `bound_ms` passed.
template <typename F>
bool WaitFor(F done, int bound_ms = 5000) {
    for (int i = 0; i < bound_ms; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the final sleep, so a condition met during it still counts. With a bound
    // of 0 this is the single check.
    return done();
}

}  // namespace kiso::vr::testing
