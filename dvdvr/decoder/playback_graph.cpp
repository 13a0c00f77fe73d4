/*
 * Builds, reshapes and takes down the filter graph that plays the packs. Build makes the filters,
 * joins the source to the decoders and starts the worker and the graph; ShowVideo later adds or
 * removes the part from the video decoder to the screen, and Teardown undoes everything. Where
 * several locks are needed, the state lock comes before the graph lock, and work the worker must
 * finish is awaited without the graph lock. built_ and video_path_ tell which of the two stages
 * stands.
 */
#include "dvdvr/decoder/playback_graph.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "dvdvr/decoder/audio_adjuster.h"
#include "dvdvr/decoder/blank_picture.h"
#include "dvdvr/decoder/module_table.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/allocator.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::playback {

using namespace com;
using media::IBaseFilter;
using media::IMediaSample;
using media::IPin;
using media::PinDirection;
using media::REFERENCE_TIME;

namespace {

// Teardown gives the filters a moment after the stop before taking them
// apart.
constexpr auto kTeardownSettle = std::chrono::milliseconds(100);
// Tries after the first one, so a connection is attempted up to six times.
constexpr int kPathRetries = 5;

}  // namespace

// The family depends on the video decoder alone and later decides how ConnectSubpicture wires the
// sub-pictures.
DecoderFamily FamilyOf(const Guid& video_decoder) {
    if (video_decoder == CLSID_TovelleDvdDecoder || video_decoder == CLSID_TovelleVrDecoder)
        return DecoderFamily::Tovelle;
    if (video_decoder == CLSID_IntervideoVideoDecoder) return DecoderFamily::Intervideo;
    return DecoderFamily::Other;
}

// Uses the caller's allocator and disc lock where given, and its own otherwise. Nothing is thrown
// on failure: a part that could not be made stays null, and Build checks Constructed() before it
// starts.
CDecGraph::CDecGraph(const DecoderClsids& decoders, media::IMemAllocator* allocator, std::mutex* disc_read_lock)
    : decoders_(decoders), family_(FamilyOf(decoders.video)),
      disc_read_lock_(disc_read_lock ? disc_read_lock : &own_read_lock_) {
    if (allocator) {
        allocator_ = ComPtr<media::IMemAllocator>(allocator);
    } else if (auto own = media::MemAllocator::Create()) {
        const media::ALLOCATOR_PROPERTIES want{kBufferCount, kBufferSize, 1, 0};
        // The own allocator is kept only if it took its properties and committed its buffers;
        // otherwise allocator_ stays null and no pack allocator is made.
        media::ALLOCATOR_PROPERTIES got{};
        if (Succeeded(own->SetProperties(&want, &got)) && Succeeded(own->Commit()))
            allocator_ = ComPtr<media::IMemAllocator>(own.get());
    }
    if (allocator_) {
        pack_allocator_ = PackAllocator::Create(allocator_.get(), kPackSampleCount);
        if (pack_allocator_ && Failed(pack_allocator_->Commit())) pack_allocator_.reset();
    }
    drawer_ = DrawerPin::Create();
}

CDecGraph::~CDecGraph() {
    StopFileIndexer();
    {
        std::lock_guard sl(state_mu_);
        std::lock_guard gl(graph_lock());
        // The worker stops before the queue is cleared, so no command is being taken while the
        // rest are thrown away.
        StopWorker();
        commands_.Clear();  // queued commands go unrun
        if (graph()) Teardown();
        if (drawer_) drawer_->SetTarget(nullptr);
        drawer_.reset();
        // The pack allocator was created over allocator_, so it is decommitted and released first.
        if (pack_allocator_) pack_allocator_->Decommit();
        pack_allocator_.reset();
        if (allocator_) allocator_->Decommit();
        allocator_.reset();
    }
    RestoreFastMode();
    ReleaseFilters();
}

void CDecGraph::PauseBetweenTries() {
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms_.load()));
}

// ---- building ----

