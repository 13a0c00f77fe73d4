/*
 * Plays one file at a time through a filter graph that is torn down and rebuilt for each opening.
 * PlayFile and PlayFileRange go through OpenFile, which connects the filters, and RunFrom, which
 * sets range and rate, runs the graph and starts the watcher thread. The watcher polls position
 * and events and tells the sink when play ends; Stop reports its own end instead. The graph lock
 * guards the filters and the file path, and it must never be held while waiting for the watcher,
 * which takes it too.
 */
#include "dvdvr/decoder/reference_graph.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "dvdvr/plugcommon/video_timing.h"
#include "platform/com/factory.h"
#include "platform/media/reference_filters.h"

namespace kiso::playback {
namespace {

using namespace com;
using media::IBaseFilter;
using media::IPin;
using media::REFERENCE_TIME;
using media::PinDirection;

// Longest wait for an event, and so also about how late a range end or a stop request can be
// noticed.
constexpr uint32_t kWatchStepMs = 50;
// Cause reported by Stop; the watcher reports 0 for a normal end and the event code for an abort.
constexpr int32_t kStopCauseStopped = 1;

bool Connected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.put()) == S_OK;
}

// Whether any pin of the filter is connected.
bool AnyConnected(IBaseFilter* filter) {
    const int n = filter->PinCount();
    for (int i = 0; i < n; ++i) {
        ComPtr<IPin> pin;
        if (filter->GetPin(i, pin.put()) == S_OK && Connected(pin.get())) return true;
    }
    return false;
}

}  // namespace

ReferenceDecGraph::ReferenceDecGraph(const DecoderClsids& decoders, RendererChoice renderers)
    : decoders_(decoders), renderers_(renderers) {}

// The watcher uses this object's members, so it has to be ended before they are destroyed.
ReferenceDecGraph::~ReferenceDecGraph() { Teardown(); }

bool ReferenceDecGraph::IsBuilt() {
    std::lock_guard lk(graph_lock());
    return built_;
}

void ReferenceDecGraph::SetSettingsKey(reg::Root, const std::string&) {}

// OpenFile calls this with the graph lock already held, so the lock has to be recursive. A failure
// leaves the filters added so far in place; Teardown clears them because it does not look at
// built_.
HRESULT ReferenceDecGraph::Build() {
    std::lock_guard lk(graph_lock());
    if (built_) return S_OK;
    HRESULT hr = CreateGraph();
    if (Failed(hr)) return hr;
    if (Failed(hr = AddFilterByClass(decoders_.video, "Video Decoder", &video_decoder_))) return hr;
    // One filter may serve both streams; both pointers then refer to the same object and it is
    // added to the graph once.
    if (decoders_.audio == decoders_.video) {
        audio_decoder_ = video_decoder_;
    } else if (Failed(hr = AddFilterByClass(decoders_.audio, "Audio Decoder", &audio_decoder_))) {
        return hr;
    }
    // When another decoder already covers sub-pictures, subpicture_decoder_ stays null.
    if (decoders_.subpicture != decoders_.video && decoders_.subpicture != decoders_.audio &&
        Failed(hr = AddFilterByClass(decoders_.subpicture, "Sub-picture Decoder", &subpicture_decoder_)))
        return hr;
    const bool devices = renderers_ == RendererChoice::Devices;
    if (Failed(hr = AddFilterByClass(devices ? media::CLSID_VideoRenderer : media::CLSID_NullRenderer,
                                     "Video Renderer", &video_renderer_)))
        return hr;
    if (Failed(hr = AddFilterByClass(devices ? media::CLSID_DSoundRender : media::CLSID_NullRenderer,
                                     "Audio Renderer", &audio_renderer_)))
        return hr;
    built_ = true;
    return S_OK;
}

HRESULT ReferenceDecGraph::Teardown() {
    // Done before taking the lock: the watcher needs it for CurrentFrame, and joining while
    // holding it would deadlock. file_ and speed_ survive a teardown, which PlayFileRange relies
    // on to reopen the file.
    StopWatching();
    std::lock_guard lk(graph_lock());
    if (graph()) StopGraph();
    video_decoder_.reset();
    audio_decoder_.reset();
    subpicture_decoder_.reset();
    video_renderer_.reset();
    audio_renderer_.reset();
    ReleaseGraph();
    built_ = false;
    return S_OK;
}

