/*
 * Carries out a module's decode calls by checking the session state and handing the work to a
 * playback graph; a session without a video decoder has no graph and answers many calls with 0.
 * The usual order is InitModule, AllocDecodeResources, navigation, start or seek, then
 * FreeDecodeResources and TermModule. api_mu_ is taken before resource_mu_, and graph_ changes
 * only with both held, so either lock is enough to read it. The graph reports through
 * OnGraphEvent, which takes neither. DecodeOneFrame reads and decodes single pictures itself.
 */
#include "dvdvr/decoder/decode_session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "dvdvr/decoder/module_table.h"
#include "dvdvr/plugcommon/pack_bytes.h"
#include "dvdvr/decoder/still/thumbnail_decoder.h"
#include "kiso/bitmap.h"
#include "vr/vr_result.h"

namespace kiso::playback {
namespace {

using com::E_FAIL;

constexpr int kFrameMode = 3;  // whole frames
// Stands in for cause 0, a range played out, when the engine's stop callback is called.
constexpr int32_t kStopCauseOfEnd = static_cast<int32_t>(0xFF7FFFFFu);

bool IsNullGuid(const com::Guid& g) { return g == com::Guid{}; }

// HKEY values as the engine passes them.
reg::Root RootOf(uintptr_t hkey) {
    switch (hkey) {
    case 0x80000000u: return reg::Root::ClassesRoot;
    case 0x80000002u: return reg::Root::LocalMachine;
    default: return reg::Root::CurrentUser;
    }
}

// {3, 2} gives 1500 and {-1, 1} gives -1000. The product is formed in 64 bits and the quotient
// clamped, so large numerators don't overflow.
int32_t Speed(const int32_t* ratio) {
    // numerator x 1000 / denominator; the caller has refused a zero denominator.
    const int64_t v = int64_t{ratio[0]} * 1000 / ratio[1];
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// software_ is settled here: with a null video decoder GUID, AllocDecodeResources makes no graph.
DecodeSession::DecodeSession(DecoderModuleTable& table, int32_t id, std::string name, const DecoderClsids& decoders)
    : table_(table), id_(id), name_(std::move(name)), decoders_(decoders), software_(IsNullGuid(decoders.video)) {}

DecodeSession::~DecodeSession() = default;

// The port has a lock of its own, so OnGraphEvent can read it while another thread holds the API
// lock.
void DecodeSession::SetPort(const ::vr::PortInfo& port) {
    std::lock_guard lk(port_mu_);
    port_ = port;
}

::vr::PortInfo DecodeSession::port() const {
    std::lock_guard lk(port_mu_);
    return port_;
}

::vr::PortInfo DecodeSession::ResourcePort() const {
    // This is the port as it was when the resources were allocated; a later SetPort doesn't change
    // it.
    std::lock_guard lk(resource_mu_);
    return resource_.head.port;
}

// The caller's copy shares ownership and keeps the graph object alive even if the resources are
// freed meanwhile.
std::shared_ptr<DecGraph> DecodeSession::graph() const {
    std::lock_guard lk(resource_mu_);
    return graph_;
}

// --- module state ------------------------------------------------------------

int32_t DecodeSession::InitModule() {
    std::lock_guard api(api_mu_);
    int32_t expected = kStateIdle;
    // Only an idle module can be initialised; in every other state the exchange fails and the
    // state stays as it was.
    return state_.compare_exchange_strong(expected, kStateInitialised) ? 0 : kDecBusy;
}

int32_t DecodeSession::TermModule(int32_t flags) {
    std::lock_guard api(api_mu_);
    // Bit 0 frees the resources first and then goes idle. Without it the module must be in
    // kStateInitialised, with its resources already freed. A failed free leaves the state alone,
    // so the call can be repeated.
    if (flags & 1) {
        const int32_t r = FreeLocked();
        if (r != 0) return r;
        state_ = kStateIdle;
        return 0;
    }
    const int32_t s = state_;
    if (s == kStateIdle) return kDecWrongState;
    if (s != kStateInitialised) return kDecBusy;
    state_ = kStateIdle;
    return 0;
}

// Doesn't take the API lock, so a status query waits for another call only while that call holds
// the resource lock. Without a graph the position is all zeros.
int32_t DecodeSession::GetCurrentStatus(::vr::PiStatusRecord* status) {
    if (!status) return kDecBadArgument;
    const int32_t s = state_;
    if (s == kStateIdle) return kDecWrongState;
    DecPosition pos;
    {
        std::lock_guard lk(resource_mu_);
        if (graph_) graph_->GetPosition(&pos);
    }
    *status = ::vr::PiStatusRecord{::vr::kDecStatusTag,
                                 sizeof(::vr::PiStatusRecord),
                                 static_cast<uint32_t>(s),
                                 {static_cast<uint32_t>(pos.cell), static_cast<uint32_t>(pos.frame),
                                  static_cast<uint32_t>(pos.frameInCell)}};
    return 0;
}

// --- resources ---------------------------------------------------------------

int32_t DecodeSession::CloseFsSessionLocked() {
    // The caller holds resource_mu_. If closing fails, the session pointer is kept and the error
    // goes into words[2] of the record, so a later call can try again.
    if (!resource_.fsSession) return 0;
    const int32_t r = resource_.streamIo.fsio.CloseSession
                          ? resource_.streamIo.fsio.CloseSession(resource_.fsSession, 0, 0)
                          : static_cast<int32_t>(::vr::kErrNotOffered);
    if (r != 0) {
        resource_.head.words[2] = static_cast<uint32_t>(r);
        return r;
    }
    resource_.fsSession = nullptr;
    return 0;
}

// Fills the resource record, makes the graph if there is none yet, and opens a file-system session
// when streamIo names a disc. A repeated call keeps the graph but closes and reopens the session.
void* DecodeSession::AllocDecodeResources(const ::vr::PiCallbackTable* callbacks, const ::vr::PiStreamIoBlock* streamIo,
                                          int32_t* error) {
    if (error) *error = 0;
    if (!callbacks || callbacks->tag != ::vr::kDecCallbackTag || callbacks->size < sizeof(::vr::PiCallbackTable)) {
        if (error) *error = kDecBadArgument;
        return nullptr;
    }
    // Copied before the other locks are taken, so the port lock isn't held together with them.
    const ::vr::PortInfo port_copy = port();
    std::lock_guard api(api_mu_);
    std::unique_lock res(resource_mu_);
    auto result = [&](int32_t r) -> void* {
        if (error) *error = r;
        // A code with both top bits set returns null; every other code still returns the record,
        // with the code in *error.
        return (static_cast<uint32_t>(r) & 0xC0000000u) == 0xC0000000u ? nullptr : &resource_;
    };
    if (state_ > kStateReady) return result(kDecWrongState);

    resource_.head.words[0] = kDecodeResourceTag;
    resource_.head.words[1] = sizeof(DecodeResource);
    resource_.head.words[2] = 0;
    resource_.head.words[3] = 0;
    resource_.head.port = port_copy;
    resource_.callbacks = *callbacks;
    resource_.userValue = 0;
    // OnGraphEvent reads these two values without the resource lock, so they are kept outside the
    // record as well.
    stop_callback_ = callbacks->dec.stop;
    user_value_ = 0;
    const bool with_disc = streamIo && streamIo->fsDisc;
    if (with_disc) {
        // Keep the open file-system session's own table until it is closed.
        if (!resource_.fsSession) resource_.streamIo = *streamIo;
    }

    if (resource_.fsSession) {
        // The graph lets go of the session before it is closed, so that it can't read through a
        // closed one.
        if (graph_) graph_->SetStreamIo(nullptr, nullptr);
        if (const int32_t r = CloseFsSessionLocked(); r != 0) return result(r);
        // The new table is taken only now, because the old session had to be closed with the
        // functions that came with it.
        if (with_disc) resource_.streamIo = *streamIo;
    }

    if (!software_ && !graph_) {
        std::shared_ptr<DecGraph> g = table_.MakeGraph(decoders_);
        if (!g) return result(kDecRefused);
        // Stored before the first settings are tried: after a refusal the session still owns the
        // graph, and FreeLocked tears it down.
        graph_ = g;
        // The key is handed over as the graph is made, so kCmdSetRegistryPath has to come before
        // this call to count.
        g->SetSettingsKey(settings_root_, settings_path_);
        g->SetEventSink(this);
        const bool refused = g->SetAudioStream(0) < 0 || g->SetSubpictureDisplay(1) < 0;
        table_.OfferActiveGraph(g);
        if (refused) return result(kDecRefused);
    }

    if (with_disc) {
        // OpenSession writes its error straight into the record that is handed to the engine.
        int32_t& last_error = reinterpret_cast<int32_t&>(resource_.head.words[2]);
        const ::vr::PiStreamIoBlock& b = resource_.streamIo;
        void* session = b.fsio.OpenSession
                            ? b.fsio.OpenSession(b.fsDisc, static_cast<int32_t>(b.direction),
                                                 static_cast<int32_t>(b.rate), static_cast<int32_t>(b.peakRate), 0,
                                                 &last_error, 0)
                            : nullptr;
        if (!b.fsio.OpenSession) last_error = ::vr::kErrNotOffered;
        if (!session || last_error != 0) {
            // A session that came back together with an error is closed again and not kept.
            if (session && b.fsio.CloseSession) b.fsio.CloseSession(session, 0, 0);
            // A null session without an error code still has to be a failure, hence kDecRefused.
            return result(last_error != 0 ? last_error : kDecRefused);
        }
        resource_.fsSession = session;
        if (graph_) graph_->SetStreamIo(&resource_.streamIo, session);
    }
    state_ = kStateReady;
    return result(0);
}

// The caller holds api_mu_. The graph is stopped before the file-system session is closed, since
// it reads through it. If closing fails, the function returns early with the graph and the record
// still in place, and the call can be repeated.
int32_t DecodeSession::FreeLocked() {
    std::shared_ptr<DecGraph> old;
    {
        std::unique_lock res(resource_mu_);
        if (graph_) {
            graph_->StopGraph();
            graph_->SetOverlayOwner(0, 0, 0, 0, 0);
        }
        if (const int32_t r = CloseFsSessionLocked(); r != 0) return r;
        if (graph_) {
            graph_->SetOverlayOwner(0, 0, 0, 0, 0);
            graph_->Teardown();
            old = std::move(graph_);
            table_.ClearActiveGraph();
        }
        // Clears the record the engine was given a pointer to; its address stays the same but its
        // contents are gone.
        resource_ = DecodeResource{};
        stop_callback_ = nullptr;
        user_value_ = 0;
        vob_info_ = nullptr;
        program_ = nullptr;
    }
    // The graph's own threads end outside the resource lock: they may be
    // waiting to report through this session.
    old.reset();
    state_ = kStateInitialised;
    return 0;
}

int32_t DecodeSession::FreeDecodeResources() {
    std::lock_guard api(api_mu_);
    return FreeLocked();
}

// --- streams -----------------------------------------------------------------

int32_t DecodeSession::QueryDecodeStreams(int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t* s5) {
    std::lock_guard api(api_mu_);
    if (state_ == kStateIdle) return kDecWrongState;
    if (software_) {
        if (s5) *s5 = still_time_;
        return 0;
    }
    if (!graph_) return kDecNoGraph;
    // The result isn't looked at here; the answer depends on the graph calls that follow.
    graph_->Build();
    if ((s1 && graph_->GetStillAudioMode(s1) < 0) || (s2 && graph_->GetAudioStream(s2) < 0) ||
        (s3 && graph_->GetAudioOutputChannel(s3) < 0) || (s4 && graph_->GetSubpictureDisplay(s4) < 0) ||
        (s5 && graph_->GetStillTime(s5) < 0))
        return kDecRefused;
    return 0;
}

// The caller holds api_mu_. A null pointer leaves that value alone. Values are applied in turn and
// the first refusal ends the call, so those set before it stay in force.
int32_t DecodeSession::SetStreamsLocked(const StreamValues& v) {
    if (state_ == kStateIdle) return kDecWrongState;
    if (software_) {
        if (v.s5) still_time_ = *v.s5;
        return 0;
    }
    if (!graph_) return kDecNoGraph;
    graph_->Build();
    if (v.speed && graph_->SetSpeed(*v.speed) < 0) return kDecRefused;
    if (v.s1) {
        // Kept in the session too, because DecodeOneFrame gives it to its own navigation model;
        // the same goes for the still time below.
        still_audio_mode_ = *v.s1;
        if (graph_->SetStillAudioMode(*v.s1) < 0) return kDecRefused;
    }
    if (v.s2 && graph_->SetAudioStream(*v.s2) < 0) return kDecRefused;
    if (v.s3 && graph_->SetAudioOutputChannel(*v.s3) < 0) return kDecRefused;
    if (v.s4 && graph_->SetSubpictureDisplay(*v.s4) < 0) return kDecRefused;
    if (v.s5) {
        still_time_ = *v.s5;
        if (graph_->SetStillTime(*v.s5) < 0) return kDecRefused;
    }
    return 0;
}

int32_t DecodeSession::ApplyStillTime(int32_t seconds) {
    std::lock_guard api(api_mu_);
    StreamValues v;
    v.s5 = &seconds;
    return SetStreamsLocked(v);
}

int32_t DecodeSession::SelectDecodeStreams(const int32_t* s1, const int32_t* s2, const int32_t* s3,
                                           const int32_t* s4, int32_t s5) {
    int32_t result;
    {
        // The lock ends with this block. The loop below takes the API lock of each module in turn,
        // and two sessions doing that while holding their own could wait for each other forever.
        std::lock_guard api(api_mu_);
        StreamValues v;
        v.s1 = s1;
        v.s2 = s2;
        v.s3 = s3;
        v.s4 = s4;
        v.s5 = &s5;
        result = SetStreamsLocked(v);
    }
    // Still time is the disc's: every module takes it.
    for (const auto& m : table_.modules()) m->ApplyStillTime(s5);
    // Only this session's result is returned; what the other modules answered is not reported.
    return result;
}

// A null outer pointer means "leave this one as it is", while a pointer to null clears the stored
// value. That is how SetVobInfoPack and SetProgram each change one half.
int32_t DecodeSession::StoreNavigation(const ::vr::ifo::VrIfoCaches* const* info,
                                       const ::vr::ifo::VrTaggedList* const* program) {
    std::lock_guard api(api_mu_);
    if (state_ == kStateIdle) return kDecWrongState;
    const ::vr::ifo::VrIfoCaches* now_info;
    const ::vr::ifo::VrTaggedList* now_program;
    {
        std::lock_guard res(resource_mu_);
        // Only the pointers are kept, so the structures must live until they are replaced or the
        // resources are freed.
        if (info) vob_info_ = *info;
        if (program) program_ = *program;
        now_info = vob_info_;
        now_program = program_;
    }
    if (software_) return 0;
    // The graph takes both halves at once, so the half that didn't change is passed again.
    if (!graph_ || graph_->SetNavigation(now_info, now_program) < 0) return kDecRefused;
    return 0;
}

int32_t DecodeSession::SetVobInfoPack(const ::vr::ifo::VrIfoCaches* info) { return StoreNavigation(&info, nullptr); }

int32_t DecodeSession::SetProgram(const ::vr::ifo::VrTaggedList* program) {
    return StoreNavigation(nullptr, &program);
}

// --- playing -----------------------------------------------------------------

int32_t DecodeSession::LastFrame(int32_t start, int32_t count, int32_t speed) {
    // From frame 100 with a count of 50, forward play ends at 149 and backward play at 51. A speed
    // of 0 takes the backward branch. The 64-bit sum is then clamped to the int32_t range.
    const int64_t last = speed > 0 ? int64_t{start} + count - 1 : int64_t{start} - count + 1;
    return last > INT32_MAX ? INT32_MAX : static_cast<int32_t>(std::max<int64_t>(last, INT32_MIN));
}

int32_t DecodeSession::DecodeStart(int32_t start, int32_t count, const int32_t* speed, int32_t userValue,
                                   int32_t flags) {
    std::lock_guard api(api_mu_);
    if (state_ == kStateIdle) return kDecWrongState;
    if (software_) return 0;
    if (!graph_) return kDecNoGraph;
    // Refused before anything changes, since Speed divides by this value.
    if (speed && speed[1] == 0) return kDecBadArgument;
    graph_->Build();
    {
        std::lock_guard res(resource_mu_);
        resource_.userValue = userValue;
    }
    // Set before the graph starts, because the end can be reported before Start returns.
    user_value_ = userValue;
    const int32_t thousandths = speed ? Speed(speed) : graph_->GetSpeed();
    const int32_t last = LastFrame(start, count, thousandths);
    // The state must already be decoding when the graph starts. A short range may end on the
    // graph's thread before Start returns, and OnGraphEvent ignores an end reported in another
    // state.
    state_ = kStateDecoding;
    if (graph_->Start(start, last, thousandths, flags) < 0) {
        state_ = kStateReady;
        return kDecRefused;
    }
    return 0;
}

// Mask bits 1, 2, 4 and 8 select speed, audio stream, output channel and subpicture display: mask
// 5 changes speed and output channel. A selected value with a null pointer is left as it is. Still
// audio mode and still time can't be changed here.
int32_t DecodeSession::DecodeControl(int32_t mask, const int32_t* speed, const int32_t* s2, const int32_t* s3,
                                     const int32_t* s4, int32_t flags) {
    std::lock_guard api(api_mu_);
    // The range is reset before the arguments are checked, so it happens even if the call is then
    // refused for a zero denominator.
    if ((flags & 0x10) && state_ != kStateIdle && graph_) graph_->ResetRange();
    int32_t thousandths = 0;
    StreamValues v;
    if (mask & 1) {
        if (speed && speed[1] == 0) return kDecBadArgument;
        if (speed) {
            thousandths = Speed(speed);
            v.speed = &thousandths;
        }
    }
    if (mask & 2) v.s2 = s2;
    if (mask & 4) v.s3 = s3;
    if (mask & 8) v.s4 = s4;
    return SetStreamsLocked(v);
}

int32_t DecodeSession::DecodeStop() {
    std::lock_guard api(api_mu_);
    if (state_ == kStateIdle) return kDecWrongState;
    if (software_) return 0;
    if (!graph_) return kDecNoGraph;
    // A graph that isn't built has nothing to stop. The state isn't changed here; it goes from
    // decoding to ready when the graph reports the end.
    if (graph_->IsBuilt() && graph_->Stop() < 0) return kDecRefused;
    return 0;
}

// Returns the frame itself on success, not 0, except in a session without a graph.
int32_t DecodeSession::DecodeSeek(int32_t frame, int32_t flags) {
    std::lock_guard api(api_mu_);
    if (state_ == kStateIdle) return kDecWrongState;
    if (software_) return 0;
    if (!graph_) return kDecNoGraph;
    graph_->Build();
    const bool no_wait = (flags & 0x100) != 0;
    if (graph_->Seek(frame, no_wait, flags) < 0) return kDecRefused;
    // Leaving the decoding state also means that an end reported after this point no longer
    // reaches the engine.
    state_ = no_wait ? kStateSeekedNoWait : kStateReady;
    return frame;
}

// --- the graph's reports -------------------------------------------------------

void DecodeSession::OnGraphEvent(const DecGraphEvent& e) {
    switch (e.kind) {
    case DecGraphEvent::kEnded: {
        // Only the report that ends the decoding calls the engine, and the
        // state is ready again before the engine hears of the end.
        int32_t expected = kStateDecoding;
        if (!state_.compare_exchange_strong(expected, kStateReady)) return;
        ::vr::OnDecStopCallbackFn* stop = stop_callback_.load();
        const ::vr::PortInfo p = port();
        // No lock is held during the call, so the engine can call back into the session from it.
        if (stop) stop(&p, e.frame, e.cause == 0 ? kStopCauseOfEnd : e.cause, user_value_.load());
        return;
    }
    case DecGraphEvent::kPictureFormat: {
        PictureFormatNotifyFn* fn;
        {
            std::lock_guard lk(notify_mu_);
            // The function pointer is copied under the lock and called after it, so the callee may
            // itself replace the notify record.
            fn = notify_.pictureFormat;
        }
        // The first value goes in the low half, the second in the high half: 4:3 becomes
        // 0x00030004, and 720 x 480 becomes 0x01E002D0.
        const uint32_t aspect = (uint32_t(e.aspectX) & 0xFFFF) | (uint32_t(e.aspectY) & 0xFFFF) << 16;
        const uint32_t size = (uint32_t(e.width) & 0xFFFF) | (uint32_t(e.height) & 0xFFFF) << 16;
        if (fn) fn(aspect, size);
        return;
    }
    case DecGraphEvent::kPosition: {
        PositionNotifyFn* fn;
        {
            std::lock_guard lk(notify_mu_);
            fn = notify_.position;
        }
        if (fn) fn(e.frame);
        return;
    }
    default: return;
    }
}

// --- single frames -------------------------------------------------------------

int32_t DecodeSession::StillRead(bool still, int32_t vob, int32_t address, int32_t count, uint8_t* buffer) {
    std::shared_ptr<DecGraph> active = table_.ActiveGraph();
    // Let a playing graph have its reads first: wait while its allocator
    // has free buffers, for a bounded number of rounds.
    for (int round = 0; active && round < kProbeRounds && active->IsPlaying() && active->ProbeFreeBuffer(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const ::vr::PiStreamIoBlock& b = resource_.streamIo;
    // All four are checked before the first is used, so an object that gets opened can also be
    // closed.
    if (!b.fsio.OpenObject || !b.fsio.SeekObject || !b.fsio.ReadObject || !b.fsio.CloseObject)
        return ::vr::kErrNotOffered;
    int32_t error = 0;
    {
        // The lock belongs to the module table, so single-frame reads of the sessions sharing it
        // don't interleave on the disc.
        std::lock_guard read_lock(table_.DiscReadLock());
        void* object = b.fsio.OpenObject(b.fsDisc, still ? 3 : 2, static_cast<uint32_t>(vob), 1, resource_.fsSession,
                                         &error, 0);
        if (error == 0 && !object) error = kDecRefused;
        if (error == 0) {
            error = b.fsio.SeekObject(object, address, 1, 0);
            if (error == 0) {
                const int32_t got = b.fsio.ReadObject(object, buffer, count, 0, &error, 0);
                // A short read counts as a failure even without an error code, since the decoder
                // is given the whole buffer.
                if (error == 0 && got != count) error = kDecRefused;
            }
        }
        if (object) b.fsio.CloseObject(object, 0, 0);
    }
    // Leaves a playing graph 100 ms after this read before the next single frame can follow.
    if (active && active->IsPlaying()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return error;
}

// Finds the frame, reads its packs and decodes them without the graph. Bits 16 to 23 of format
// choose the output. For kFrameBitmap, *out receives a bitmap the caller then owns. For
// kFramePixels, out itself is the pixel buffer and needs width x height x 4 bytes, 1382400 for 720
// x 480.
int32_t DecodeSession::DecodeOneFrame(int32_t frame, int32_t flags, int32_t width, int32_t height, uint32_t format,
                                      void** out) {
    const uint32_t kind = (format >> 16) & 0xFF;
    if (kind != kFramePixels && kind != kFrameBitmap) return kDecBadArgument;
    if (!out) return kDecBadArgument;

    // The resource lock keeps FreeDecodeResources from closing what the
    // read goes through.
    std::unique_lock res(resource_mu_);
    NavPosition pos;
    // With this flag the frame number refers to the program of the active graph, which may belong
    // to another module; without it, to this session's own navigation.
    if (flags & kFrameOfActiveGraph) {
        std::shared_ptr<DecGraph> active = table_.ActiveGraph();
        if (!active || active->LocateFrame(frame, &pos) < 0) return kDecRefused;
    } else {
        if (!vob_info_ || !program_) return kDecRefused;
        NavModel model;
        if (model.SetSources(vob_info_, program_, still_time_, still_audio_mode_) != com::S_OK ||
            model.Locate(&pos, frame) != com::S_OK)
            return kDecRefused;
        // The first two frames of a unit can be B pictures that refer to the unit before, so that
        // unit is read as well. With 15 frames and 200 packs before and 180 packs here, offset 1
        // becomes 16 and the read covers 380 packs from the earlier address.
        if (!pos.isStill && pos.offsetInUnit < 2 && pos.unitNumber > 0) {
            NavPosition prev = pos;
            // The units are joined only if the earlier one is the direct neighbour in the same
            // VOB, because both are fetched with one continuous read.
            if (model.PrevVobuInVob(&prev) == com::S_OK && prev.vobNumber == pos.vobNumber &&
                prev.unitNumber == pos.unitNumber - 1) {
                const int32_t offset = pos.offsetInUnit + prev.unitFrames;
                const int32_t size = prev.unitSize + pos.unitSize;
                pos = prev;
                pos.offsetInUnit = offset;
                pos.unitSize = size;
            }
        }
    }
    if (!resource_.fsSession) return kDecRefused;

    // A still, or the very first frame of a VOB, needs nothing but the first picture, so only that
    // picture's packs are read.
    const bool first_picture = pos.isStill || (pos.unitNumber == 0 && pos.offsetInUnit == 0);
    const int32_t count = first_picture ? pos.firstPictureSize : pos.unitSize;
    if (count <= 0) return kDecRefused;
    std::vector<uint8_t> packs;
    // A size too large to allocate becomes an ordinary refusal and no exception leaves the call.
    try {
        packs.resize(static_cast<size_t>(count) * vr::kPackSize);
    } catch (const std::bad_alloc&) {
        return kDecRefused;
    }
    if (StillRead(pos.isStill != 0, pos.vobNumber, pos.unitAddress, count, packs.data()) != 0) return kDecRefused;
    // The packs are in memory now, so other calls needn't wait for the decoding.
    res.unlock();

    BitmapPtr bitmap = first_picture
                           ? still::DecodeStillBitmap(packs.data(), packs.size(), width, height, kFrameMode, nullptr)
                           : still::DecodeFrameBitmap(packs.data(), packs.size(), pos.offsetInUnit, width, height,
                                                      kFrameMode);
    if (!bitmap) return kDecRefused;
    if (kind == kFrameBitmap) {
        *out = bitmap.release();
        return 0;
    }
    // The copy below runs over the requested width and height, so a bitmap of another size would
    // be read out of bounds.
    if (bitmap->Width() != width || bitmap->Height() != height) return kDecOverlayFailed;
    auto* dst = reinterpret_cast<uint8_t*>(out);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < width; ++x, dst += 4) {
            // Each pixel's three bytes are reversed and an opaque alpha added: 10, 20, 30 becomes
            // 30, 20, 10, 255.
            dst[0] = row[3 * x + 2];
            dst[1] = row[3 * x + 1];
            dst[2] = row[3 * x];
            dst[3] = 255;
        }
    }
    return 0;
}

// Uses no session state and takes no lock. The bitmap in *out belongs to the caller. Empty input
// and a failed decode both return 0 with *out null, so the caller has to look at the pointer.
int32_t DecodeSession::DecodeStillBuffer(const void* in, void* out) {
    if (!in || !out) return kDecBadArgument;
    StillBufferRequest r;
    std::memcpy(&r, in, sizeof r);
    auto** slot = static_cast<Bitmap**>(out);
    *slot = nullptr;
    if (!r.packs || r.size <= 0) return 0;
    *slot = still::DecodeStillBitmap(r.packs, static_cast<size_t>(r.size), r.width, r.height, kFrameMode, nullptr)
                .release();
    return 0;
}

// --- extra commands --------------------------------------------------------------

int32_t DecodeSession::PlayFileRange(const int32_t* record) {
    if (!graph_) return E_FAIL;
    if (state_ == kStateIdle) return kDecWrongState;
    graph_->Build();
    const int32_t start = record[3], count = record[4];
    const int32_t speed = record[5] != 0 ? record[5] : graph_->GetSpeed();
    const int32_t last = LastFrame(start, count, speed);
    // Set ahead of the start for the same reason as in DecodeStart, and taken back on a refusal.
    state_ = kStateDecoding;
    if (graph_->PlayFileRange(start, last, speed) < 0) {
        state_ = kStateReady;
        return kDecRefused;
    }
    return 0;
}

int32_t DecodeSession::SeekFile(const int32_t* record) {
    if (state_ == kStateIdle) return kDecWrongState;
    if (software_) return 0;
    if (!graph_) return kDecNoGraph;
    // Element 3 of the record is the frame, which is also the return value on success. Unlike
    // DecodeSeek, this doesn't build the graph first.
    if (graph_->SeekFrame(record[3]) < 0) return kDecRefused;
    state_ = kStateReady;
    return record[3];
}

int32_t DecodeSession::ExtraCommand(int32_t code, void* in, void* out) {
    // Handled before the lock, so decoding a still from memory doesn't wait for other calls on the
    // session.
    if (code == kCmdDecodeStillBuffer) return DecodeStillBuffer(in, out);
    std::lock_guard api(api_mu_);
    // Commands that act on the graph without one being guarded.
    auto guarded = [&]() -> int32_t {
        if (state_ == kStateIdle) return kDecWrongState;
        if (software_) return 0;
        if (!graph_) return kDecNoGraph;
        return 1;
    };
    auto with_graph = [&]() -> int32_t {
        if (software_) return 0;
        if (!graph_) return kDecNoGraph;
        return 1;
    };
    switch (code) {
    case kCmdVideoWindowMode:
        if (!graph_) return kDecOverlayFailed;
        // Here in carries the mode number itself, not a pointer to it; the hold and registry
        // commands pass a number the same way.
        return graph_->SetFullScreen(static_cast<int32_t>(reinterpret_cast<intptr_t>(in)), out) == 0 ? 0 : -1;
    case kCmdHoldGraph: {
        if (!graph_) return E_FAIL;
        const auto hold = static_cast<int32_t>(reinterpret_cast<intptr_t>(in));
        // Only hold value 1 builds the graph and is refused while decoding; other values go
        // straight to the graph.
        if (hold == 1) {
            graph_->Build();
            if (state_ == kStateDecoding) return kDecWrongState;
        }
        graph_->SetLiveMode(hold);
        return 0;
    }
    case kCmdGetEncoderNotify:
        if (!graph_) return E_FAIL;
        return graph_->GetLiveSink(in);
    case kCmdSetVideoWindow:
        if (!graph_) return E_FAIL;
        return graph_->ControlOverlay(in);
    case kCmdGetPictureSize:
        if (!graph_) return E_FAIL;
        if (!in) return kDecBadArgument;
        return graph_->QueryVideoInfo(static_cast<int32_t*>(in));
    case kCmdSetNotify: {
        if (!in) return kDecBadArgument;
        std::lock_guard lk(notify_mu_);
        // Copies the whole record, so a function left null in it switches that notification off.
        std::memcpy(&notify_, in, sizeof notify_);
        return 0;
    }
    case kCmdSetRegistryPath:
        settings_root_ = RootOf(reinterpret_cast<uintptr_t>(in));
        settings_path_ = out ? static_cast<const char*>(out) : "";
        return 0;
    case kCmdPlayFile:
        if (graph_ && in) {
            graph_->Build();
            graph_->PlayFile(static_cast<const char*>(in));
        }
        return 0;
    case kCmdPlayFileRange:
        if (!in) return kDecBadArgument;
        return PlayFileRange(static_cast<const int32_t*>(in));
    case kCmdSeekFile:
        if (!in) return kDecBadArgument;
        return SeekFile(static_cast<const int32_t*>(in));
    case kCmdGetCurrentImage: {
        const int32_t g = guarded();
        return g != 1 ? g : graph_->CaptureStill(in);
    }
    case kCmdAudioVolume: {
        const int32_t g = with_graph();
        if (g != 1) return g;
        graph_->AdjustVolume(static_cast<int32_t*>(in), static_cast<int32_t*>(out));
        return 0;
    }
    case kCmdGraphControl: {
        const int32_t g = with_graph();
        if (g != 1) return g;
        // A non-null in tears the graph down and a null one builds it; the pointer is not read.
        return in ? graph_->Teardown() : graph_->Build();
    }
    case kCmdColorKey: {
        const int32_t g = with_graph();
        return g != 1 ? g : graph_->ColorKey(in, out);
    }
    case kCmdColorControls: {
        const int32_t g = with_graph();
        return g != 1 ? g : graph_->ColorControls(in, out);
    }
    default: return kDecNotSupported;
    }
}

// --- overlay -----------------------------------------------------------------------

int32_t DecodeSession::CanOverlayWindow(::vr::PiOverlayCaps* caps) {
    // The size must match exactly here, whereas AllocDecodeResources also takes a larger callback
    // table.
    if (!caps || caps->tag != ::vr::kOverlayCapsTag || caps->size != sizeof(::vr::PiOverlayCaps))
        return kDecBadArgument;
    caps->mode = 2;
    caps->values[0] = 1;
    caps->values[1] = 1;
    caps->values[2] = 0;
    return 0;
}

// Runs op on the graph with the API lock held, so op must not call back into the session. Only a
// result of exactly 0 is success; positive HRESULTs are turned into kDecOverlayFailed too.
template <class F>
int32_t DecodeSession::Overlay(F op) {
    std::lock_guard api(api_mu_);
    if (!graph_) return kDecOverlayFailed;
    return op(*graph_) == 0 ? 0 : kDecOverlayFailed;
}

int32_t DecodeSession::CreateOverlayWindow(::vr::PiWindow owner, int32_t* error, int32_t x, int32_t y, int32_t width,
                                           int32_t height) {
    const int32_t r = Overlay([&](DecGraph& g) {
        // This is the one overlay call that builds the graph; the others work on it as it is.
        g.Build();
        return g.SetOverlayOwner(owner, x, y, width, height);
    });
    if (r == 0 && error) *error = 0;
    return r;
}

int32_t DecodeSession::DestroyOverlayWindow() {
    // An owner of 0 detaches the window; the graph itself stays with the session.
    return Overlay([](DecGraph& g) { return g.SetOverlayOwner(0, 0, 0, 0, 0); });
}

int32_t DecodeSession::StartOverlayWindow(int32_t show) {
    return Overlay([&](DecGraph& g) { return g.ShowOverlay(show != 0); });
}

int32_t DecodeSession::SetOverlayWindowPos(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) {
    return Overlay([&](DecGraph& g) { return g.SetOverlayPosition(x, y, width, height, flags); });
}

}  // namespace kiso::playback