HRESULT CDecGraph::Build() {
    std::lock_guard gl(graph_lock());
    // A second call is harmless: the standing graph is kept and S_OK returned.
    if (built_.load()) return S_OK;
    if (!Constructed()) return E_OUTOFMEMORY;
    // The old mode must be saved before the new one is written, since the destructor restores it.
    SaveFastMode();
    WriteFastMode();
    HRESULT hr = CreateFilters();
    if (Succeeded(hr)) hr = ConnectStreamPaths();
    if (Failed(hr)) {
        // Clears away whatever was made before the failure. Teardown takes the graph lock again on
        // this thread, so that lock must allow re-entry.
        Teardown();
        return hr;
    }
    ReadDecoderSettings();
    ApplyColorOffsets();
    if (ComPtr<media::IBasicAudio> audio = QueryAs<media::IBasicAudio>(graph())) {
        // A volume chosen before the graph existed is applied now; without one, the graph's own
        // volume becomes the value AdjustVolume reports.
        if (volume_set_.load()) {
            audio->put_Volume(restore_volume_.load());
        } else {
            int32_t volume = 0;
            if (audio->get_Volume(&volume) == S_OK) restore_volume_.store(volume);
        }
    }
    StartWorker();
    hr = RunGraph();
    ApplyAudioOutputChannel();
    built_.store(true, std::memory_order_release);
    return hr;
}

// tries counts the first attempt as well, and there is no pause after the last: three tries mean
// at most two pauses. The result is that of the last attempt.
HRESULT CDecGraph::AddDecoder(const Guid& clsid, const std::string& name, ComPtr<IBaseFilter>* slot, int tries) {
    HRESULT hr = E_FAIL;
    for (int i = 0; i < tries; ++i) {
        hr = AddFilterByClass(clsid, name, slot);
        if (Succeeded(hr)) return hr;
        if (i + 1 < tries) PauseBetweenTries();
    }
    return hr;
}

HRESULT CDecGraph::CreateFilters() {
    HRESULT hr = CreateGraph();
    if (Failed(hr)) return hr;
    if (Failed(hr = AddFilterByClass(CLSID_VRSource, "VRSource", &source_))) return hr;
    control_ = source_.As<IVRSourceControl>();
    if (!control_) return E_NOINTERFACE;
    // Only the video decoder is given repeated tries; the other filters must come up at the first.
    if (Failed(hr = AddDecoder(decoders_.video, "VideoDecoder", &video_decoder_, kDecoderTries))) return hr;
    // Equal class identifiers name one filter that decodes several streams.
    if (decoders_.audio == decoders_.video) audio_decoder_ = video_decoder_;
    else if (Failed(hr = AddFilterByClass(decoders_.audio, "AudioDecoder", &audio_decoder_))) return hr;
    // The video decoder is compared first, so when all three identifiers are equal all three slots
    // hold that one filter.
    if (decoders_.subpicture == decoders_.video) subpicture_decoder_ = video_decoder_;
    else if (decoders_.subpicture == decoders_.audio) subpicture_decoder_ = audio_decoder_;
    else if (Failed(hr = AddFilterByClass(decoders_.subpicture, "SubpicDecoder", &subpicture_decoder_))) return hr;
    if (Failed(hr = AddFilterByClass(media::CLSID_Line21Decoder, "Line21Decoder", &line21_decoder_))) return hr;
    if (Failed(hr = AddFilterByClass(CLSID_AudioAdjuster, "AudioAdjuster", &audio_adjuster_))) return hr;
    if (Failed(hr = AddFilterByClass(media::CLSID_OverlayMixer, "OverlayMixer", &overlay_mixer_))) return hr;
    if (Failed(hr = AddFilterByClass(media::CLSID_VideoRenderer, "VideoRender", &video_renderer_))) return hr;
    return AddFilterByClass(media::CLSID_DSoundRender, "AudioRender", &audio_renderer_);
}

HRESULT CDecGraph::ConnectStreamPaths() {
    using namespace media;
    HRESULT hr = ConnectFilters(source_.get(), video_decoder_.get(), MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO);
    if (Succeeded(hr))
        hr = ConnectFilters(source_.get(), audio_decoder_.get(), MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3);
    if (Succeeded(hr))
        hr = ConnectFilters(source_.get(), subpicture_decoder_.get(), MEDIATYPE_DVD_ENCRYPTED_PACK,
                            MEDIASUBTYPE_DVD_SUBPICTURE);
    // The audio path ends at the adjuster here; BuildVideoPath joins it to the renderer.
    if (Succeeded(hr)) hr = ConnectFilters(audio_decoder_.get(), audio_adjuster_.get(), MEDIATYPE_Audio, GUID_NULL);
    if (Failed(hr)) return hr;
    quality_ = overlay_mixer_.As<IQualProp>();
    built_.store(true, std::memory_order_release);
    return quality_ ? S_OK : E_NOINTERFACE;
}

HRESULT CDecGraph::ConnectWithRetries(const std::function<HRESULT()>& connect) {
    HRESULT hr = connect();
    for (int i = 0; i < kPathRetries && Failed(hr); ++i) {
        PauseBetweenTries();
        hr = connect();
    }
    return hr;
}

