// The DirectShow engine's graph manager: the capture graph, the timeshift
// and file play graphs, the file names of the recording, the timeshift
// buffer and the playback, and the frequency table. It knows the graph mode
// and run state, switches the graphs from one mode to the next and sends
// each request to the graph that serves it in the current mode (a mode
// without one answers E_FAIL).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "tv/api/graph/capture_graph.h"
#include "tv/api/graph/frequency_table.h"
#include "tv/api/graph/play_graphs.h"

namespace kiso::tvapi {

inline constexpr int32_t GRAPH_MODE_PREVIEW = 1, GRAPH_MODE_HDD_RECORD = 2, GRAPH_MODE_TIMESHIFT_RECORD = 3,
                         GRAPH_MODE_TIMESHIFT_PLAY = 4, GRAPH_MODE_FILE_PLAY = 5;
inline constexpr int32_t RUN_STATE_RUNNING = 1, RUN_STATE_STOPPED = 2, RUN_STATE_PAUSED = 3;
// The voice modes the play graphs offer: every one.
inline constexpr int32_t kPlayVoiceModes = 0x73;

struct GraphDeviceNames {
    const char* tuner;
    const char* tv_audio;
    const char* capture;
    const char* crossbar;
    const char* audio_renderer;
};

class CGraphManager {
public:
    // `board_library` is the board's control library to load at set-up.
    explicit CGraphManager(clock::Clock& clock = clock::SystemClock(), std::string board_library = kAverLibraryName);
    ~CGraphManager();
    CGraphManager(const CGraphManager&) = delete;
    CGraphManager& operator=(const CGraphManager&) = delete;

    HRESULT Setup(const GraphDeviceNames& names);
    HRESULT Shutdown();
    HRESULT SwitchMode(int32_t mode);
    HRESULT Run();
    // With `keep_play` in timeshift playback only the recording stops.
    HRESULT Stop(int32_t keep_play);
    HRESULT Pause();

    // The file names of modes 2, 3 and 4, and 5.
    HRESULT SetRecordFile(const char* name);
    HRESULT SetTimeShiftFile(const char* name);
    HRESULT SetPlayFile(const char* name);

    // The picture of the current mode: capture graph (1, 2), timeshift
    // play graph (4), file play graph (5); none in mode 3.
    CTVGraph* VideoGraph();
    HRESULT SetAudioConnected(int32_t on);
    // A TV audio mode (0x01, 0x02, 0x10, 0x20, 0x40): the board's in modes
    // 1 and 2, the sound filter's channels in modes 4 and 5.
    HRESULT SetVoiceMode(int32_t tv_audio_mode);
    HRESULT GetAvailableVoiceModes(int32_t* modes);
    HRESULT GetLength(int64_t* length);
    HRESULT GetPosition(int64_t* position);
    HRESULT Seek(int64_t position, int32_t a, int32_t b);
    HRESULT SetSpeed(int32_t speed);
    HRESULT GetSpeed(int32_t* speed);

    // The channel's frequency of the table on the tuner's band.
    HRESULT TuneChannel(int32_t channel);
    // Preview only: the channel's built-in frequency, tuned and checked for
    // a signal.
    HRESULT ProbeChannel(int32_t channel, int32_t* found);

    // Every mode reaches the capture graph (tuner, crossbar, board).
    CCaptureGraph* capture() { return capture_.get(); }
    CTimeShiftPlayGraph* timeshift_play() { return timeshift_.get(); }
    CFilePlayGraph* file_play() { return file_.get(); }
    CFrequencyTable& frequency_table() { return table_; }
    int32_t mode() const { return mode_; }
    int32_t run_state() const { return run_state_; }

private:
    bool HasGraphs() const { return capture_ && timeshift_ && file_; }
    HRESULT EnterMode(int32_t mode);
    // The band the tuner is on: 0 antenna, 1 cable.
    HRESULT TunerBand(int32_t* cable);

    clock::Clock& clock_;
    std::string board_library_;
    std::unique_ptr<CCaptureGraph> capture_;
    std::unique_ptr<CTimeShiftPlayGraph> timeshift_;
    std::unique_ptr<CFilePlayGraph> file_;
    std::string record_file_, timeshift_file_, play_file_;
    CFrequencyTable table_;
    int32_t mode_ = 0;
    int32_t run_state_ = 0;
    bool filters_held_ = false;  // the engine's filter classes, while set up
};

}  // namespace kiso::tvapi
