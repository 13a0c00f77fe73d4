// The playback graph's live sink. In live view the recording's producer
// pushes its packs straight in; the picture starts at the next VOBU start
// and a stop resynchronises on the third one after it. In chase play the
// producer reports each VOBU it has written and the worker plays the VOB
// still being written from the disc by that growing index.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/decoder/unit_walk.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/formats.h"
#include "platform/media/graph_plumbing.h"

namespace kiso::playback {

using namespace com;
using media::IMediaSample;
using media::REFERENCE_TIME;

namespace {

constexpr int32_t kLiveControlAspect = 0x1001;
constexpr int32_t kLiveControlBlank = 0x1002;
constexpr int32_t kLivePack = static_cast<int32_t>(kPackSize);
constexpr int32_t kLiveControlSize = 12;  // {0, code, value}
constexpr REFERENCE_TIME kLiveWindowEnd = 0x7FFFFFFFFF676970;

// Puts a little-endian word together byte by byte, so p needs no alignment: 01 10 00 00 gives
// 0x1001. The top byte is widened first, since shifting it as an int could run into the sign bit.
uint32_t LiveWord(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The resolution code of a live picture width.
int32_t LiveResolution(uint32_t width, uint32_t height) {
    // Only 352 needs the height: 352 x 480 gives 2 and 352 x 576 gives 3. A width not listed gives
    // 0.
    switch (width) {
        case 704: return 1;
        case 544: return 4;
        case 480: return 5;
        case 352: return height == 480 ? 2 : 3;
        default: return 0;
    }
}

}  // namespace

// Without a format, LiveStart gets null and leaves the shown resolution and aspect as they are.
// The lock is the one LiveDeliver holds, so a restart cannot fall in the middle of a sample.
void CDecGraph::LiveSink::Format(const uint32_t* position, const kiso::vr::EncFormatInfo* format) {
    std::lock_guard ll(graph_.live_mu_);
    if (!format) {
        graph_.LiveStart(position, nullptr);
        return;
    }
    const uint32_t values[3] = {format->width, format->height, format->aspectX};
    graph_.LiveStart(position, values);
}

// Hands out the address of a member, so the pointer is good only as long as this graph lives.
HRESULT CDecGraph::GetLiveSink(void* where) {
    if (!where) return E_POINTER;
    *static_cast<kiso::vr::IEncoderStreamNotify**>(where) = &live_sink_;
    return S_OK;
}

// state_mu_ is released again before live_mu_ is taken, so the two are not held together here.
// live_flag_ has to be set before LiveStart, which otherwise returns before it prepares the graph.
HRESULT CDecGraph::SetLiveMode(int32_t on) {
    if (on) {
        std::lock_guard sl(state_mu_);
        file_source_.store(false);
    }
    std::lock_guard ll(live_mu_);
    if (!on) return EndLive();
    live_flag_.store(true);
    LiveStart(nullptr, nullptr);
    live_accept_.store(true);
    return S_OK;
}

// Runs with live_mu_ held by SetLiveMode. The flag falls even when no graph is built; only a built
// graph gets the command, and then the call waits until it is done.
HRESULT CDecGraph::EndLive() {
    live_flag_.store(false);
    if (!built_.load()) return S_OK;
    if (!PostCommand({kCmdEndLive, 0, 0, 0, 0, 0})) return E_FAIL;
    return WaitCommandDone() ? S_OK : E_FAIL;
}

// Arms a new start: the next picture time and the next video pack count as the first again, and
// delivery waits for a VOBU start. These marks are reset even outside live mode, because
// LiveDeliver takes the first picture time there too. Callers hold live_mu_.
HRESULT CDecGraph::LiveStart(const uint32_t* position, const uint32_t* format) {
    live_first_pts_pending_ = true;
    live_first_video_ = true;
    live_started_.store(false);
    if (!live_flag_.load()) return S_OK;
    if (built_.load() && video_path_.load()) {
        RunGraph();
        FlushSourceOnce();
        control_->HoldStill();
    }
    // The three values are width, height and horizontal aspect, and an aspect other than 16 counts
    // as 4:3. For example, {704, 480, 16} gives resolution 1 and aspect 1, reported as 16:9. An
    // unchanged pair sends no event.
    if (format) {
        const int32_t resolution = LiveResolution(format[0], format[1]);
        const int32_t aspect = format[2] == 16 ? 1 : 0;
        if (resolution != shown_resolution_.load() || aspect != shown_aspect_.load()) {
            shown_resolution_.store(resolution);
            shown_aspect_.store(aspect);
            stream_resolution_.store(resolution);
            stream_aspect_.store(aspect);
            DecGraphEvent e;
            e.kind = DecGraphEvent::kPictureFormat;
            e.aspectX = aspect ? 16 : 4;
            e.aspectY = aspect ? 9 : 3;
            vr::ProcessVideoTiming().PictureSize(resolution, &e.width, &e.height);
            Report(e);
        }
    }
    if (control_) {
        ApplySpeed(1000);
        control_->SetRate(rate_.load());
        control_->SetFreeRunning(1);
        control_->SetSpeed(1000);
        control_->SetPlayWindow(0, kLiveWindowEnd);
        // The position comes as two halves, low word first: {5, 1} gives 0x100000005. The high
        // half is widened before the shift, which would otherwise exceed its 32 bits. Without a
        // position, 0 is used.
        const REFERENCE_TIME at =
            position ? static_cast<REFERENCE_TIME>(position[0] | static_cast<uint64_t>(position[1]) << 32) : 0;
        control_->SetPosition(&at, &at, 1);
        play_.discontinuity = true;
        control_->EnableRouting(1);
    }
    return S_OK;
}

// Tells samples apart by length alone: exactly one pack goes straight on, anything shorter is a
// control message, and anything longer is split into packs. live_mu_ is held to the end, so
// SetLiveMode and Format wait until the whole sample is through.
HRESULT CDecGraph::LiveDeliver(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    std::lock_guard ll(live_mu_);
    uint8_t* data = nullptr;
    if (Failed(sample->GetPointer(&data)) || !data) return E_POINTER;
    // The reported length is limited to the buffer's size, because the pack loops and the copy
    // below rely on it to stay inside the buffer.
    const int32_t length = std::clamp(sample->GetActualDataLength(), 0, sample->GetSize());
    if (!live_flag_.load() || !built_.load() || !video_path_.load()) {
        // Not shown: only the first picture time is taken.
        for (int32_t at = 0; live_first_pts_pending_ && at + kLivePack <= length; at += kLivePack) {
            PackParser parser;
            parser.AttachPack(data + at, kLivePack);
            if (parser.IsPack() && parser.IsVideo() && parser.HasPts()) {
                // Picture times count at 90 kHz and are kept in units of 100 ns: 90000 becomes
                // 10000000, one second. Multiplying before dividing keeps the precision.
                first_live_pts_ = parser.Pts() * 1000 / 9;
                live_first_pts_pending_ = false;
            }
        }
        return S_OK;
    }
    play_.flushed_once = false;
    if (length == kLivePack) return DeliverLivePack(sample);
    if (length < kLivePack) {
        if (length < kLiveControlSize) return S_OK;  // too short for a message
        // Bytes 4 to 7 hold the code and bytes 8 to 11 the value; the first word is not looked at.
        // A code that is neither of the two constants holds the picture still.
        const int32_t code = static_cast<int32_t>(LiveWord(data + 4));
        const uint32_t value = LiveWord(data + 8);
        if (code == kLiveControlAspect) return ShowAspect(value != 0);
        if (code == kLiveControlBlank) {
            FlushSourceOnce();
            return PlayBlankPicture();
        }
        return control_->HoldStill();
    }
    // Several packs: copied into the graph's buffers, a buffer at a time;
    // a partial last pack is dropped.
    HRESULT result = S_OK;
    // Rounds down to whole packs: a sample of two and a half packs gives two.
    const int32_t whole = length / kLivePack * kLivePack;
    for (int32_t at = 0; at < whole;) {
        ComPtr<IMediaSample> buffer;
        // Waiting for a free buffer would keep live_mu_ locked and block the producer. When none
        // is free, the rest of the sample is given up, and clearing live_started_ makes delivery
        // resume at a VOBU start instead of in the middle of one.
        if (Failed(allocator_->GetBuffer(buffer.put(), nullptr, nullptr, media::AM_GBF_NOWAIT)) || !buffer) {
            live_started_.store(false);
            control_->HoldStill();
            return E_FAIL;
        }
        uint8_t* copy = nullptr;
        buffer->GetPointer(&copy);
        // The buffer's size is rounded down to whole packs as well, so no pack is spread over two
        // buffers. A buffer smaller than one pack gives 0, which must end the call, as the loop
        // would not advance.
        const int32_t piece = std::min(whole - at, buffer->GetSize() / kLivePack * kLivePack);
        if (!copy || piece <= 0) return E_FAIL;
        std::memcpy(copy, data + at, static_cast<size_t>(piece));
        buffer->SetActualDataLength(piece);
        for (int32_t off = 0; off < piece; off += kLivePack) {
            ComPtr<IMediaSample> pack;
            // Each pack travels as a sample of its own, cut from the filled buffer. If one cannot
            // be made, the remaining packs of this buffer are skipped and the loop goes on with
            // the next buffer.
            if (Failed(pack_allocator_->GetSubSample(pack.put(), buffer.get(), off, kLivePack)) || !pack) {
                FlushSourceOnce();
                break;
            }
            result = DeliverLivePack(pack.get());
        }
        at += piece;
    }
    return result;
}

// Called with live_mu_ held. Returns 1, a success code, for a pack dropped while waiting for a
// start; a pack that passes gives the result of QueuePack.
HRESULT CDecGraph::DeliverLivePack(IMediaSample* pack) {
    uint8_t* data = nullptr;
    if (Failed(pack->GetPointer(&data)) || !data) return E_POINTER;
    PackParser parser;
    parser.AttachPack(data, kLivePack);
    if (live_first_pts_pending_ && parser.IsVideo() && parser.HasPts()) {
        first_live_pts_ = parser.Pts() * 1000 / 9;
        live_first_pts_pending_ = false;
    }
    if (live_first_video_ && parser.IsVideo()) {
        MakeVideoMediaType(pack, shown_resolution_.load(), shown_aspect_.load() == 1);
        live_first_video_ = false;
    }
    // Until started, packs are dropped unless they carry navigation data, which marks a VOBU
    // start. Each such start uses up one pending skip: with resync_count_ at 2, the first two are
    // dropped and the third one plays.
    if (!live_started_.load()) {
        size_t nav = 0;
        const bool vobu_start = parser.IsPack() && parser.NavigationData(&nav) != nullptr;
        if (!live_accept_.load() || !vobu_start) return 1;
        if (resync_count_.load() > 0) {
            resync_count_.fetch_sub(1);
            return 1;
        }
        // What is still queued has to go before this pack, which then becomes the first of the new
        // run.
        control_->Flush();
        control_->SetPosition(nullptr, nullptr, 1);
        live_started_.store(true);
    } else if (!live_accept_.load()) {
        // Resynchronise has closed the gate. Clearing the flag here is the answer its first loop
        // waits for.
        live_started_.store(false);
        return 1;
    }
    return control_->QueuePack(pack, 0);
}

// Changes the picture's shape without a new picture: a sample with no data carries the altered
// media type to the mixer's input pin. It fails when the mixer, its pin or its allocator cannot be
// had.
HRESULT CDecGraph::ShowAspect(bool wide) {
    ComPtr<media::IPin> input =
        overlay_mixer_ ? media::FindPinByName(overlay_mixer_.get(), "Input0", media::PinDirection::Input) : nullptr;
    ComPtr<media::IMemInputPin> mem = input ? input.As<media::IMemInputPin>() : nullptr;
    media::MediaType type;
    ComPtr<media::IMemAllocator> allocator;
    if (!mem || Failed(input->ConnectionMediaType(&type)) || Failed(mem->GetAllocator(allocator.put())) || !allocator)
        return E_FAIL;
    ComPtr<IMediaSample> sample;
    if (Failed(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0)) || !sample) return E_FAIL;
    if (media::VIDEOINFOHEADER2 info; type.formattype == media::FORMAT_VideoInfo2 && media::Read(type.format, &info)) {
        const uint32_t x = wide ? 16 : 4, y = wide ? 9 : 3;
        if (info.dwPictAspectRatioX != x || info.dwPictAspectRatioY != y) {
            info.dwPictAspectRatioX = x;
            info.dwPictAspectRatioY = y;
            type.format = media::ToBytes(info);
        }
    }
    sample->SetMediaType(&type);
    sample->SetActualDataLength(0);
    const int32_t aspect = wide ? 1 : 0;
    // The exchange stores and compares in one step. If the aspect is already shown, neither the
    // event nor the sample goes out.
    if (shown_aspect_.exchange(aspect) == aspect) return S_OK;
    stream_aspect_.store(aspect);
    DecGraphEvent e;
    e.kind = DecGraphEvent::kPictureFormat;
    e.aspectX = wide ? 16 : 4;
    e.aspectY = wide ? 9 : 3;
    vr::ProcessVideoTiming().PictureSize(std::max(shown_resolution_.load(), 0), &e.width, &e.height);
    Report(e);
    return mem->Receive(sample.get());
}

// Works against the delivering thread through atomics and does not take live_mu_, which that
// thread needs in order to change live_started_. Both waits are bounded, about 200 ms for the stop
// and 4 s for the new start, so a silent producer cannot hang the caller.
void CDecGraph::Resynchronise() {
    live_accept_.store(false);
    control_->Flush();
    Fade(true);
    for (int i = 0; i < 200 && live_started_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control_->SetPosition(nullptr, nullptr, 1);
    // The skips have to be in place before the gate opens, or the first VOBU start could pass
    // uncounted.
    resync_count_.store(kLiveResyncSkips);
    live_accept_.store(true);
    for (int i = 0; i < 200 && !live_started_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Fade(false);
}

// ---- the chase index ----

HRESULT CDecGraph::LiveSetInfo(const void* info) {
    if (!info) return E_POINTER;
    std::lock_guard il(index_mu_);
    std::memcpy(live_info_, info, sizeof live_info_);
    if (control_) {
        const REFERENCE_TIME zero = 0;
        control_->SetPosition(&zero, &zero, 0);
    }
    live_index_entries_.clear();
    // Clearing keeps the capacity, so a later index reuses the room of an earlier one.
    if (live_index_entries_.capacity() < kLiveIndexInitial) live_index_entries_.reserve(kLiveIndexInitial);
    live_total_fields_ = 0;
    live_index_.store(true);
    clock_running_.store(true);
    return S_OK;
}

HRESULT CDecGraph::LiveAddVobu(const kiso::vr::EncVobuInfo* entry) {
    if (!entry) return E_POINTER;
    std::lock_guard il(index_mu_);
    if (live_index_entries_.size() == live_index_entries_.capacity())
        live_index_entries_.reserve(live_index_entries_.capacity() + kLiveIndexGrowth);
    live_index_entries_.push_back(*entry);
    live_total_fields_ += entry->fields;
    // Once LocateLive has taken its copy, new entries go to both lists, which lets StepLive move
    // on into VOBUs written since.
    if (live_copy_also_) {
        if (live_copy_.size() == live_copy_.capacity()) live_copy_.reserve(live_copy_.capacity() + kLiveIndexGrowth);
        live_copy_.push_back(*entry);
    }
    return S_OK;
}

// The copy only stops growing; its entries stay, so StepLive can still walk them.
HRESULT CDecGraph::LiveEndIndex() {
    std::lock_guard il(index_mu_);
    live_copy_also_ = false;
    live_index_.store(false);
    return S_OK;
}

size_t CDecGraph::LiveIndexCount() {
    std::lock_guard il(index_mu_);
    return live_index_entries_.size();
}

// The caller holds index_mu_ and passes a valid entry of live_copy_. Two fields make a frame and
// an odd one counts as a whole: 31 fields give 16 frames. The address is the sum of the packs
// before the unit.
void CDecGraph::FillLiveCursor(NavPosition* p, size_t entry, int64_t frames_before, int64_t address, int32_t offset) {
    const kiso::vr::EncVobuInfo& e = live_copy_[entry];
    const int64_t start = static_cast<int32_t>(LiveWord(live_info_ + 32));  // sign-extended
    FillIndexedCursor(p, {entry, frames_before, (e.fields + 1) / 2, e.packs, e.firstRefSize, start,
                          LiveIndexFramesLocked(), offset});
    p->vobNumber = static_cast<int32_t>(LiveWord(live_info_ + 4));
    const uint8_t bytes[5] = {live_info_[16], live_info_[17], live_info_[18], live_info_[19], live_info_[22]};
    std::memcpy(p->streamBytes, bytes, sizeof bytes);
    p->unitAddress = static_cast<int32_t>(address);
}

// Plays from a copy, because LiveSetInfo clears the live list when the next index begins.
HRESULT CDecGraph::LocateLive(int32_t frame) {
    std::lock_guard il(index_mu_);
    live_copy_ = live_index_entries_;
    live_copy_.reserve(live_copy_.size() + kLiveIndexGrowth);
    live_copy_also_ = true;
    size_t unit = 0;
    int64_t before = 0, address = 0;
    if (!FindUnitOfFrame(
            live_copy_.size(), frame, [&](size_t i) { return (live_copy_[i].fields + 1) / 2; },
            [&](size_t i) { return int64_t{live_copy_[i].packs}; }, &unit, &before, &address))
        return E_FAIL;
    // The offset is the distance into the unit: frame 20 with 15 frames before the unit gives 5.
    // It is kept from going below 0.
    FillLiveCursor(&cursor_, unit, before, address, static_cast<int32_t>(std::max<int64_t>(frame - before, 0)));
    return S_OK;
}

// Moves one unit by adjusting the cursor's own sums instead of adding up the index again. From
// frame 30, a unit of 31 fields leads forward to 46; stepping back subtracts the same 16 frames
// and returns to 30.
bool CDecGraph::StepLive(NavPosition* next, bool forward) {
    std::lock_guard il(index_mu_);
    const auto at = static_cast<size_t>(std::max(next->unitNumber, 0));
    if (at >= live_copy_.size()) return false;
    if (forward) {
        // False at the newest entry need not be final: while the index grows, a later call can
        // succeed.
        if (at + 1 >= live_copy_.size()) return false;
        FillLiveCursor(next, at + 1, int64_t{next->programFrame} + (live_copy_[at].fields + 1) / 2,
                       int64_t{next->unitAddress} + live_copy_[at].packs, 0);
    } else {
        if (at == 0) return false;
        FillLiveCursor(next, at - 1, int64_t{next->programFrame} - (live_copy_[at - 1].fields + 1) / 2,
                       int64_t{next->unitAddress} - live_copy_[at - 1].packs, 0);
    }
    return true;
}

}  // namespace kiso::playback