HRESULT CDecGraph::BuildVideoPath() {
    using namespace media;
    // A renderer kept from before is only put back into the graph; a missing one is created. The
    // video renderer below is handled alike, and RemoveVideoPath drops that one each time.
    HRESULT hr = audio_renderer_ ? AddFilterOnce(audio_renderer_.get(), "AudioRender")
                                 : AddFilterByClass(CLSID_DSoundRender, "AudioRender", &audio_renderer_);
    if (Succeeded(hr)) hr = ConnectFilters(audio_adjuster_.get(), audio_renderer_.get(), MEDIATYPE_Audio, GUID_NULL);
    if (Succeeded(hr)) hr = AddFilterOnce(video_decoder_.get(), "VideoDecoder");
    if (Succeeded(hr)) hr = AddFilterOnce(line21_decoder_.get(), "Line21Decoder");
    if (Succeeded(hr)) hr = AddFilterOnce(overlay_mixer_.get(), "OverlayMixer");
    if (Succeeded(hr))
        hr = video_renderer_ ? AddFilterOnce(video_renderer_.get(), "VideoRender")
                             : AddFilterByClass(CLSID_VideoRenderer, "VideoRender", &video_renderer_);
    if (Failed(hr)) return hr;

    ComPtr<IPin> out = FindFreePin(video_decoder_.get(), PinDirection::Output, GUID_NULL, GUID_NULL);
    ComPtr<IPin> in = FindFreePin(overlay_mixer_.get(), PinDirection::Input, GUID_NULL, GUID_NULL);
    if (!out || !in) return E_FAIL;
    // The decoder's output is connected to the drawer pin and not to the mixer directly. The
    // drawer is given the mixer's input as its target before the connection is made.
    drawer_->SetTarget(in.get());
    hr = ConnectWithRetries([&] { return graph()->Connect(out.get(), drawer_.get()); });
    if (Failed(hr)) return hr;
    hr = ConnectFilters(overlay_mixer_.get(), video_renderer_.get(), MEDIATYPE_Video, GUID_NULL);
    if (Failed(hr)) return hr;
    if (Failed(hr = ConnectSubpicture())) return hr;

    if (ComPtr<IVideoWindow> window = QueryAs<IVideoWindow>(graph())) {
        window->put_WindowStyleEx(WS_EX_TOOLWINDOW);
        // A renderer without a window state of its own has nothing to hide.
        hr = window->put_WindowState(SW_HIDE);
        if (Failed(hr) && hr != E_NOTIMPL) return hr;
        // Without this the renderer would show its window by itself as soon as the graph runs.
        window->put_AutoShow(0);
    }
    hr = ApplyColorKey();
    ApplyAudioOutputChannel();
    video_path_.store(true, std::memory_order_release);
    return hr;
}

HRESULT CDecGraph::ConnectSubpicture() {
    using namespace media;
    switch (family_) {
        case DecoderFamily::Intervideo: {
            // The pin is looked for by name, up to six times in all, because it may not be there
            // at once. Connecting it then gets its own round of retries.
            ComPtr<IPin> pin = FindPinByName(subpicture_decoder_.get(), "~Subpicture Output", PinDirection::Output);
            for (int i = 0; i < kPathRetries && !pin; ++i) {
                PauseBetweenTries();
                pin = FindPinByName(subpicture_decoder_.get(), "~Subpicture Output", PinDirection::Output);
            }
            if (!pin) return S_OK;  // plays without sub-pictures
            return ConnectWithRetries(
                [&] { return ConnectPinToFilter(pin.get(), overlay_mixer_.get(), GUID_NULL, GUID_NULL); });
        }
        case DecoderFamily::Tovelle: {
            ComPtr<IPin> out = FindFreePin(subpicture_decoder_.get(), PinDirection::Output, GUID_NULL, GUID_NULL);
            ComPtr<IPin> in = FindFreePin(overlay_mixer_.get(), PinDirection::Input, GUID_NULL, GUID_NULL);
            if (!out || !in) return E_FAIL;
            return ConnectPinsThroughGraph(out.get(), in.get());
        }
        // Nothing is connected for other decoders, and S_OK lets the video path go on without
        // sub-pictures.
        case DecoderFamily::Other:
            break;
    }
    return S_OK;
}

HRESULT CDecGraph::ApplyColorKey() {
    ComPtr<IPin> input = media::FindPinByName(overlay_mixer_.get(), "Input0", PinDirection::Input);
    ComPtr<media::IMixerPinConfig> config = input ? input.As<media::IMixerPinConfig>() : nullptr;
    return config ? config->SetColorKey(&color_key_) : E_NOINTERFACE;
}

