// Replay encoder plug-in for end-to-end tests: it stands in for the board
// encoder by delivering a program stream made beforehand. The shared
// encoder frame (fake_enc_common.h) answers the ENC, PORT and OVLY tables
// like the real encoder; a movie recording here writes the stream's VOBUs,
// one at a time, through the FSIO table of the disc the engine hands over,
// reports each one (first-reference packs, fields, packs) and ends, after
// the last VOBU or on EncodeStop, with the stop callback. Still pictures
// are not offered.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/e2e/replay_enc_control.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/engine/tests/fakes/fake_enc_common.h"
#include "vr/vr_record.h"

namespace replay {
namespace {

using kiso::vr::CPsPackParser;
using kiso::vr::kPackSize;

constexpr uint32_t kNtscFrameTicks = 3003;
constexpr int32_t kStopNormal = 1;
constexpr int32_t kObjectMovie = 2;  // FSIO object kind of a movie VOB

// One VOBU of the stream: where it starts, its packs, its video fields and
// the packs up to the end of its first reference picture.
struct Vobu {
    uint32_t firstPack;
    uint32_t packs;
    uint32_t fields;
    uint32_t firstRefPacks;
};

// The stream every recording delivers, cut into VOBUs.
struct Stream {
    std::vector<uint8_t> packs;
    std::vector<Vobu> vobus;
    uint32_t firstPts = 0;
};

// A navigation pack opens a VOBU: a system header followed by private
// stream 2 (the presentation and search information).
bool IsVobuStart(const CPsPackParser& p) { return p.IsDvdPack() && p.HasSystemHeader() && p.StreamId() == 0xBF; }

// Cuts the packs into VOBUs and counts the pictures of each from the
// picture start codes of the video payload (a start code may straddle two
// packs). Every picture counts two fields: the stream carries no 3:2
// pulldown. Packs before the first navigation pack are left out.
std::shared_ptr<const Stream> Cut(std::vector<uint8_t> bytes) {
    auto s = std::make_shared<Stream>();
    const size_t n = bytes.size() / kPackSize;
    Vobu* cur = nullptr;
    uint32_t window = 0xFFFFFFFF;  // the last four video bytes seen
    uint32_t pictures = 0;
    size_t skipped = 0;
    for (size_t i = 0; i < n; ++i) {
        CPsPackParser p(&bytes[i * kPackSize]);
        if (IsVobuStart(p)) {
            s->vobus.push_back(Vobu{uint32_t(i - skipped), 0, 0, 0});
            cur = &s->vobus.back();
            pictures = 0;
        }
        if (!cur) {
            ++skipped;
            continue;
        }
        s->packs.insert(s->packs.end(), bytes.begin() + ptrdiff_t(i * kPackSize),
                        bytes.begin() + ptrdiff_t((i + 1) * kPackSize));
        ++cur->packs;
        if (!p.IsVideo()) continue;
        if (s->firstPts == 0 && p.PtsFlag()) s->firstPts = p.Pts();
        const uint8_t* payload = p.Payload();
        for (int32_t k = 0; payload && k < p.PayloadLength(); ++k) {
            window = window << 8 | payload[k];
            if (window != 0x00000100) continue;
            // The second picture of the VOBU ends its first (reference) one.
            if (++pictures == 2) cur->firstRefPacks = cur->packs;
            cur->fields += 2;
        }
    }
    if (s->vobus.empty()) return nullptr;
    for (Vobu& v : s->vobus)
        if (v.firstRefPacks == 0) v.firstRefPacks = v.packs;
    return s;
}

struct ReplayState {
    std::mutex mutex;
    std::shared_ptr<const Stream> stream;
};

ReplayState& replay() {
    static ReplayState s;
    return s;
}

// A resource holds a write session on the disc from its allocation to its
// release; every recording writes a new movie object in it.
class Resource final : public fake::EncResource {
public:
    Resource() : EncResource({{1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 9, {}}}) {}

    bool Open(const vr::PiStreamIoBlock* streamIo, int32_t& error) override;
    void Close() override;
    int32_t Start(int32_t streamType, void* user1, intptr_t user2) override;
    void Stop() override;

private:
    void Deliver(std::shared_ptr<const Stream> s, void* object, uint32_t vobId);

