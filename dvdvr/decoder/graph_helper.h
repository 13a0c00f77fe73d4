// The base of the playback graph: owns the graph manager and a lock, runs,
// pauses and stops the graph, and offers the framework's graph plumbing on
// its own graph manager to the derived graph's build and teardown.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/media/graph_plumbing.h"
#include "platform/media/interfaces.h"

namespace kiso::playback {

using com::HRESULT;
using media::ComPtr;

class GraphHelper {
public:
    // Polls for the running state after an unfinished Run, in 100 ms steps.
    static constexpr uint32_t kRunPollMs = 100;
    static constexpr int kRunPolls = 50;

    GraphHelper() = default;
    GraphHelper(const GraphHelper&) = delete;
    GraphHelper& operator=(const GraphHelper&) = delete;
    virtual ~GraphHelper() = default;

    virtual HRESULT Build() = 0;
    virtual HRESULT Teardown() = 0;

    // There is a graph manager and it runs.
    virtual bool IsGraphRunning();
    // Run's result (after a failure the graph is stopped again); S_FALSE
    // when the graph was still not running after the polls; E_FAIL without
    // a graph manager.
    virtual HRESULT RunGraph();
    virtual HRESULT StopGraph();
    virtual HRESULT PauseGraph();
    // 0 stopped, 1 paused, 2 running (0 without the control interface);
    // E_FAIL without a graph manager.
    virtual int32_t GetGraphState();

    media::IGraphBuilder* graph() const { return graph_.get(); }

protected:
    // Makes the graph manager; S_OK when there is one.
    HRESULT CreateGraph();
    void ReleaseGraph() { graph_.reset(); }

    HRESULT AddFilterOnce(media::IBaseFilter* filter, const std::string& name) {
        return media::AddFilterOnce(graph_.get(), filter, name);
    }
    HRESULT AddFilterByClass(const com::Guid& clsid, const std::string& name, ComPtr<media::IBaseFilter>* filter) {
        return media::AddFilterByClass(graph_.get(), clsid, name, filter);
    }
    HRESULT HasFilterOfClass(const com::Guid& clsid) { return media::HasFilterOfClass(graph_.get(), clsid); }
    HRESULT ConnectPinsDirect(media::IPin* out, media::IPin* in, const media::MediaType* type) {
        return media::ConnectPinsDirect(graph_.get(), out, in, type);
    }
    HRESULT ConnectPinsThroughGraph(media::IPin* out, media::IPin* in) {
        return media::ConnectPinsThroughGraph(graph_.get(), out, in);
    }
    HRESULT ConnectToFreeInput(media::IPin* out, media::IBaseFilter* filter, const com::Guid& major,
                               const com::Guid& sub) {
        return media::ConnectToFreeInput(graph_.get(), out, filter, major, sub);
    }
    HRESULT ConnectPinToFilter(media::IPin* out, media::IBaseFilter* filter, const com::Guid& major,
                               const com::Guid& sub) {
        return media::ConnectPinToFilter(graph_.get(), out, filter, major, sub);
    }
    HRESULT ConnectFilters(media::IBaseFilter* up, media::IBaseFilter* down, const com::Guid& major,
                           const com::Guid& sub) {
        return media::ConnectFilters(graph_.get(), up, down, major, sub);
    }
    HRESULT DisconnectDownstream(media::IPin* pin) { return media::DisconnectDownstream(graph_.get(), pin); }
    HRESULT RemoveFilterTree(media::IBaseFilter* filter) { return media::RemoveFilterTree(graph_.get(), filter); }

    ComPtr<media::IGraphBuilder> graph_;
    std::recursive_mutex graph_lock_;

private:
    ComPtr<media::IMediaControl> Control();
};

}  // namespace kiso::playback
