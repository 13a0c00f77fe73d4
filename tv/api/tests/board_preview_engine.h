// Test support: a small live engine for previews on the tuner board. Its
// graph, made of the engine toolkit's pieces, takes the board's "Capture"
// pin through "Corvane IPCnv" (whose class must be registered, e.g. by
// loading CorvIPCnv.so) into a null renderer; it tunes the board to the
// default terrestrial frequency of the tuning channel and takes still pictures as
// the interlace filter's snapshot (24 bits, bottom-up, of the picture the
// buffer's size names). Every other operation is the base engine's.
#pragma once

#include "tv/api/graph/tv_graph.h"
#include "tv/api/tv_engine.h"

namespace kiso::tvapi::testing {

class BoardPreviewGraph final : public CTVGraph {
public:
    ~BoardPreviewGraph() override;
    HRESULT Build(const std::string& file) override;
    HRESULT TearDown() override;
    int32_t IsAudioConnected() override { return 0; }
    HRESULT SetAudio(int32_t) override { return com::S_OK; }
    HRESULT GetLength(int64_t*) override { return com::E_NOTIMPL; }
};

class BoardPreviewEngine final : public CTVEngine {
public:
    explicit BoardPreviewEngine(TVAPI_HWND window);

    int32_t InitTVCapture(TVAPI_HWND owner, int32_t sizeCode, int32_t flag) override;
    int32_t CloseTVCapture() override;
    int32_t StartPreview() override;
    int32_t StopPreview() override;
    int32_t SetInputMode(int32_t mode) override;
    int32_t SetChannel(int32_t displayChannel, int32_t tuningChannel) override;
    int32_t GetStillPicture(uint8_t* buffer, int32_t size) override;

private:
    BoardPreviewGraph graph_;
};

}  // namespace kiso::tvapi::testing
