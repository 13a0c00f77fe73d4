// The base of the TV engine's graphs: one filter graph of the media
// framework with its control, event and seeking interfaces and a capture
// graph builder, and the building blocks every graph uses: creating
// filters, finding capture devices by friendly name and pins by direction,
// name, category and type, connecting with retries, removing filters, and
// running, pausing and stopping with waits. The waits go through the
// clock given at construction (a test's FakeClock passes them at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/media/analog.h"
#include "platform/media/interfaces.h"
#include "platform/msg/message.h"

namespace kiso::tvapi {

using com::ComPtr;
using com::Guid;
using com::HRESULT;

// Graph states as the engine reads them.
inline constexpr int32_t kGraphStopped = 0, kGraphPaused = 1, kGraphRunning = 2;

class CGraphBase {
public:
    // Connection attempts and the pause after each failed one.
    static constexpr int kConnectTries = 10;
    static constexpr std::chrono::milliseconds kConnectPause{500};
    // State queries while stopping or asking the state, each waiting this
    // long, and the pause after a stop query that did not see stopped.
    static constexpr int kStateQueries = 10;
    static constexpr uint32_t kStateQueryMs = 500;
    static constexpr std::chrono::milliseconds kStopPause{100};

    explicit CGraphBase(clock::Clock& clock = clock::SystemClock());
    CGraphBase(const CGraphBase&) = delete;
    CGraphBase& operator=(const CGraphBase&) = delete;
    virtual ~CGraphBase();

    // Makes the filter graph when there is none and takes whichever of its
    // control, seeking and event interfaces is missing. With a window, the
    // graph's events are posted to it as `message` (wParam the event code,
    // lParam `instance`). Any failure releases everything.
    HRESULT CreateGraph(msg::WindowId notify = 0, uint32_t message = 0, intptr_t instance = 0);
    HRESULT ReleaseGraph();
    // Makes the capture graph builder over the filter graph (E_FAIL
    // without a graph).
    HRESULT CreateCaptureBuilder();
    HRESULT ReleaseCaptureBuilder();

    HRESULT CreateFilter(const Guid& clsid, ComPtr<media::IBaseFilter>* out);
    // The first device of the category whose friendly name contains
    // `pattern` (case-sensitive). None matching: S_OK and `out` empty; an
    // empty category: E_FAIL.
    HRESULT FindDevice(ComPtr<media::IBaseFilter>* out, const Guid& category, const char* pattern);
    HRESULT AddFilter(media::IBaseFilter* filter, const char* name);
    // Directly (no type given) or through the graph, up to kConnectTries
    // times with a pause after each failure; pins already connected to each
    // other and a partial connection count as done (0).
    HRESULT ConnectPins(media::IPin* out, media::IPin* in, bool direct);
    // Optionally disconnects every connected pin (the peer first), then
    // removes the filter from the graph.
    HRESULT RemoveFilter(media::IBaseFilter* filter, bool disconnect_first);
    // Removes every filter with its connections; the first failure ends it.
    HRESULT RemoveAllFilters();
    // The first pin of the direction whose name begins with `prefix`, whose
    // category (through its property set) is `category` and which offers a
    // type of `major` and `sub`; each test only when given. E_FAIL when no
    // pin passes.
    HRESULT FindPin(media::IBaseFilter* filter, ComPtr<media::IPin>* out, media::PinDirection dir,
                    const char* prefix = nullptr, const Guid* category = nullptr, const Guid* major = nullptr,
                    const Guid* sub = nullptr);

    HRESULT Run();
    HRESULT Pause();
    // Stops, then waits for the stopped state.
    HRESULT StopAndWait();
    // kGraphStopped, kGraphPaused or kGraphRunning; a graph that cannot
    // cue reads as paused.
    HRESULT GetState(int32_t* state);
    // Null runs the graph without a clock.
    HRESULT SetSyncSource(media::IReferenceClock* clock);

    media::IGraphBuilder* graph() const { return graph_.get(); }
    media::ICaptureGraphBuilder2* capture_builder() const { return builder_.get(); }

protected:
    clock::Clock& clock_;
    ComPtr<media::IGraphBuilder> graph_;
    ComPtr<media::ICaptureGraphBuilder2> builder_;
    ComPtr<media::IMediaControl> control_;
    ComPtr<media::IMediaEvent> event_;
    ComPtr<media::IMediaSeeking> seeking_;

private:
    void StopForwarding();

    // Posts the graph's events to the notify window.
    std::thread forwarder_;
    std::atomic<bool> forwarding_{false};
};

}  // namespace kiso::tvapi