// Speed is in thousandths of normal, so 2000 gives rate 2.0 and 500 gives 0.5. It is stored even
// without a graph, and RunFrom applies it later.
HRESULT ReferenceDecGraph::SetSpeed(int32_t speed) {
    if (speed <= 0) return E_NOTIMPL;  // no backward play from files
    speed_ = speed;
    std::lock_guard lk(graph_lock());
    if (graph()) QueryAs<media::IMediaSeeking>(graph())->SetRate(speed / 1000.0);
    return S_OK;
}

// Callers must not hold the graph lock, since Teardown may join the watcher. On failure the partly
// connected graph stays until the next teardown.
HRESULT ReferenceDecGraph::OpenFile(const std::string& path) {
    // A fresh graph for every file.
    Teardown();
    std::lock_guard lk(graph_lock());
    HRESULT hr = Build();
    if (Failed(hr)) return hr;
    file_ = path;
    ComPtr<IBaseFilter> source, demux;
    if (Failed(hr = AddFilterByClass(media::CLSID_AsyncReader, "File Source", &source))) return hr;
    ComPtr<media::IFileSourceFilter> load = source.As<media::IFileSourceFilter>();
    if (!load) return E_NOINTERFACE;
    if (Failed(hr = load->Load(path, nullptr))) return hr;
    if (Failed(hr = AddFilterByClass(media::CLSID_MPEG2Splitter, "MPEG-2 Splitter", &demux))) return hr;
    if (Failed(hr = ConnectFilters(source.get(), demux.get(), GUID_NULL, GUID_NULL))) return hr;

    // Each elementary stream into the first input of its decoder that
    // takes it.
    auto into = [&](const Guid& major, const Guid& sub, IBaseFilter* decoder) {
        // A missing stream or a refused connection is no error here; the renderer check at the end
        // decides whether anything can play. Inputs already connected are skipped, which matters
        // when one filter decodes both video and audio.
        ComPtr<IPin> out = media::FindFreePin(demux.get(), PinDirection::Output, major, sub);
        if (!out || !decoder) return;
        const int n = decoder->PinCount();
        for (int i = 0; i < n; ++i) {
            ComPtr<IPin> in;
            PinDirection dir{};
            if (decoder->GetPin(i, in.put()) != S_OK || in->QueryDirection(&dir) != S_OK ||
                dir != PinDirection::Input || Connected(in.get()))
                continue;
            if (Succeeded(ConnectPinsDirect(out.get(), in.get(), nullptr))) return;
        }
    };
    into(media::MEDIATYPE_Video, media::MEDIASUBTYPE_MPEG2_VIDEO, video_decoder_.get());
    into(media::MEDIATYPE_Audio, GUID_NULL, audio_decoder_.get());
    // Results are ignored so that a file with only video or only audio still opens.
    ConnectFilters(video_decoder_.get(), video_renderer_.get(), media::MEDIATYPE_Video, GUID_NULL);
    ConnectFilters(audio_decoder_.get(), audio_renderer_.get(), media::MEDIATYPE_Audio, GUID_NULL);

    // What carries no stream leaves the graph, so that the end of the file
    // is the end of every stream that plays.
    for (ComPtr<IBaseFilter>* f :
         {&video_renderer_, &audio_renderer_, &subpicture_decoder_, &audio_decoder_, &video_decoder_}) {
        // A decoder shared by video and audio stays as long as either side is connected. Renderers
        // removed here become null, so later methods test for that.
        if (*f && !AnyConnected(f->get())) {
            graph()->RemoveFilter(f->get());
            f->reset();
        }
    }
    if (!video_renderer_ && !audio_renderer_) return VFW_E_NOT_CONNECTED;
    return S_OK;
}

