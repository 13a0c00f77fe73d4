/*
 * Builds and drives the playback graphs. BuildPlay makes one fixed chain, from a file source
 * through the splitter and decoders to the video renderer and the audio device; the timeshift and
 * file graphs differ in the source they give it and in how they seek and report positions. A file
 * name has to be stored before the build, and TearDown empties the graph for the next one. Later
 * calls find filters again by the names they were added under. Both graphs keep cached_position_
 * to answer position queries while paused.
 */
#include "tv/api/graph/play_graphs.h"

#include "platform/media/graph_plumbing.h"
#include "platform/media/guids.h"
#include "platform/media/reference_filters.h"
#include "tv/api/filters/corvane_audio_filters.h"
#include "tv/api/filters/corvane_reader.h"
#include "tv/api/filters/corvane_video_decoder.h"
#include "tv/api/graph/capture_graph.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi {

using namespace com;
using media::IBaseFilter;
using media::IPin;
using media::PinDirection;

namespace {

// Before the source is connected to the splitter.
constexpr std::chrono::milliseconds kSourceSettle{20};

}  // namespace

// ---- shared ----

HRESULT CPlayGraph::SetAudioRendererName(const char* name) {
    if (!name) return E_POINTER;
    // The name serves twice: as the pattern that finds the audio device and as the filter's name
    // in the graph, by which SetAudio finds it again. A refused name leaves the old one in force.
    if (std::string_view(name).size() > kPlayNameMax) return E_INVALIDARG;
    audio_renderer_name_ = name;
    return S_OK;
}

int32_t CPlayGraph::IsAudioConnected() { return InputConnected(audio_renderer_name_.c_str()); }

// Switches sound by taking the audio renderer out of the graph or putting it back behind the sound
// filter. Both directions can be repeated: a renderer already gone counts as off, and ConnectPins
// accepts pins already joined to each other.
HRESULT CPlayGraph::SetAudio(int32_t on) {
    ComPtr<IBaseFilter> audio;
    if (!on) {
        if (FindNamedFilter(audio_renderer_name_.c_str(), &audio) == S_OK && audio)
            return RemoveFilter(audio.get(), true);
        return S_OK;
    }
    ComPtr<IBaseFilter> sound;
    // Switching on needs a built graph, because the sound filter is looked up there and not
    // created.
    if (HRESULT hr = FindNamedFilter(kAuralisFilterName, &sound); Failed(hr)) return hr;
    HRESULT hr = FindNamedFilter(audio_renderer_name_.c_str(), &audio);
    // Only "not found" leads to a new renderer; another failure is returned, so a second one is
    // not added by mistake.
    if (hr == VFW_E_NOT_FOUND) {
        if (hr = FindDevice(&audio, media::CLSID_AudioRendererCategory, audio_renderer_name_.c_str()); Failed(hr))
            return hr;
        // FindDevice answers S_OK with an empty pointer when no device matches, so the pointer
        // needs its own test.
        if (!audio) return E_FAIL;
        if (hr = AddFilter(audio.get(), audio_renderer_name_.c_str()); Failed(hr)) return hr;
    } else if (Failed(hr)) {
        return hr;
    }
    ComPtr<IPin> out, in;
    if (hr = FindPin(sound.get(), &out, PinDirection::Output, "Output"); Failed(hr)) return hr;
    if (hr = FindPin(audio.get(), &in, PinDirection::Input); Failed(hr)) return hr;
    return ConnectPins(out.get(), in.get(), true);
}

// The graph is stopped first, and the video calls come while the renderer is still in it. The name
// is cleared even if removing filters fails, so the file graph can accept another. Only the result
// of the removal is returned.
HRESULT CPlayGraph::TearDown() {
    StopAndWait();
    ShowVideo(0);
    SetVideoOwner(0);
    HRESULT hr = RemoveAllFilters();
    file_.clear();
    return hr;
}