HRESULT CDecGraph::ShowVideo(bool on) {
    std::lock_guard sl(state_mu_);
    std::unique_lock graph_lock_held(graph_lock());
    if (!built_.load()) return -1;
    if (on) {
        if (video_path_.load()) return S_OK;
        // Filters can only be connected in a stopped graph.
        if (IsGraphRunning()) StopGraph();
        const HRESULT hr = BuildVideoPath();
        if (Failed(hr)) {
            // The half-built path is marked as present because ShowVideo(false) returns at once
            // when the flag is clear and would leave the pieces in the graph. The nested call
            // takes the state lock again, so that lock must allow re-entry too.
            video_path_.store(true);
            graph_lock_held.unlock();
            ShowVideo(false);
            return hr;
        }
        control_->Flush();
        RunGraph();
        PlayBlankPicture();
        video_path_.store(true, std::memory_order_release);
        return hr;
    }
    if (!video_path_.load()) return S_OK;
    // What plays stops, and live view ends, before the path goes; the
    // worker takes the graph lock for both, and the live lock comes before
    // the graph lock, so it is not held here.
    graph_lock_held.unlock();
    {
        std::lock_guard ll(live_mu_);
        video_path_.store(false, std::memory_order_release);
    }
    if (playing_.load()) Stop();
    if (live_flag_.load()) EndLive();
    graph_lock_held.lock();
    FlushSourceOnce();
    RemoveVideoPath();
    return S_OK;
}

void CDecGraph::RemoveVideoPath() {
    using namespace media;
    if (control_) control_->Flush();
    StopGraph();
    // Disconnect releases only the pin it is given, so the drawer and the decoder's output are
    // each disconnected.
    if (drawer_->HasTarget()) graph()->Disconnect(drawer_.get());
    if (ComPtr<IPin> out = FindAnyPin(video_decoder_.get(), PinDirection::Output, MEDIATYPE_Video, GUID_NULL))
        graph()->Disconnect(out.get());
    drawer_->SetTarget(nullptr);
    for (IBaseFilter* f : {audio_adjuster_.get(), video_decoder_.get(), overlay_mixer_.get()})
        if (f) RemoveFilterTree(f);
    video_renderer_.reset();
}

// ---- teardown ----

void CDecGraph::ReleaseFilters() {
    // These two are interfaces of the source and the mixer and hold references of their own; left
    // set, they would keep those filters alive.
    control_.reset();
    quality_.reset();
    for (ComPtr<IBaseFilter>* f : {&source_, &audio_decoder_, &video_decoder_, &subpicture_decoder_, &line21_decoder_,
                                   &overlay_mixer_, &video_renderer_, &audio_renderer_, &audio_adjuster_})
        f->reset();
}

// Does nothing further when no graph exists, so it may be called after a failed Build and again
// from the destructor. The worker stops first, then the graph, and only then are filters removed.
HRESULT CDecGraph::Teardown() {
    std::lock_guard gl(graph_lock());
    StopFileIndexer();
    if (!graph()) return S_OK;
    StopWorker();
    built_.store(false, std::memory_order_release);
    video_path_.store(false, std::memory_order_release);
    StopGraph();
    CloseVobObjects();
    std::this_thread::sleep_for(kTeardownSettle);
    quality_.reset();
    // The window is detached from its owner before the renderer goes.
    if (ComPtr<media::IVideoWindow> window = QueryAs<media::IVideoWindow>(graph())) window->put_Owner(0);
    // With shared decoders the same filter stands in this list more than once, so RemoveFilterTree
    // must bear a repeat.
    for (IBaseFilter* f : {source_.get(), video_decoder_.get(), audio_decoder_.get(), subpicture_decoder_.get(),
                           line21_decoder_.get(), overlay_mixer_.get(), audio_adjuster_.get()})
        if (f) RemoveFilterTree(f);
    if (drawer_) drawer_->SetTarget(nullptr);
    ReleaseFilters();
    ReleaseGraph();
    return S_OK;
}

// ---- the worker ----

void CDecGraph::StartWorker() {
    // StopWorker leaves the queue stopped and the wake event set, so both are put back before the
    // new thread starts.
    commands_.Restart();
    worker_wake_.Reset();
    worker_.Start("playback worker", [this] { WorkerLoop(); });
}

void CDecGraph::StopWorker() {
    // The request comes before the wake-ups; a worker woken earlier could find no reason to leave
    // and wait again. The join is given a time limit.
    worker_.RequestStop();
    worker_wake_.Set();
    command_posted_.Set();
    commands_.Stop();
    worker_.Join(worker_bound_ms_.load());
}