// Both frame numbers are inclusive, and INT32_MAX as last means no end. It expects a graph fresh
// from OpenFile, whose teardown has also ended the previous watcher; assigning over a joinable
// thread would terminate the process.
HRESULT ReferenceDecGraph::RunFrom(int32_t start, int32_t last) {
    {
        std::lock_guard lk(graph_lock());
        ComPtr<media::IMediaSeeking> seeking = QueryAs<media::IMediaSeeking>(graph());
        if (seeking && (start > 0 || last != INT32_MAX)) {
            const kiso::vr::CVideoTiming& t = kiso::vr::ProcessVideoTiming();
            REFERENCE_TIME from = t.HundredNs(start);
            // The stop position is the start of the frame after last: a range of 30 to 59 runs
            // from the start of frame 30 to the start of frame 60. Widening first keeps INT32_MAX
            // + 1 from overflowing, as this is computed even when no end is wanted.
            REFERENCE_TIME to = t.HundredNs(int64_t{last} + 1);
            HRESULT hr = seeking->SetPositions(&from, media::AM_SEEKING_AbsolutePositioning, &to,
                                               last != INT32_MAX ? media::AM_SEEKING_AbsolutePositioning
                                                                 : media::AM_SEEKING_NoPositioning);
            if (Failed(hr)) return hr;
        }
        // A new graph already runs at normal rate, so 1000 needs no call.
        if (seeking && speed_ != 1000) seeking->SetRate(speed_ / 1000.0);
    }
    range_last_ = last;
    const HRESULT hr = RunGraph();
    if (Failed(hr)) return hr;
    // Set before the thread starts, or Watch could find it false and leave at once.
    watching_ = true;
    watcher_ = std::thread([this] { Watch(); });
    return S_OK;
}

HRESULT ReferenceDecGraph::PlayFile(const std::string& path) {
    HRESULT hr = OpenFile(path);
    if (Failed(hr)) return hr;
    return RunFrom(0, INT32_MAX);
}

// Replays the file opened last, so it fails until one has been opened. The path is copied out
// under the lock, which must be free again before OpenFile.
HRESULT ReferenceDecGraph::PlayFileRange(int32_t start, int32_t last, int32_t speed) {
    if (start < 0 || last < start || speed <= 0) return E_INVALIDARG;
    std::string file;
    {
        std::lock_guard lk(graph_lock());
        file = file_;
    }
    if (file.empty()) return E_FAIL;
    HRESULT hr = OpenFile(file);
    if (Failed(hr)) return hr;
    // Stored directly because RunFrom sets the rate; the speed also stays in force for later
    // files.
    speed_ = speed;
    return RunFrom(start, last);
}

// The range end is left as it was: after a range ending at 99, a seek to frame 150 makes the
// watcher end play and report 99.
HRESULT ReferenceDecGraph::SeekFrame(int32_t frame) {
    std::lock_guard lk(graph_lock());
    ComPtr<media::IMediaSeeking> seeking = graph() ? QueryAs<media::IMediaSeeking>(graph()) : nullptr;
    if (!seeking || frame < 0) return E_FAIL;
    REFERENCE_TIME at = kiso::vr::ProcessVideoTiming().HundredNs(frame);
    return seeking->SetPositions(&at, media::AM_SEEKING_AbsolutePositioning, nullptr,
                                 media::AM_SEEKING_NoPositioning);
}

HRESULT ReferenceDecGraph::Stop() {
    // Read while the graph still runs, so the report carries the place where play was stopped. The
    // watcher is ended next, so it cannot report after this one.
    const int32_t frame = CurrentFrame();
    StopWatching();
    StopGraph();
    if (IDecGraphEventSink* sink = sink_.load()) sink->OnGraphEvent({DecGraphEvent::kEnded, frame, kStopCauseStopped});
    return S_OK;
}

int32_t ReferenceDecGraph::CurrentFrame() {
    std::lock_guard lk(graph_lock());
    ComPtr<media::IMediaSeeking> seeking = graph() ? QueryAs<media::IMediaSeeking>(graph()) : nullptr;
    REFERENCE_TIME now = 0;
    if (!seeking || seeking->GetCurrentPosition(&now) != S_OK) return 0;
    return kiso::vr::ProcessVideoTiming().FramesFromHundredNs(now);
}

// Frames count from 0, so a duration of 300 frames gives 299. The result is 0 for a file shorter
// than a frame, without a graph or when the duration is not available.
int32_t ReferenceDecGraph::LastFrameOfFile() {
    std::lock_guard lk(graph_lock());
    ComPtr<media::IMediaSeeking> seeking = graph() ? QueryAs<media::IMediaSeeking>(graph()) : nullptr;
    REFERENCE_TIME duration = 0;
    if (!seeking || seeking->GetDuration(&duration) != S_OK) return 0;
    return std::max(0, kiso::vr::ProcessVideoTiming().FramesFromHundredNs(duration) - 1);
}