// Works in stages: create the filters, load the file, add them to the graph, connect. A failure in
// the first two leaves the graph as it was; a later one leaves the filters added so far, which
// TearDown removes.
HRESULT CPlayGraph::BuildPlay(const Guid& source_clsid, const char* source_name) {
    if (!graph_) return E_FAIL;
    struct Part {
        const Guid* clsid;
        const char* name;
        ComPtr<IBaseFilter> filter;
    };
    Part parts[] = {
        {&source_clsid, source_name, {}},
        {&media::CLSID_MPEG2Splitter, kSplitterName, {}},
        {&CLSID_CorvaneVideoDecoder, kVideoDecoderName, {}},
        {&media::CLSID_MPEGAudioDecoder, kAudioDecoderName, {}},
        {&CLSID_CorvaneMpeg2ToMpeg1Audio, kAudioConverterName, {}},
        {&media::CLSID_VideoMixingRenderer, kVideoRendererName, {}},
        {&CLSID_CorvaneIPCnv, kIPCnvFilterName, {}},
        {&CLSID_CorvaneAuralis, kAuralisFilterName, {}},
    };
    // Indexes into `parts`, in the same order; a filter added to one has to go at the same place
    // in the other.
    enum { kSource, kSplitter, kDecoder, kAudioDecoder, kConverter, kRenderer, kIPCnv, kAuralis };
    for (Part& part : parts)
        if (HRESULT hr = CreateFilter(*part.clsid, &part.filter); Failed(hr)) return hr;
    ComPtr<IBaseFilter> audio;
    if (HRESULT hr = FindDevice(&audio, media::CLSID_AudioRendererCategory, audio_renderer_name_.c_str()); Failed(hr))
        return hr;
    if (!audio) return E_FAIL;

    auto source = parts[kSource].filter.As<media::IFileSourceFilter>();
    if (!source) return E_NOINTERFACE;
    // Loaded before the pins are connected, because a file source takes its stream type from the
    // file.
    if (HRESULT hr = source->Load(file_, nullptr); Failed(hr)) return hr;

    for (Part& part : parts)
        if (HRESULT hr = AddFilter(part.filter.get(), part.name); Failed(hr)) return hr;
    if (HRESULT hr = AddFilter(audio.get(), audio_renderer_name_.c_str()); Failed(hr)) return hr;

    // The decoder's switch.
    {
        ComPtr<ICorvaneDecoderSwitch> decoder_switch;
        // Looks the decoder up by its name in the graph, so this has to follow the AddFilter loop.
        // The switch is set before a decoder pin is connected.
        if (HRESULT hr = NamedInterface(kVideoDecoderName, &decoder_switch); Failed(hr)) return hr;
        if (HRESULT hr = decoder_switch->SetSwitch(1); Failed(hr)) return hr;
    }

    ComPtr<IPin> source_out, splitter_in;
    if (HRESULT hr = FindPin(parts[kSource].filter.get(), &source_out, PinDirection::Output, "Output"); Failed(hr))
        return hr;
    if (HRESULT hr = FindPin(parts[kSplitter].filter.get(), &splitter_in, PinDirection::Input, "Input"); Failed(hr))
        return hr;
    clock_.Sleep(kSourceSettle);
    // The splitter offers its output pins once its input is connected to a stream, so this link
    // has to be made before the search for its "Video" and "Audio" pins below.
    if (HRESULT hr = ConnectPins(source_out.get(), splitter_in.get(), true); Failed(hr)) return hr;

    struct PinRef {
        int part;  // -1: the audio renderer
        PinDirection dir;
        const char* prefix;
        ComPtr<IPin> pin;
    };
    PinRef pins[] = {
        {kSplitter, PinDirection::Output, "Video", {}},       {kSplitter, PinDirection::Output, "Audio", {}},
        {kDecoder, PinDirection::Input, "In", {}},            {kDecoder, PinDirection::Output, "Out", {}},
        {kConverter, PinDirection::Input, "In", {}},          {kConverter, PinDirection::Output, "Out", {}},
        {kAudioDecoder, PinDirection::Input, "XForm In", {}}, {kAudioDecoder, PinDirection::Output, "XForm Out", {}},
        {kRenderer, PinDirection::Input, kVideoRendererPinPrefix, {}},
        {-1, PinDirection::Input, nullptr, {}},
        {kIPCnv, PinDirection::Input, "XForm In", {}},        {kIPCnv, PinDirection::Output, "XForm Out", {}},
        {kAuralis, PinDirection::Input, "Input", {}},         {kAuralis, PinDirection::Output, "Output", {}},
    };
    // Indexes into `pins`, in the same order; the table and this list have to change together.
    enum {
        kSplitVideo, kSplitAudio, kDecIn, kDecOut, kConvIn, kConvOut, kAdecIn, kAdecOut, kRendIn, kAudioIn,
        kCnvIn, kCnvOut, kAurIn, kAurOut
    };
    for (PinRef& ref : pins) {
        IBaseFilter* owner = ref.part < 0 ? audio.get() : parts[ref.part].filter.get();
        if (HRESULT hr = FindPin(owner, &ref.pin, ref.dir, ref.prefix); Failed(hr)) return hr;
    }
    // Video runs splitter, decoder, IPCnv; audio runs splitter, converter, audio decoder, Auralis,
    // audio device. The links are direct, so the graph inserts no filters of its own. The last
    // video link, from IPCnv to the renderer, is left to ConnectToRenderer.
    const std::pair<int, int> links[] = {{kSplitVideo, kDecIn}, {kSplitAudio, kConvIn}, {kDecOut, kCnvIn},
                                         {kConvOut, kAdecIn},   {kAdecOut, kAurIn},     {kAurOut, kAudioIn}};
    for (const auto& [from, to] : links)
        if (HRESULT hr = ConnectPins(pins[from].pin.get(), pins[to].pin.get(), true); Failed(hr)) return hr;
    if (HRESULT hr = ConnectToRenderer(pins[kCnvOut].pin.get(), &parts[kRenderer].filter, &pins[kRendIn].pin);
        Failed(hr))
        return hr;

    // Positions in media time.
    if (!seeking_) return E_FAIL;
    // Media time counts in units of 100 ns, so one second is 10,000,000. The timeshift graph
    // converts its reader's milliseconds to the same unit.
    return seeking_->SetTimeFormat(media::TIME_FORMAT_MEDIA_TIME);
}

