// The playback graph on the media framework's own filters: a file source,
// the program-stream demultiplexer, the module's decoders and a video and
// an audio renderer (the SDL devices, or null renderers). It plays program
// stream files (whole, or a range of frames) and reports their end to its
// session from a thread of its own. Playing a program through the
// file-system plug-in needs the pack source, which this graph does not
// have: Start and the navigation-bound operations refuse.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "dvdvr/decoder/dec_graph.h"

namespace kiso::playback {

enum class RendererChoice { Devices, Null };

class ReferenceDecGraph final : public DecGraph {
public:
    ReferenceDecGraph(const DecoderClsids& decoders, RendererChoice renderers);
    ~ReferenceDecGraph() override;

    HRESULT Build() override;
    HRESULT Teardown() override;
    bool IsBuilt() override;
    void SetSettingsKey(reg::Root root, const std::string& path) override;
    void SetEventSink(IDecGraphEventSink* sink) override { sink_ = sink; }
    HRESULT SetStreamIo(const ::vr::PiStreamIoBlock*, void*) override { return com::S_OK; }
    HRESULT SetNavigation(const ::vr::ifo::VrIfoCaches*, const ::vr::ifo::VrTaggedList*) override {
        return com::S_OK;
    }

    HRESULT SetSpeed(int32_t speed) override;
    int32_t GetSpeed() override { return speed_; }
    HRESULT SetStillAudioMode(int32_t v) override { return Store(still_audio_mode_, v); }
    HRESULT GetStillAudioMode(int32_t* v) override { return Load(still_audio_mode_, v); }
    HRESULT SetAudioStream(int32_t v) override { return Store(audio_stream_, v); }
    HRESULT GetAudioStream(int32_t* v) override { return Load(audio_stream_, v); }
    HRESULT SetAudioOutputChannel(int32_t v) override { return Store(audio_channel_, v); }
    HRESULT GetAudioOutputChannel(int32_t* v) override { return Load(audio_channel_, v); }
    HRESULT SetSubpictureDisplay(int32_t v) override { return Store(subpicture_, v); }
    HRESULT GetSubpictureDisplay(int32_t* v) override { return Load(subpicture_, v); }
    HRESULT SetStillTime(int32_t v) override { return Store(still_time_, v); }
    HRESULT GetStillTime(int32_t* v) override { return Load(still_time_, v); }

    HRESULT Start(int32_t, int32_t, int32_t, int32_t) override { return com::E_NOTIMPL; }
    HRESULT Stop() override;
    HRESULT Seek(int32_t, bool, int32_t) override { return com::E_NOTIMPL; }
    HRESULT ResetRange() override { return com::S_OK; }
    HRESULT GetPosition(DecPosition* position) override;
    bool IsPlaying() override {
        std::lock_guard lk(graph_lock());
        return IsGraphRunning();
    }
    bool ProbeFreeBuffer() override { return false; }
    HRESULT LocateFrame(int32_t, NavPosition*) override { return com::E_NOTIMPL; }

    HRESULT SetOverlayOwner(::vr::PiWindow owner, int32_t x, int32_t y, int32_t width, int32_t height) override;
    HRESULT ShowOverlay(bool) override { return com::S_OK; }
    HRESULT SetOverlayPosition(int32_t, int32_t, int32_t, int32_t, int32_t) override { return com::S_OK; }
    HRESULT SetFullScreen(int32_t mode, void* out) override;
    HRESULT SetLiveMode(int32_t) override { return com::E_NOTIMPL; }
    HRESULT GetLiveSink(void*) override { return com::E_NOTIMPL; }
    HRESULT ControlOverlay(void*) override { return com::E_NOTIMPL; }
    HRESULT QueryVideoInfo(int32_t* info) override;
    HRESULT PlayFile(const std::string& path) override;
    HRESULT PlayFileRange(int32_t start, int32_t last, int32_t speed) override;
    HRESULT SeekFrame(int32_t frame) override;
    HRESULT CaptureStill(void*) override { return com::E_NOTIMPL; }
    HRESULT AdjustVolume(int32_t* in, int32_t* out) override;
    HRESULT ColorKey(void*, void*) override { return com::E_NOTIMPL; }
    HRESULT ColorControls(void*, void*) override { return com::E_NOTIMPL; }

private:
    static HRESULT Store(std::atomic<int32_t>& slot, int32_t v) {
        slot = v;
        return com::S_OK;
    }
    static HRESULT Load(const std::atomic<int32_t>& slot, int32_t* v) {
        if (!v) return com::E_POINTER;
        *v = slot;
        return com::S_OK;
    }
    // Source and demultiplexer on the file, connected to the decoders and
    // renderers; filters left unconnected leave the graph.
    HRESULT OpenFile(const std::string& path);
    HRESULT RunFrom(int32_t start, int32_t last);
    void StopWatching();
    void Watch();
    int32_t CurrentFrame();
    int32_t LastFrameOfFile();

    const DecoderClsids decoders_;
    const RendererChoice renderers_;
    std::atomic<IDecGraphEventSink*> sink_{nullptr};
    std::atomic<int32_t> speed_{1000};
    std::atomic<int32_t> still_audio_mode_{0}, audio_stream_{0}, audio_channel_{0}, subpicture_{1},
        still_time_{10};
    std::atomic<int32_t> window_mode_{0};
    std::string file_;  // under the graph lock
    bool built_ = false;  // under the graph lock
    ComPtr<media::IBaseFilter> video_decoder_, audio_decoder_, subpicture_decoder_, video_renderer_,
        audio_renderer_;
    std::thread watcher_;
    std::atomic<bool> watching_{false};
    std::atomic<int32_t> range_last_{INT32_MAX};
};

}  // namespace kiso::playback
