/*
 * Sends each engine request to one of three filter graphs (capture, timeshift playback, file
 * playback) according to the current mode and run state. Setup makes the graphs and ends in
 * preview, stopped; until then, and again after Shutdown, requests that need them fail. SwitchMode
 * checks the run state, empties both play graphs and has EnterMode arrange the new mode from the
 * file names stored earlier, so a name has to be set before the switch that uses it. Run, Stop and
 * Pause record the run state on which the next switch depends.
 */
#include "tv/api/graph/graph_manager.h"

#include <string_view>

#include "tv/tv_filter_interfaces.h"
#include "tv/api/filters/tv_filters.h"

namespace kiso::tvapi {

using namespace com;

CGraphManager::CGraphManager(clock::Clock& clock, std::string board_library)
    : clock_(clock), board_library_(std::move(board_library)) {}

// Shutdown runs if even one graph exists, so a Setup that failed partway is cleaned up too. After
// an explicit Shutdown the pointers are empty and nothing is done twice.
CGraphManager::~CGraphManager() {
    if (capture_ || timeshift_ || file_) Shutdown();
}

// A failed step returns at once and leaves the graphs made so far in place, with mode and run
// state unchanged. A repeated call reuses them, and Shutdown releases them.
HRESULT CGraphManager::Setup(const GraphDeviceNames& names) {
    // The flag pairs one acquire with the one release in Shutdown, however often Setup is called.
    if (!filters_held_) AcquireTvFilters();
    filters_held_ = true;
    if (!capture_) capture_ = std::make_unique<CCaptureGraph>(clock_);
    if (!timeshift_) timeshift_ = std::make_unique<CTimeShiftPlayGraph>(clock_);
    if (!file_) file_ = std::make_unique<CFilePlayGraph>(clock_);
    if (Failed(capture_->OpenBoard(board_library_.c_str()))) return E_FAIL;
    for (CGraphBase* g : {static_cast<CGraphBase*>(capture_.get()), static_cast<CGraphBase*>(timeshift_.get()),
                          static_cast<CGraphBase*>(file_.get())})
        if (HRESULT hr = g->CreateGraph(); Failed(hr)) return hr;
    if (HRESULT hr = capture_->SetDeviceNames(names.tuner, names.tv_audio, names.capture, names.crossbar,
                                              names.audio_renderer);
        Failed(hr))
        return hr;
    // Both play graphs keep their own copy of the renderer name, because they look the device up
    // at each build. A null or overlong name ends the set-up here.
    for (CPlayGraph* g : {static_cast<CPlayGraph*>(timeshift_.get()), static_cast<CPlayGraph*>(file_.get())})
        if (HRESULT hr = g->SetAudioRendererName(names.audio_renderer); Failed(hr)) return hr;
    // The builder works over the filter graph, so CreateGraph has to come first: without a graph
    // this call answers E_FAIL.
    if (HRESULT hr = capture_->CreateCaptureBuilder(); Failed(hr)) return hr;
    if (HRESULT hr = capture_->Build(""); Failed(hr)) return hr;
    mode_ = GRAPH_MODE_PREVIEW;
    run_state_ = RUN_STATE_STOPPED;
    return S_OK;
}

// Only the result of closing the board is returned. The other results are dropped so that one
// failing step does not keep the remaining graphs from being released. Within each graph the order
// is stop, remove the filters, then release the graph that held them.
HRESULT CGraphManager::Shutdown() {
    HRESULT hr = capture_ ? capture_->CloseBoard() : S_OK;
    if (file_) {
        file_->StopAndRewind();
        file_->TearDown();
        file_->ReleaseGraph();
        file_.reset();
    }
    if (timeshift_) {
        timeshift_->StopAndWait();
        timeshift_->TearDown();
        timeshift_->ReleaseGraph();
        timeshift_.reset();
    }
    if (capture_) {
        capture_->StopTimed();
        capture_->TearDown();
        capture_->ReleaseCaptureBuilder();
        capture_->ReleaseGraph();
        capture_.reset();
    }
    mode_ = 0;
    run_state_ = 0;
    // Comes last, once the graphs holding filters of these classes are gone.
    if (filters_held_) ReleaseTvFilters();
    filters_held_ = false;
    return hr;
}

// mode_ changes only after EnterMode has succeeded, and the run state is left as it was. Entering
// timeshift playback from a running recording therefore gives mode 4 with the state still running.
HRESULT CGraphManager::SwitchMode(int32_t mode) {
    if (!HasGraphs()) return E_FAIL;
    switch (mode) {
        case GRAPH_MODE_PREVIEW:
        case GRAPH_MODE_HDD_RECORD:
        case GRAPH_MODE_TIMESHIFT_RECORD:
        case GRAPH_MODE_FILE_PLAY:
            if (run_state_ != RUN_STATE_STOPPED) return E_FAIL;
            break;
        case GRAPH_MODE_TIMESHIFT_PLAY:
            // Playback joins a recording in progress: both use timeshift_file_, and the capture
            // graph keeps writing it. Leaving mode 4 for another mode needs a Stop first, as the
            // other modes demand the stopped state.
            if (mode_ != GRAPH_MODE_TIMESHIFT_RECORD || run_state_ != RUN_STATE_RUNNING) return E_FAIL;
            break;
        default:
            return E_FAIL;
    }
    // TearDown also clears the graph's stored file name. CFilePlayGraph::SetFile refuses a second
    // name, so EnterMode could not set the next file without this.
    file_->TearDown();
    timeshift_->TearDown();
    if (HRESULT hr = EnterMode(mode); Failed(hr)) return hr;
    mode_ = mode;
    return S_OK;
}

HRESULT CGraphManager::EnterMode(int32_t mode) {
    switch (mode) {
        case GRAPH_MODE_PREVIEW:
            return capture_->SetLayout(kLayoutPreview);
        case GRAPH_MODE_HDD_RECORD:
            // The writer gets its file before the layout changes, so a refused name leaves the old
            // layout standing.
            if (HRESULT hr = capture_->SetWriterFile(record_file_.c_str()); Failed(hr)) return hr;
            return capture_->SetLayout(kLayoutRecord);
        case GRAPH_MODE_TIMESHIFT_RECORD: {
            if (HRESULT hr = capture_->SetWriterFile(timeshift_file_.c_str()); Failed(hr)) return hr;
            if (HRESULT hr = capture_->SetLayout(kLayoutRecordOnly); Failed(hr)) return hr;
            // The best sound the broadcast offers; a failed query counts
            // as mono, and the board's answer is not looked at.
            int32_t offered = 0;
            if (Failed(capture_->GetTVAudioModes(&offered))) offered = kTvAudioMono;
            // Tested from best to plainest: an answer with both the LangC and the stereo bit gives
            // LangC, and one with neither gives mono.
            capture_->SetTVAudioMode((offered & kTvAudioLangC)    ? kTvAudioLangC
                                     : (offered & kTvAudioStereo) ? kTvAudioStereo
                                                                  : kTvAudioMono);
            return S_OK;
        }
        case GRAPH_MODE_TIMESHIFT_PLAY:
            // BuildPlay loads the name stored in the graph into its source filter, so SetFile has
            // to precede Build.
            if (HRESULT hr = timeshift_->SetFile(timeshift_file_.c_str()); Failed(hr)) return hr;
            return timeshift_->Build("");
        default:  // GRAPH_MODE_FILE_PLAY
            if (HRESULT hr = capture_->SetLayout(kLayoutBare); Failed(hr)) return hr;
            if (HRESULT hr = file_->SetFile(play_file_.c_str()); Failed(hr)) return hr;
            return file_->Build("");
    }
}

// In timeshift playback only the play graph is started, since SwitchMode let the mode begin only
// with the recording running. A failed start leaves the run state alone.
HRESULT CGraphManager::Run() {
    if (!HasGraphs()) return E_FAIL;
    HRESULT hr = mode_ == GRAPH_MODE_TIMESHIFT_PLAY ? timeshift_->Run()
                 : mode_ == GRAPH_MODE_FILE_PLAY    ? file_->RunPlay()
                                                    : capture_->RunTimed();
    if (Succeeded(hr)) run_state_ = RUN_STATE_RUNNING;
    return hr;
}

// In timeshift playback the recording stops first and the playback follows unless `keep_play` is
// set. If stopping the recording fails, the playback is not touched.
HRESULT CGraphManager::Stop(int32_t keep_play) {
    if (!HasGraphs()) return E_FAIL;
    HRESULT hr = S_OK;
    if (mode_ == GRAPH_MODE_FILE_PLAY) {
        hr = file_->StopAndRewind();
    } else {
        hr = capture_->StopTimed();
        if (mode_ == GRAPH_MODE_TIMESHIFT_PLAY && !keep_play) hr = timeshift_->StopAndWait();
    }
    if (Failed(hr)) return hr;
    // In timeshift playback the run state follows the recording: it becomes stopped only when the
    // capture graph confirms it, even if playback goes on. `state` starts as running so that an
    // unanswered query cannot pass for stopped.
    if (mode_ == GRAPH_MODE_TIMESHIFT_PLAY) {
        int32_t state = kGraphRunning;
        if (capture_->GetState(&state) != S_OK || state != kGraphStopped) return hr;
    }
    run_state_ = RUN_STATE_STOPPED;
    return hr;
}

HRESULT CGraphManager::Pause() {
    if (!HasGraphs()) return E_FAIL;
    // The answer for modes that have no play graph to pause; the run state then stays unchanged.
    HRESULT hr = E_INVALIDARG;
    if (mode_ == GRAPH_MODE_TIMESHIFT_PLAY) hr = timeshift_->Pause();
    else if (mode_ == GRAPH_MODE_FILE_PLAY) hr = file_->Pause();
    if (Succeeded(hr)) run_state_ = RUN_STATE_PAUSED;
    return hr;
}

namespace {

// Copies the text, so the caller's buffer may go afterwards. A null leaves the old name in place,
// and a new one takes effect at the next switch to a mode that uses it.
HRESULT KeepName(const char* name, std::string* slot) {
    if (!name) return E_POINTER;
    *slot = name;
    return S_OK;
}

}  // namespace

HRESULT CGraphManager::SetRecordFile(const char* name) { return KeepName(name, &record_file_); }
HRESULT CGraphManager::SetTimeShiftFile(const char* name) { return KeepName(name, &timeshift_file_); }
HRESULT CGraphManager::SetPlayFile(const char* name) { return KeepName(name, &play_file_); }

CTVGraph* CGraphManager::VideoGraph() {
    if (!HasGraphs()) return nullptr;
    switch (mode_) {
        case GRAPH_MODE_PREVIEW:
        case GRAPH_MODE_HDD_RECORD: return capture_.get();
        case GRAPH_MODE_TIMESHIFT_PLAY: return timeshift_.get();
        case GRAPH_MODE_FILE_PLAY: return file_.get();
        default: return nullptr;
    }
}

HRESULT CGraphManager::SetAudioConnected(int32_t on) {
    CTVGraph* g = VideoGraph();
    if (!g) return E_FAIL;
    // The capture graph runs without a clock; the play graphs keep theirs.
    if (g == capture_.get()) return g->SetAudioConnected(on, std::optional<media::IReferenceClock*>(nullptr));
    return g->SetAudioConnected(on, std::nullopt);
}

HRESULT CGraphManager::SetVoiceMode(int32_t tv_audio_mode) {
    if (!HasGraphs()) return E_FAIL;
    if (mode_ == GRAPH_MODE_PREVIEW || mode_ == GRAPH_MODE_HDD_RECORD) return capture_->SetTVAudioMode(tv_audio_mode);
    // Modes 1 and 2 have already returned, so this is a play graph or, in timeshift recording,
    // null.
    CTVGraph* g = VideoGraph();
    if (!g) return E_FAIL;
    // Main (and mono) on both sides, sub on both sides, or both as broadcast.
    switch (tv_audio_mode) {
        case kTvAudioMono:
        case kTvAudioLangA: return g->SetSoundSelect(1);
        case kTvAudioLangB: return g->SetSoundSelect(2);
        case kTvAudioStereo:
        case kTvAudioLangC: return g->SetSoundSelect(0);
        default: return E_INVALIDARG;
    }
}

HRESULT CGraphManager::GetAvailableVoiceModes(int32_t* modes) {
    if (!modes) return E_POINTER;
    *modes = 0;
    if (!HasGraphs()) return E_FAIL;
    if (mode_ == GRAPH_MODE_PREVIEW || mode_ == GRAPH_MODE_HDD_RECORD) return capture_->GetTVAudioModes(modes);
    if (mode_ == GRAPH_MODE_TIMESHIFT_PLAY || mode_ == GRAPH_MODE_FILE_PLAY) {
        *modes = kPlayVoiceModes;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CGraphManager::GetLength(int64_t* length) {
    if (!length) return E_POINTER;
    *length = 0;
    if (!HasGraphs()) return E_FAIL;
    switch (mode_) {
        case GRAPH_MODE_HDD_RECORD: return capture_->GetLength(length);
        // Succeeds with length 0, unlike preview, which fails. GetPosition treats this mode the
        // same way.
        case GRAPH_MODE_TIMESHIFT_RECORD: return S_OK;
        case GRAPH_MODE_TIMESHIFT_PLAY: return timeshift_->GetLength(length);
        case GRAPH_MODE_FILE_PLAY: return file_->GetLength(length);
        default: return E_FAIL;
    }
}

// Recording to disk has a length but no position, so mode 2 fails here while GetLength serves it.
HRESULT CGraphManager::GetPosition(int64_t* position) {
    if (!position) return E_POINTER;
    *position = 0;
    if (!HasGraphs()) return E_FAIL;
    switch (mode_) {
        case GRAPH_MODE_TIMESHIFT_RECORD: return S_OK;
        case GRAPH_MODE_TIMESHIFT_PLAY: return timeshift_->GetPosition(position);
        case GRAPH_MODE_FILE_PLAY: return file_->GetPosition(position);
        default: return E_FAIL;
    }
}

// The timeshift graph takes both extra values. The file graph uses `a` as the flags of its seek
// and ignores `b`.
HRESULT CGraphManager::Seek(int64_t position, int32_t a, int32_t b) {
    if (!HasGraphs()) return E_FAIL;
    if (mode_ == GRAPH_MODE_TIMESHIFT_PLAY) return timeshift_->Seek(position, a, b);
    if (mode_ == GRAPH_MODE_FILE_PLAY) return file_->Seek(position, static_cast<uint32_t>(a));
    return E_FAIL;
}

HRESULT CGraphManager::SetSpeed(int32_t speed) {
    if (!HasGraphs() || mode_ != GRAPH_MODE_FILE_PLAY) return E_FAIL;
    return file_->SetSpeed(speed);
}

HRESULT CGraphManager::GetSpeed(int32_t* speed) {
    if (!HasGraphs() || mode_ != GRAPH_MODE_FILE_PLAY) return E_FAIL;
    return file_->GetSpeed(speed);
}

// Reads capture_ unchecked, so callers test HasGraphs first. An answer other than 0 or 1 is
// refused because the value selects the band in the frequency table.
HRESULT CGraphManager::TunerBand(int32_t* cable) {
    if (HRESULT hr = capture_->IsTunerOnCable(cable); Failed(hr)) return hr;
    return *cable == 0 || *cable == 1 ? S_OK : E_FAIL;
}

HRESULT CGraphManager::TuneChannel(int32_t channel) {
    if (!HasGraphs()) return E_FAIL;
    int32_t cable = 0;
    if (HRESULT hr = TunerBand(&cable); Failed(hr)) return hr;
    int32_t khz = 0;
    // Only the low 16 bits name the channel: 0x10005 looks up channel 5. A channel the table
    // cannot answer gives E_INVALIDARG.
    if (Failed(table_.Get(cable, channel & 0xFFFF, &khz))) return E_INVALIDARG;
    int32_t signal = 0;
    // The signal answer is dropped, so S_OK means the tuner took the frequency, not that a station
    // was found.
    return Succeeded(capture_->Tune(khz, &signal)) ? S_OK : E_FAIL;
}

HRESULT CGraphManager::ProbeChannel(int32_t channel, int32_t* found) {
    if (!found) return E_POINTER;
    *found = 0;
    if (!HasGraphs() || mode_ != GRAPH_MODE_PREVIEW) return E_FAIL;
    int32_t cable = 0;
    if (HRESULT hr = TunerBand(&cable); Failed(hr)) return hr;
    int32_t khz = 0;
    if (HRESULT hr = table_.GetDefault(cable, channel, &khz); Failed(hr)) return hr;
    // Success and signal are separate answers here: the caller has to read `found` even after
    // S_OK.
    return capture_->Tune(khz, found);
}

}  // namespace kiso::tvapi