// ---- timeshift ----

HRESULT CTimeShiftPlayGraph::SetFile(const char* name) {
    if (!name) return E_POINTER;
    ComPtr<media::IFileSourceFilter> reader;
    // With a reader already in the graph the file is changed in place, and the name is kept only
    // if the reader could load it. Without one the name just waits for Build.
    if (NamedInterface(kReaderName, &reader) == S_OK && reader) {
        if (HRESULT hr = reader->Load(name, nullptr); Failed(hr)) return hr;
    }
    file_ = name;
    return S_OK;
}

HRESULT CTimeShiftPlayGraph::Build(const std::string& file) {
    if (!file.empty()) file_ = file;
    HRESULT hr = BuildPlay(CLSID_CorvaneReader, kReaderName);
    // A new build starts at 0, so a query while paused does not return a position from the
    // previous file.
    if (Succeeded(hr)) cached_position_ = 0;
    return hr;
}

HRESULT CTimeShiftPlayGraph::GetLength(int64_t* length) {
    if (!length) return E_POINTER;
    *length = 0;
    ComPtr<ICorvaneReaderControl> reader;
    if (HRESULT hr = NamedInterface(kReaderName, &reader); Failed(hr)) return hr;
    int32_t ms = 0;
    // The reader answers in milliseconds: 1500 ms becomes 15,000,000 units. Widening to 64 bits
    // comes before the multiplication, as a 32-bit product would overflow after about 214 seconds.
    HRESULT hr = reader->GetLength(&ms);
    *length = int64_t{ms} * media::kUnitsPerMs;
    return hr;
}

