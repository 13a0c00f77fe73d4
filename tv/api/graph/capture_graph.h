// The graph of live television from the tuner board: tuner, TV sound and
// crossbar in front of the board's capture filter with its MPEG-2 encoder,
// the interlace filter before the video renderer, the audio renderer, the
// VBI decoder and the stream filter behind the encoder, and while recording
// the writer. Built once, then switched among four layouts of the filters
// behind the capture filter. It also owns the board's control library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/clock.h"
#include "tv/api/filters/corvane_writer.h"
#include "tv/api/graph/aver_api.h"
#include "tv/api/graph/tv_graph.h"

namespace kiso::tvapi {

inline constexpr Guid CLSID_CorvaneIPCnv = com::MakeGuid("4E95A2D4-E2FC-4440-9A76-11E5BCFEE01D");
inline constexpr Guid CLSID_CorvaneWriter = CLSID_CorvaneWriterFilter;
inline constexpr Guid CLSID_VbiDecoder = com::MakeGuid("94B2BFD7-8CC6-4BC7-A846-3CA04000F875");
inline constexpr Guid CLSID_MpegProtecter = com::MakeGuid("2E6B6E01-96E4-11D5-A4E5-0050BADD0E99");
inline constexpr const char* kVbiDecoderName = "AVerMedia VBI Decoder";
inline constexpr const char* kMpegProtecterName = "AVerMedia MPEG Protecter";
inline constexpr const char* kWriterName = "Corvane Writer";
inline constexpr const char* kNullRendererName = "Null Renderer";
inline constexpr size_t kDeviceNameMax = 260;

// Build errors: the device category whose enumeration failed.
inline constexpr int32_t kBuildErrorTuner = 80, kBuildErrorTvAudio = 81, kBuildErrorCrossbar = 82,
                         kBuildErrorCapture = 83;
// Layouts.
inline constexpr int32_t kLayoutBare = 0, kLayoutPreview = 1, kLayoutRecord = 2, kLayoutRecordOnly = 3;

class CCaptureGraph : public CTVGraph {
public:
    explicit CCaptureGraph(clock::Clock& clock = clock::SystemClock()) : CTVGraph(clock), board_(clock) {}

    HRESULT Build(const std::string& file) override;
    HRESULT TearDown() override;
    int32_t IsAudioConnected() override;
    HRESULT SetAudio(int32_t on) override;
    // The running (or last) time since the graph ran, in 100 ns.
    HRESULT GetLength(int64_t* length) override { return GetElapsed(length); }

    HRESULT SetDeviceNames(const char* tuner, const char* tv_audio, const char* capture, const char* crossbar,
                           const char* audio_renderer);
    HRESULT SetLayout(int32_t layout);
    HRESULT SetWriterFile(const char* name);
    HRESULT SetCaptureFormat(int32_t width, int32_t height);
    HRESULT ReconnectVideo();
    // 0 antenna, 1 cable, on the tuner's input 0.
    HRESULT SetTunerInputType(int32_t cable);
    HRESULT IsTunerOnCable(int32_t* cable);
    // 0 tuner, 1 S-video, 2 composite.
    HRESULT Route(int32_t type);
    HRESULT GetRoute(int32_t* type);
    HRESULT GetTVAudioModes(int32_t* modes);
    HRESULT GetProcAmp(int32_t property, int32_t* value, int32_t* is_auto);
    HRESULT SetProcAmp(int32_t property, int32_t value, int32_t flags);
    HRESULT GetProcAmpRange(int32_t property, int32_t* min, int32_t* max, int32_t* step, int32_t* fallback,
                            int32_t* is_auto);
    HRESULT RunTimed();
    HRESULT StopTimed();
    HRESULT GetElapsed(int64_t* elapsed);

    HRESULT OpenBoard(const char* library = kAverLibraryName) { return tvapi::OpenBoard(board_, clock_, library); }
    HRESULT CloseBoard() { return tvapi::CloseBoard(board_); }
    HRESULT Tune(int32_t khz, int32_t* signal) { return tvapi::Tune(board_, clock_, khz, signal); }
    HRESULT SetTVAudioMode(int32_t mode) { return tvapi::SetTVAudioMode(board_, mode); }
    HRESULT SetMpegParam(const TVAPI_MPEG_PARAM* param) {
        return tvapi::SetMpegParam(board_, graph_ && builder_, param);
    }

    int32_t build_error() const { return build_error_; }
    CAverApi& board() { return board_; }

private:
    HRESULT InitTuner();
    HRESULT InitCrossbar();
    HRESULT Crossbar(ComPtr<media::IAMCrossbar>* out);
    HRESULT Tuner(ComPtr<media::IAMTVTuner>* out);
    HRESULT ProcAmp(ComPtr<media::IAMVideoProcAmp>* out);
    // The named filter, else (only when the graph has none of that name) a
    // new one by class id (or the audio renderer device) added under it.
    HRESULT FindOrCreate(const char* name, const Guid* clsid, ComPtr<media::IBaseFilter>* out);
    HRESULT RemoveNamed(const char* name);
    HRESULT ConnectLayout(int32_t layout, media::IBaseFilter* capture);
    HRESULT CapturePin(media::IBaseFilter* capture, const Guid& category, const Guid* major, ComPtr<media::IPin>* out);

    CAverApi board_;
    std::string tuner_name_, tv_audio_name_, capture_name_ = "AVerMedia Hardware MPEG Card", crossbar_name_,
        audio_renderer_name_;
    std::string writer_file_;
    int32_t route_ = 0;
    uint32_t start_tick_ = 0, stop_tick_ = 0;
    int32_t build_error_ = 0;
    int32_t tuner_video_in_ = -1, svideo_in_ = -1, composite_in_ = -1, tuner_audio_in_ = -1, line_audio_in_ = -1,
            video_decoder_out_ = -1, audio_decoder_out_ = -1;
};

}  // namespace kiso::tvapi
