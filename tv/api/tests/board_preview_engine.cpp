/*
 * Runs live pictures from a capture card through the conversion filter into a null renderer, so
 * stills can be taken without a video window. InitTVCapture builds that chain, StartPreview turns
 * on snapshot buffering and runs it, and GetStillPicture then reads from the same filter.
 * CloseTVCapture takes the graph apart, as does the graph's destructor.
 */
#include "tv/api/tests/board_preview_engine.h"

#include "platform/board/board.h"
#include "platform/media/devices.h"
#include "platform/media/reference_filters.h"
#include "tv/api/graph/capture_graph.h"
#include "tv/api/graph/frequency_table.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi::testing {

namespace {

constexpr const char* kBoardPreviewCard = "AVerMedia Hardware MPEG Card";

// Every success code becomes TVAPI_OK; a failure keeps its HRESULT value.
int32_t BoardPreviewResult(HRESULT hr) { return com::Succeeded(hr) ? TVAPI_OK : static_cast<int32_t>(hr); }

}  // namespace

BoardPreviewGraph::~BoardPreviewGraph() { TearDown(); }

HRESULT BoardPreviewGraph::Build(const std::string&) {
    ComPtr<media::IBaseFilter> card, ipcnv, sink;
    ComPtr<media::IPin> capture, in, out, sinkIn;
    HRESULT hr = CreateGraph();
    if (com::Succeeded(hr)) hr = FindDevice(&card, media::CLSID_VideoInputDeviceCategory, kBoardPreviewCard);
    // The search can succeed without delivering a card, which must stop the build before the
    // pointer is used.
    if (com::Succeeded(hr) && !card) hr = com::E_FAIL;
    if (com::Succeeded(hr)) hr = CreateFilter(CLSID_CorvaneIPCnv, &ipcnv);
    if (com::Succeeded(hr)) hr = CreateFilter(media::CLSID_NullRenderer, &sink);
    if (com::Succeeded(hr)) hr = AddFilter(card.get(), kBoardPreviewCard);
    if (com::Succeeded(hr)) hr = AddFilter(ipcnv.get(), kIPCnvFilterName);
    if (com::Succeeded(hr)) hr = AddFilter(sink.get(), "Null Renderer");
    if (com::Succeeded(hr)) hr = FindPin(card.get(), &capture, media::PinDirection::Output, "Capture");
    if (com::Succeeded(hr)) hr = FindPin(ipcnv.get(), &in, media::PinDirection::Input, "XForm In");
    if (com::Succeeded(hr)) hr = FindPin(ipcnv.get(), &out, media::PinDirection::Output, "XForm Out");
    if (com::Succeeded(hr)) hr = FindPin(sink.get(), &sinkIn, media::PinDirection::Input);
    if (com::Succeeded(hr)) hr = ConnectPins(capture.get(), in.get(), true);
    if (com::Succeeded(hr)) hr = ConnectPins(out.get(), sinkIn.get(), true);
    // With no reference clock, the sink doesn't hold samples back until their time stamps.
    if (com::Succeeded(hr)) hr = SetSyncSource(nullptr);
    // One cleanup serves every step above, since a failure skips the rest. The first error is what
    // the caller gets, not the result of the cleanup.
    if (com::Failed(hr)) TearDown();
    return hr;
}

// Can be called repeatedly: once the graph is released, it returns S_OK at once.
HRESULT BoardPreviewGraph::TearDown() {
    if (!graph()) return com::S_OK;
    StopAndWait();
    RemoveAllFilters();
    return ReleaseGraph();
}

BoardPreviewEngine::BoardPreviewEngine(TVAPI_HWND window) : CTVEngine(window, TVAPI_ENGINE_DSHOW) {}

int32_t BoardPreviewEngine::InitTVCapture(TVAPI_HWND owner, int32_t, int32_t) {
    ownerWindow = owner;
    return BoardPreviewResult(graph_.Build(""));
}

int32_t BoardPreviewEngine::CloseTVCapture() { return BoardPreviewResult(graph_.TearDown()); }

int32_t BoardPreviewEngine::StartPreview() {
    // Set before running, so that the first picture to arrive can already be kept.
    HRESULT hr = graph_.SetSnapshotBuffering(1);
    if (com::Succeeded(hr)) hr = graph_.Run();
    return BoardPreviewResult(hr);
}

int32_t BoardPreviewEngine::StopPreview() { return BoardPreviewResult(graph_.StopAndWait()); }

int32_t BoardPreviewEngine::SetInputMode(int32_t mode) {
    inputMode = mode;
    return TVAPI_OK;
}

int32_t BoardPreviewEngine::SetChannel(int32_t, int32_t tuningChannel) {
    const int32_t khz = DefaultChannelFrequency(0, tuningChannel);
    board::Board* b = KisoBoard_Instance();
    // The checks run in this order so that no negative frequency is cast and no null board is
    // called. `channel` changes only after the board accepted the frequency.
    if (khz <= 0 || !b || b->Tune(static_cast<uint32_t>(khz)) != board::kOk) return TVAPI_E_RANGE;
    channel = tuningChannel;
    return TVAPI_OK;
}

int32_t BoardPreviewEngine::GetStillPicture(uint8_t* buffer, int32_t size) {
    if (!buffer) return TVAPI_E_NOOUTPUT;
    // False because StartPreview already switched buffering on; toggling here would switch it off
    // after the first still.
    return BoardPreviewResult(graph_.GetSnapshot(buffer, size, false));
}

}  // namespace kiso::tvapi::testing