    void* session_ = nullptr;
};

bool Resource::Open(const vr::PiStreamIoBlock* streamIo, int32_t& error) {
    if (!streamIo || !streamIo->fsDisc || !streamIo->fsio.OpenSession || !streamIo->fsio.CloseSession ||
        !streamIo->fsio.CreateObject || !streamIo->fsio.WriteObject || !streamIo->fsio.CloseObject)
        return true;  // no disc to write: recordings are refused
    io = *streamIo;
    session_ = io.fsio.OpenSession(io.fsDisc, int32_t(io.direction), int32_t(io.rate), int32_t(io.peakRate), 0,
                                   &error, 0);
    return session_ != nullptr;
}

void Resource::Close() {
    if (session_) io.fsio.CloseSession(session_, 0, 0);
    session_ = nullptr;
}

// Writes the stream VOBU by VOBU into the object, closes it and hands the
// engine the stop information.
void Resource::Deliver(std::shared_ptr<const Stream> s, void* object, uint32_t vobId) {
    const vr::PiFsioProcTable& fsio = io.fsio;
    int32_t cause = kStopNormal;
    uint32_t fields = 0;
    for (const Vobu& v : s->vobus) {
        {
            std::lock_guard lock(mutex);
            if (stopRequested) break;
        }
        int32_t error = 0;
        const int32_t written = fsio.WriteObject(object, &s->packs[size_t(v.firstPack) * kPackSize],
                                                 int32_t(v.packs), 0, &error, 0);
        if (written != int32_t(v.packs)) {
            cause = error ? error : -1;
            break;
        }
        fields += v.fields;
        if (callbacks.enc.vobuEntry)
            callbacks.enc.vobuEntry(&head.port, int32_t(vobId), int32_t(std::min(v.firstRefPacks, 255u)),
                                    int32_t(v.fields), int32_t(v.packs), user1);
        std::lock_guard lock(mutex);
        ++delivered;
    }
    vr::VrRecStopInfo info{};
    info.vobType = vr::kRecMovie;
    info.vobId = int32_t(vobId);
    info.writtenSize = fsio.CloseObject(object, 0, 0);
    info.video = attr.video;
    info.audio = attr.audio;
    info.startPtm[0] = s->firstPts;
    info.endPtm[0] = s->firstPts + (fields + 1) / 2 * kNtscFrameTicks;
    intptr_t stopUser;
    {
        std::lock_guard lock(mutex);
        stopUser = user2;
    }
    if (callbacks.enc.stop) callbacks.enc.stop(&head.port, cause, &info, stopUser);
    std::lock_guard lock(mutex);
    encoding = false;
}

int32_t Resource::Start(int32_t streamType, void* startUser1, intptr_t startUser2) {
    if (streamType != vr::kRecMovie) return vr::kErrNotOffered;
    std::shared_ptr<const Stream> stream;
    {
        std::lock_guard lock(replay().mutex);
        stream = replay().stream;
    }
    if (!stream || !session_) return -2;
    if (int32_t busy = JoinEndedDelivery()) return busy;
    uint32_t vobId = 0;
    int32_t error = 0;
    void* object = io.fsio.CreateObject(io.fsDisc, kObjectMovie, &vobId, session_, &error, nullptr);
    if (!object) return error ? error : -1;
    std::lock_guard lock(mutex);
    user1 = startUser1;
    user2 = startUser2;
    stopRequested = false;
    delivered = 0;
    encoding = true;
    thread = std::thread(&Resource::Deliver, this, std::move(stream), object, vobId);
    return 0;
}

// Ends a running delivery; its stop callback has been made on return.
void Resource::Stop() {
    std::unique_lock lock(mutex);
    stopRequested = true;
    std::thread t = std::move(thread);
    lock.unlock();
    if (t.joinable()) t.join();
}

}  // namespace
}  // namespace replay

std::unique_ptr<fake::EncResource> fake::NewEncResource() { return std::make_unique<replay::Resource>(); }

KISO_CAPI int32_t ReplayEncSetStream(const char* path) {
    if (!path) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::shared_ptr<const replay::Stream> s = replay::Cut({std::istreambuf_iterator<char>(in), {}});
    std::lock_guard lock(replay::replay().mutex);
    replay::replay().stream = s;
    return s ? int32_t(s->vobus.size()) : -1;
}