// Seeks through the reader and not through the graph's seeking interface. The division drops
// fractions of a millisecond: 12,345,678 units go to the reader as 1234 ms, while the cache keeps
// the full value for queries during a pause.
HRESULT CTimeShiftPlayGraph::Seek(int64_t position, int32_t a, int32_t b) {
    int32_t state = kGraphStopped;
    if (HRESULT hr = GetState(&state); Failed(hr)) return hr;
    ComPtr<ICorvaneReaderControl> reader;
    if (HRESULT hr = NamedInterface(kReaderName, &reader); Failed(hr)) return hr;
    HRESULT hr = reader->Seek(position / media::kUnitsPerMs, a, b);
    if (Succeeded(hr)) cached_position_ = position;
    // Applies only if the graph was paused on entry. The results of both calls are dropped; the
    // caller gets the reader's answer to the seek.
    if (state == kGraphPaused) {
        // Shows the picture at the new position.
        Run();
        Pause();
    }
    return hr;
}

HRESULT CTimeShiftPlayGraph::GetPosition(int64_t* position) {
    if (!position) return E_POINTER;
    *position = 0;
    ComPtr<ICorvaneReaderControl> reader;
    if (HRESULT hr = NamedInterface(kReaderName, &reader); Failed(hr)) return hr;
    int32_t ms = 0;
    if (HRESULT hr = reader->GetPosition(&ms); Failed(hr)) return hr;
    *position = int64_t{ms} * media::kUnitsPerMs;
    int32_t state = kGraphStopped;
    if (HRESULT hr = GetState(&state); Failed(hr)) return hr;
    // While paused the reader's answer gives way to the last position sought or seen outside a
    // pause; otherwise that answer refreshes the cache.
    if (state == kGraphPaused) *position = cached_position_;
    else cached_position_ = *position;
    return S_OK;
}

// ---- file ----

HRESULT CFilePlayGraph::SetFile(const char* name) {
    if (!name) return E_POINTER;
    // One name per build: a second is refused until TearDown has cleared the first. The timeshift
    // graph, in contrast, can change files in place.
    if (!file_.empty()) return E_FAIL;
    file_ = name;
    return S_OK;
}

HRESULT CFilePlayGraph::Build(const std::string& file) {
    if (!file.empty() && file_.empty()) file_ = file;
    HRESULT hr = BuildPlay(media::CLSID_AsyncReader, kAsyncReaderName);
    // Marks that no position is known yet, so GetPosition during a pause asks the seeking
    // interface.
    if (Succeeded(hr)) cached_position_ = kNoCachedPosition;
    return hr;
}

HRESULT CFilePlayGraph::GetLength(int64_t* length) {
    if (!length) return E_POINTER;
    *length = 0;
    if (!seeking_) return E_FAIL;
    return seeking_->GetDuration(length);
}

// Forgets the cached position, so a later pause does not report an old seek target. Seek restarts
// with plain Run instead and so keeps its target cached.
HRESULT CFilePlayGraph::RunPlay() {
    HRESULT hr = Run();
    if (Succeeded(hr)) cached_position_ = kNoCachedPosition;
    return hr;
}

HRESULT CFilePlayGraph::StopAndRewind() {
    HRESULT hr = StopAndWait();
    if (Failed(hr)) return hr;
    if (seeking_) {
        media::REFERENCE_TIME zero = 0;
        // Moves only the start and leaves the stop position alone. The result is dropped; the
        // caller learns only whether the graph stopped.
        seeking_->SetPositions(&zero, media::AM_SEEKING_AbsolutePositioning, nullptr, media::AM_SEEKING_NoPositioning);
    }
    cached_position_ = 0;
    return hr;
}

