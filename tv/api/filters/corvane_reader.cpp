/*
 * Serves a stream file by position to the filter connected downstream, and answers questions about
 * it in milliseconds. Load opens the file; the pin's SyncRead and Length then go straight to Read
 * and Size. Read notes how far it has got in read_pos_, which GetPosition turns into time by
 * scanning the file for time stamps; GetLength scans its start and its end. mu_ guards the
 * descriptor, path, type, read position and wake flag, and is not held while Read waits for data.
 */
#include "tv/api/filters/corvane_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/media/guids.h"
#include "platform/media/program_stream.h"

namespace kiso::tvapi {

using namespace com;
using media::MediaType;

namespace {

// How far the time stamps are looked for from the start, the end or a
// position.
constexpr int64_t kReaderScanBytes = 1 << 20;
constexpr auto kGrowPoll = std::chrono::milliseconds(20);
// The length a reader of the growing file is told.
constexpr int64_t kGrowingLength = int64_t{1} << 50;

// Returns false only on an error. Reaching the end of the file is not one: with 1000 of 4096 bytes
// present it returns true with *done at 1000, so callers must compare *done. pread leaves the
// descriptor's own offset alone, which lets the pin's reads and the time stamp scans share one
// descriptor.
bool PreadAll(int fd, int64_t pos, uint8_t* buf, size_t len, size_t* done) {
    *done = 0;
    while (*done < len) {
        const ssize_t n = ::pread(fd, buf + *done, len - *done, pos + static_cast<int64_t>(*done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *done += static_cast<size_t>(n);
    }
    return true;
}

// The lambda does not own the descriptor. Unlike in Read, a short read counts as a failure here
// and nothing waits for the file to grow.
media::ps::Reader FileStreamReader(int fd, int64_t size) {
    return media::ps::Reader(
        [fd](int64_t at, uint8_t* buf, size_t len) {
            size_t got = 0;
            return PreadAll(fd, at, buf, len, &got) && got == len;
        },
        size);
}

}  // namespace

class CorvaneReader::PullPin final : public media::BasePin, public media::IAsyncReader {
public:
    explicit PullPin(CorvaneReader* f) : BasePin(f, "Output", media::PinDirection::Output), owner_(f) {}
    // Both bases bring the IUnknown methods; sending them to BasePin gives the pin one identity
    // and one count, whichever interface is held.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BasePin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BasePin::AddRef(); }
    uint32_t Release() override { return BasePin::Release(); }
    HRESULT GetMediaType(int index, MediaType* type) override {
        if (!type) return E_POINTER;
        MediaType mine = owner_->type();
        if (index != 0 || mine.majortype.IsNull()) return media::VFW_S_NO_MORE_ITEMS;
        *type = mine;
        return S_OK;
    }
    HRESULT SyncRead(int64_t position, int32_t length, uint8_t* buffer) override {
        return owner_->Read(position, length, buffer);
    }
    HRESULT Length(int64_t* total, int64_t* available) override {
        if (!total || !available) return E_POINTER;
        // Still being written: what is there now, of a length without end.
        HRESULT hr = owner_->Size(available);
        *total = kGrowingLength;
        return hr;
    }

protected:
    HRESULT CheckMediaType(const MediaType& t) override {
        MediaType mine = owner_->type();
        if (mine.majortype.IsNull()) return VFW_E_NOT_CONNECTED;
        // A null subtype in the proposal accepts whatever subtype the file has.
        return t.majortype == mine.majortype && (t.subtype.IsNull() || t.subtype == mine.subtype)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<media::IAsyncReader>(iid, this, out); }

private:
    CorvaneReader* owner_;
};

CorvaneReader::CorvaneReader() : BaseFilter(CLSID_CorvaneReader), pin_(std::make_unique<PullPin>(this)) {}

CorvaneReader::~CorvaneReader() = default;

media::BasePin* CorvaneReader::PinAt(int) { return pin_.get(); }

bool CorvaneReader::QueryExtra(const Guid& iid, void** out) {
    return Offer<media::IFileSourceFilter>(iid, this, out) || Offer<ICorvaneReaderControl>(iid, this, out);
}

void CorvaneReader::WakeStreaming() {
    std::lock_guard lk(mu_);
    wake_ = true;
}

void CorvaneReader::OnStateChanged(media::FilterState state) {
    // The wake flag stays set while stopped, so a late read does not wait. Leaving the stopped
    // state clears it, or each read past the end would give up at once.
    if (state == media::FilterState::Stopped) return;
    std::lock_guard lk(mu_);
    wake_ = false;
}

HRESULT CorvaneReader::Load(const std::string& path, const MediaType* type) {
    std::lock_guard fl(filter_lock());
    if (pin_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? VFW_E_NOT_FOUND : E_FAIL;
    struct stat st{};
    // Only a regular file gives the size and the positional reads needed here. The checks come
    // before any member is touched, so a failed Load leaves the earlier file in place.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return E_INVALIDARG;
    MediaType mt;
    mt.majortype = media::MEDIATYPE_Stream;
    mt.subtype = media::MEDIASUBTYPE_MPEG2_PROGRAM;
    mt.formattype = media::FORMAT_None;
    if (type) mt = *type;
    std::lock_guard lk(mu_);
    fd_ = std::move(fd);
    path_ = path;
    type_ = mt;
    read_pos_ = 0;
    return S_OK;
}

HRESULT CorvaneReader::GetCurFile(std::string* path, MediaType* type) {
    if (!path) return E_POINTER;
    std::lock_guard lk(mu_);
    *path = path_;
    if (type) *type = type_;
    return path_.empty() ? E_FAIL : S_OK;
}

MediaType CorvaneReader::type() {
    std::lock_guard lk(mu_);
    return type_;
}

int CorvaneReader::Fd() {
    std::lock_guard lk(mu_);
    return fd_.get();
}

HRESULT CorvaneReader::Size(int64_t* size) {
    std::lock_guard lk(mu_);
    struct stat st{};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return E_FAIL;
    *size = st.st_size;
    return S_OK;
}

// Collects the bytes over as many rounds as it takes. Asked for 4096 bytes at 10000 with 1000
// there, the first round leaves done at 1000 and the next asks for 3096 bytes at 11000. The
// deadline is set once, so progress does not extend it. A length of 0 succeeds at once.
HRESULT CorvaneReader::Read(int64_t position, int32_t length, uint8_t* buffer) {
    if (position < 0 || length < 0 || !buffer) return E_INVALIDARG;
    const int fd = Fd();
    if (fd < 0) return VFW_E_NOT_CONNECTED;
    const size_t want = static_cast<size_t>(length);
    size_t done = 0;
    // The writer may not have got this far yet: wait for it, but not
    // forever and not past a stop.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGrowWaitMs);
    for (;;) {
        size_t got = 0;
        if (!PreadAll(fd, position + static_cast<int64_t>(done), buffer + done, want - done, &got)) return E_FAIL;
        done += got;
        if (done == want) break;
        {
            std::lock_guard lk(mu_);
            if (wake_ || state() == media::FilterState::Stopped) break;
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(kGrowPoll);
    }
    {
        std::lock_guard lk(mu_);
        // Keeps the furthest end reached: a read further back does not lower it, and Load sets it
        // to 0.
        read_pos_ = std::max(read_pos_, position + static_cast<int64_t>(done));
    }
    if (done == want) return S_OK;
    // The caller is given no byte count, so the part that never came is zeroed and S_FALSE marks
    // the short read.
    std::memset(buffer + done, 0, want - done);
    return S_FALSE;
}

bool CorvaneReader::TimeAt(int64_t pos, int64_t* pts) {
    const int fd = Fd();
    int64_t size = 0;
    if (fd < 0 || Failed(Size(&size))) return false;
    media::ps::Reader reader = FileStreamReader(fd, size);
    reader.Seek(std::clamp<int64_t>(pos, 0, size));
    media::ps::PesPacket pes;
    bool disc = false;
    int64_t pack = 0;
    while (reader.position() - pos < kReaderScanBytes && reader.Next(&pes, &disc, &pack)) {
        if (pes.pts == media::ps::kNoPts) continue;
        *pts = pes.pts;
        return true;
    }
    return false;
}

bool CorvaneReader::TimeSpan(int64_t* first, int64_t* last) {
    const int fd = Fd();
    int64_t size = 0;
    if (fd < 0 || Failed(Size(&size)) || !TimeAt(0, first)) return false;
    media::ps::Reader reader = FileStreamReader(fd, size);
    reader.Seek(std::max<int64_t>(0, size - kReaderScanBytes));
    *last = *first;
    media::ps::PesPacket pes;
    bool disc = false;
    int64_t pack = 0;
    // Time stamps need not rise in file order, as pictures may be stored out of display order, so
    // the largest is kept rather than the final one. Starting from *first keeps *last from falling
    // before it.
    while (reader.Next(&pes, &disc, &pack))
        if (pes.pts != media::ps::kNoPts && media::ps::PtsDelta(pes.pts, *last) > 0) *last = pes.pts;
    return true;
}

HRESULT CorvaneReader::GetLength(int32_t* ms) {
    if (!ms) return E_POINTER;
    *ms = 0;
    if (Fd() < 0) return VFW_E_NOT_CONNECTED;
    int64_t first = 0, last = 0;
    // The stamps tick 90 times a millisecond: a span of 900000 gives 10000 ms. A file without
    // stamps reports 0 with S_OK.
    if (TimeSpan(&first, &last)) *ms = static_cast<int32_t>(media::ps::PtsDelta(last, first) / 90);
    return S_OK;
}

HRESULT CorvaneReader::GetPosition(int32_t* ms) {
    if (!ms) return E_POINTER;
    *ms = 0;
    if (Fd() < 0) return VFW_E_NOT_CONNECTED;
    int64_t first = 0, at = 0, pos = 0;
    {
        std::lock_guard lk(mu_);
        pos = read_pos_;
    }
    // The time stamp of the pack being read: the last whole pack before
    // the end of the last read.
    pos = std::max<int64_t>(0, pos - static_cast<int64_t>(media::ps::kDvdPackSize)) /
          static_cast<int64_t>(media::ps::kDvdPackSize) * static_cast<int64_t>(media::ps::kDvdPackSize);
    // Stepping back one pack and rounding down gave the start of a pack: a read ending exactly at
    // the end of the tenth pack, or 5 bytes into the eleventh, both give the start of the tenth.
    // If either stamp is missing the answer stays 0.
    if (TimeAt(0, &first) && TimeAt(pos, &at))
        *ms = static_cast<int32_t>(std::max<int64_t>(0, media::ps::PtsDelta(at, first)) / 90);
    return S_OK;
}

HRESULT CorvaneReader::Seek(int64_t ms, int32_t, int32_t) {
    if (ms < 0) return E_INVALIDARG;
    // The demultiplexer reading from us positions itself.
    media::IPin* peer = pin_->peer();
    if (!peer) return VFW_E_NOT_CONNECTED;
    media::PinInfo info;
    if (Failed(peer->QueryPinInfo(&info)) || !info.filter) return E_FAIL;
    // QueryPinInfo hands over a reference to the filter; Adopt takes charge of it, so it is
    // released on each way out.
    ComPtr<media::IBaseFilter> demux = ComPtr<media::IBaseFilter>::Adopt(info.filter);
    ComPtr<media::IMediaSeeking> seeking = demux.As<media::IMediaSeeking>();
    if (!seeking) return E_NOINTERFACE;
    media::REFERENCE_TIME target = ms * media::kUnitsPerMs;
    // Reference times count in 100 ns units, so 1500 ms becomes 15000000. Only the current
    // position is set; the stop position stays as it is.
    return seeking->SetPositions(&target, media::AM_SEEKING_AbsolutePositioning, nullptr,
                                 media::AM_SEEKING_NoPositioning);
}

}  // namespace kiso::tvapi