// A plain file is presented as a single cell, so both frame numbers agree.
HRESULT ReferenceDecGraph::GetPosition(DecPosition* position) {
    if (!position) return E_POINTER;
    position->cell = 1;
    position->frame = CurrentFrame();
    position->frameInCell = position->frame;
    return S_OK;
}

// Thread body of watcher_. It reports at most once and then returns, or leaves silently when
// StopWatching clears the flag. The sink is called without the graph lock, so it may call back
// into the graph.
void ReferenceDecGraph::Watch() {
    ComPtr<media::IMediaEvent> events;
    {
        std::lock_guard lk(graph_lock());
        if (graph()) events = QueryAs<media::IMediaEvent>(graph());
    }
    if (!events) return;
    auto report = [&](int32_t frame, int32_t cause) {
        if (IDecGraphEventSink* sink = sink_.load()) sink->OnGraphEvent({DecGraphEvent::kEnded, frame, cause});
    };
    while (watching_) {
        // The demultiplexer reads to the end of the file: the range ends
        // here, within one step of its last frame.
        const int32_t last = range_last_;
        const int32_t now = CurrentFrame();
        // With last at 99, play stops once the position reaches frame 100, and 99 is reported with
        // cause 0, as for a file that ran out.
        if (last != INT32_MAX && now > last) {
            StopGraph();
            report(last, 0);
            return;
        }
        int32_t code = 0;
        intptr_t p1 = 0, p2 = 0;
        // A timeout lands here too, and the loop goes round to check the flag and the position
        // again.
        if (events->GetEvent(&code, &p1, &p2, kWatchStepMs) != S_OK) continue;
        if (code != media::EC_COMPLETE && code != media::EC_ERRORABORT && code != media::EC_USERABORT) continue;
        // The file played out: it ended at its last frame (or the range's).
        const int32_t end = code == media::EC_COMPLETE ? std::min(LastFrameOfFile(), last) : CurrentFrame();
        report(std::min(end, last), code == media::EC_COMPLETE ? 0 : code);
        return;
    }
}

void ReferenceDecGraph::StopWatching() {
    watching_ = false;
    // A sink may tear the graph down from the watcher's own thread, which cannot join itself, so
    // it is detached; it returns right after its report.
    if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
    else if (watcher_.joinable()) watcher_.detach();
}

HRESULT ReferenceDecGraph::SetOverlayOwner(::vr::PiWindow owner, int32_t, int32_t, int32_t, int32_t) {
    std::lock_guard lk(graph_lock());
    // No video renderer, or one without a window interface, counts as success, so callers need not
    // know which renderer is in use.
    if (!video_renderer_) return S_OK;
    ComPtr<media::IVideoWindow> window = video_renderer_.As<media::IVideoWindow>();
    return window ? window->put_Owner(static_cast<intptr_t>(owner)) : S_OK;
}

HRESULT ReferenceDecGraph::SetFullScreen(int32_t mode, void*) {
    // 0 own window, 1 child window, 2 query, 3 toggle; the answer is 0
    // while the video has its own window.
    if (mode == 0 || mode == 1) window_mode_ = mode;
    else if (mode == 3) window_mode_ = window_mode_ == 0 ? 1 : 0;
    // Mode 2 and unknown modes change nothing and just get the answer. A toggle from 0 stores 1
    // and returns S_FALSE, which is still a success code, so compare with S_OK.
    return window_mode_ == 0 ? S_OK : S_FALSE;
}

// Needs no graph; info must have room for four values.
HRESULT ReferenceDecGraph::QueryVideoInfo(int32_t* info) {
    if (!info) return E_POINTER;
    const kiso::vr::CVideoTiming& t = kiso::vr::ProcessVideoTiming();
    info[0] = 720;
    info[1] = t.Height();
    info[2] = 4;
    info[3] = 3;
    return S_OK;
}

HRESULT ReferenceDecGraph::AdjustVolume(int32_t* in, int32_t* out) {
    std::lock_guard lk(graph_lock());
    ComPtr<media::IBasicAudio> audio = audio_renderer_ ? audio_renderer_.As<media::IBasicAudio>() : nullptr;
    if (!audio) return E_NOTIMPL;
    // Set before it is read, so a caller passing both pointers gets the volume after the change.
    // Either may be null.
    if (in) audio->put_Volume(*in);
    if (out) audio->get_Volume(out);
    return S_OK;
}

}  // namespace kiso::playback
