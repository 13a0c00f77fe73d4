/*
 * Creates the graph manager on demand and drives it through its media control interface, which is
 * asked for anew on each call. Running, stopping and pausing hold the graph lock and give E_FAIL
 * until CreateGraph has made a manager; the state queries take no lock.
 */
#include "dvdvr/decoder/graph_helper.h"

#include "platform/com/factory.h"
#include "platform/media/guids.h"

namespace kiso::playback {

using namespace com;
using media::FilterState;

HRESULT GraphHelper::CreateGraph() {
    if (graph_) return S_OK;
    HRESULT hr = S_OK;
    graph_ = CreateInstance<media::IGraphBuilder>(media::CLSID_FilterGraph, &hr);
    if (Failed(hr)) return hr;
    return graph_ ? S_OK : E_FAIL;
}

ComPtr<media::IMediaControl> GraphHelper::Control() { return graph_.As<media::IMediaControl>(); }

bool GraphHelper::IsGraphRunning() { return graph_ && GetGraphState() == 2; }

HRESULT GraphHelper::RunGraph() {
    std::lock_guard lk(graph_lock_);
    ComPtr<media::IMediaControl> control = Control();
    if (!graph_ || !control) return E_FAIL;
    const HRESULT hr = control->Run();
    // A failed run may leave part of the graph started, so all of it is stopped; the caller still
    // gets the error of Run, not that of Stop.
    if (Failed(hr)) {
        control->Stop();
        return hr;
    }
    // S_FALSE means the graph is still on its way to running, so the state is polled up to
    // kRunPolls times, each wait lasting at most kRunPollMs.
    if (hr != S_FALSE) return S_OK;
    for (int i = 0; i < kRunPolls; ++i) {
        FilterState state = FilterState::Stopped;
        control->GetState(kRunPollMs, &state);
        if (state == FilterState::Running) return S_OK;
    }
    return S_FALSE;
}

HRESULT GraphHelper::StopGraph() {
    std::lock_guard lk(graph_lock_);
    ComPtr<media::IMediaControl> control = Control();
    if (!graph_ || !control) return E_FAIL;
    return control->Stop();
}

HRESULT GraphHelper::PauseGraph() {
    std::lock_guard lk(graph_lock_);
    ComPtr<media::IMediaControl> control = Control();
    if (!graph_ || !control) return E_FAIL;
    return control->Pause();
}

int32_t GraphHelper::GetGraphState() {
    if (!graph_) return E_FAIL;
    ComPtr<media::IMediaControl> control = Control();
    if (!control) return 0;
    FilterState state = FilterState::Stopped;
    control->GetState(1000, &state);
    return static_cast<int32_t>(state);
}

}  // namespace kiso::playback