// ---- pictures and media types ----

HRESULT CDecGraph::MakeVideoMediaType(IMediaSample* sample, int32_t resolution, bool wide) {
    if (!sample) return E_POINTER;
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    int32_t width = 0, height = 0;
    HRESULT hr = timing.PictureSize(resolution, &width, &height);
    // An unknown resolution leaves the sample and format_change_ untouched.
    if (Failed(hr)) return hr;
    media::VIDEOINFOHEADER2 info;
    info.AvgTimePerFrame = timing.FrameDuration();
    info.dwPictAspectRatioX = wide ? 16 : 4;
    info.dwPictAspectRatioY = wide ? 9 : 3;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    media::MediaType type;
    type.majortype = media::MEDIATYPE_DVD_ENCRYPTED_PACK;
    type.subtype = media::MEDIASUBTYPE_MPEG2_VIDEO;
    type.formattype = media::FORMAT_VideoInfo2;
    type.sample_size = kPackSize;
    type.format = media::ToBytes(info);
    hr = sample->SetMediaType(&type);
    sample->SetDiscontinuity(true);
    format_change_.store(false);
    return hr;
}

HRESULT CDecGraph::PlayBlankPicture() {
    const std::span<const uint8_t> picture = BlankPicture();
    if (picture.empty() || !control_ || !pack_allocator_) return S_OK;
    control_->SetSpeed(1000);
    control_->SetLatency(10);
    control_->SetPosition(nullptr, nullptr, 1);
    control_->SetRate(1000);
    bool first = true;
    REFERENCE_TIME base = 0;
    PackParser parser;
    // Only whole packs are used; a shorter rest at the end is left out.
    for (size_t offset = 0; offset + kPackSize <= picture.size(); offset += kPackSize) {
        ComPtr<IMediaSample> sample;
        if (Failed(pack_allocator_->GetBuffer(sample.put(), nullptr, nullptr, 0)) || !sample) break;
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, picture.data() + offset, kPackSize);
        sample->SetActualDataLength(static_cast<int32_t>(kPackSize));
        parser.AttachPack(data);
        if (!parser.IsVideo()) continue;  // released with the sample
        if (first && parser.HasPts()) {
            const REFERENCE_TIME t = static_cast<REFERENCE_TIME>(parser.Pts()) * 1000 / 9;
            // The base lies 2 ms before the first PTS: 90000 ticks give 10,000,000, and the base
            // becomes 9,980,000. The window runs one second from there, and the first stamped pack
            // also carries the media type.
            base = t - 20000;
            control_->SetPlayWindow(base, base + media::kUnitsPerSecond);
            MakeVideoMediaType(sample.get(), 0, false);
            first = false;
        }
        control_->QueuePack(sample.get(), base);
    }
    // The queued packs are played out before the flush, which would otherwise discard them.
    control_->DrainAndEndStream();
    return control_->Flush();
}

// ---- settings the graph keeps ----

HRESULT CDecGraph::SetStreamIo(const ::vr::PiStreamIoBlock* block, void* session) {
    std::lock_guard lk(io_mu_);
    // The same block with the same session keeps the open objects. Any change closes them first,
    // while the old block and session are still in place. A null block clears the record to zeros.
    const bool same = (block ? have_stream_io_ && std::memcmp(&stream_io_, block, sizeof stream_io_) == 0
                             : !have_stream_io_) &&
                      session == fs_session_;
    if (!same) CloseObjectsLocked();
    have_stream_io_ = block != nullptr;
    stream_io_ = block ? *block : ::vr::PiStreamIoBlock{};
    fs_session_ = session;
    return S_OK;
}

bool CDecGraph::ProbeFreeBuffer() {
    if (!allocator_) return false;
    ComPtr<IMediaSample> sample;
    // The buffer goes back when sample leaves scope, so the answer holds only for the moment of
    // asking.
    return Succeeded(allocator_->GetBuffer(sample.put(), nullptr, nullptr, media::AM_GBF_NOWAIT)) && sample;
}

HRESULT CDecGraph::AdjustVolume(int32_t* in, int32_t* out) {
    std::lock_guard sl(state_mu_);
    if (in) {
        // Remembered even without a graph, so that Build can apply it. With both pointers given,
        // out receives the new value.
        restore_volume_.store(*in);
        volume_set_.store(true);
        std::lock_guard gl(graph_lock());
        if (ComPtr<media::IBasicAudio> audio = QueryAs<media::IBasicAudio>(graph())) audio->put_Volume(*in);
    }
    if (out) *out = restore_volume_.load();
    return S_OK;
}

}  // namespace kiso::playback