// The graph is stopped for the seek and then put back to paused or running, even if the seek
// failed. The result is that of the seek, not of the restart.
HRESULT CFilePlayGraph::Seek(int64_t position, uint32_t flags) {
    if (!seeking_) return E_FAIL;
    int32_t state = kGraphStopped;
    if (HRESULT hr = GetState(&state); Failed(hr)) return hr;
    if (state != kGraphStopped) {
        if (HRESULT hr = StopAndWait(); Failed(hr)) return hr;
    }
    // A copy, because SetPositions may write the resulting time back through the pointer, while
    // the cache takes the position asked for.
    media::REFERENCE_TIME target = position;
    HRESULT hr = seeking_->SetPositions(&target, flags, nullptr, media::AM_SEEKING_NoPositioning);
    if (Succeeded(hr)) cached_position_ = position;
    if (state == kGraphPaused) Pause();
    else if (state == kGraphRunning) Run();
    return hr;
}

HRESULT CFilePlayGraph::GetPosition(int64_t* position) {
    if (!position) return E_POINTER;
    if (!seeking_) return E_FAIL;
    *position = 0;
    int32_t state = kGraphStopped;
    if (HRESULT hr = GetState(&state); Failed(hr)) return hr;
    // A running or stopped graph is answered by the decoder, a paused one from the cache or, with
    // nothing cached, by the seeking interface.
    if (state != kGraphPaused) return GetDecoderPosition(position);
    if (cached_position_ != kNoCachedPosition) {
        *position = cached_position_;
        return S_OK;
    }
    return seeking_->GetCurrentPosition(position);
}

HRESULT CFilePlayGraph::GetDecoderPosition(int64_t* position) {
    if (!position) return E_POINTER;
    *position = 0;
    ComPtr<ICorvaneDecoderPosition> decoder;
    if (HRESULT hr = NamedInterface(kVideoDecoderName, &decoder); Failed(hr)) return hr;
    // Zero counts as no answer yet, so the decoder is asked up to kDecoderQueries times with a
    // pause after each zero. At the very start of a file this can use up all the tries. The call
    // then still succeeds with the last cached position, or 0 if there is none.
    for (int query = 0; query < kDecoderQueries; ++query) {
        int64_t at = 0;
        decoder->GetPosition(&at);
        if (at != 0) {
            cached_position_ = at;
            *position = at;
            return S_OK;
        }
        clock_.Sleep(kDecoderPause);
    }
    if (cached_position_ == kNoCachedPosition) cached_position_ = 0;
    *position = cached_position_;
    return S_OK;
}

HRESULT CFilePlayGraph::SetSpeed(int32_t speed) {
    if (!seeking_ || !graph_) return E_FAIL;
    // Speed is in percent: 100 is normal, and the limits 10 and 10000 give rates of 0.1 and 100.
    if (speed < 10 || speed > 10000) return E_INVALIDARG;
    int32_t state = kGraphStopped;
    if (HRESULT hr = GetState(&state); Failed(hr)) return hr;
    if (state == kGraphRunning) Pause();
    // Sets the start to the position the decoder reports before changing the rate, so play goes on
    // from there. A running graph is paused for this and started again afterwards.
    media::REFERENCE_TIME at = 0;
    GetDecoderPosition(&at);
    seeking_->SetPositions(&at, media::AM_SEEKING_AbsolutePositioning, nullptr, media::AM_SEEKING_NoPositioning);
    HRESULT hr = seeking_->SetRate(speed * 0.01);
    if (state == kGraphRunning) return Run();
    return hr;
}

HRESULT CFilePlayGraph::GetSpeed(int32_t* speed) {
    if (!speed) return E_POINTER;
    *speed = 0;
    if (!seeking_) return E_FAIL;
    double rate = 0;
    HRESULT hr = seeking_->GetRate(&rate);
    *speed = static_cast<int32_t>(rate * 100);
    return hr;
}

}  // namespace kiso::tvapi
