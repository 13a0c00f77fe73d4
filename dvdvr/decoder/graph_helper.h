// The base of the playback graph: the plug-ins' graph-building helper under
// the playback graph's own names (it keeps the helper as a member, so that
// the playback graph's own Stop and Start stay apart from the graph's run,
// stop and pause), and the framework's graph plumbing on its graph manager
// for the derived graph's build and teardown.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "dvdvr/plugcommon/filter_graph_helper.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/interfaces.h"

namespace kiso::playback {

using com::HRESULT;
using media::ComPtr;

class GraphHelper {
public:
    static constexpr uint32_t kRunPollMs = vr::FilterGraphHelper::kRunPollMs;
    static constexpr int kRunPolls = vr::FilterGraphHelper::kRunPolls;

    GraphHelper() : helper_(*this) {}
    GraphHelper(const GraphHelper&) = delete;
    GraphHelper& operator=(const GraphHelper&) = delete;
    virtual ~GraphHelper() = default;

    virtual HRESULT Build() = 0;
    virtual HRESULT Teardown() = 0;

    // There is a graph manager and it runs.
    virtual bool IsGraphRunning() { return helper_.IsRunning(); }
    // Run's result (after a failure the graph is stopped again); S_FALSE
    // when the graph was still not running after the polls; E_FAIL without
    // a graph manager.
    virtual HRESULT RunGraph() { return helper_.Run(); }
    virtual HRESULT StopGraph() { return helper_.Stop(); }
    virtual HRESULT PauseGraph() { return helper_.Pause(); }
    // 0 stopped, 1 paused, 2 running (0 without the control interface);
    // E_FAIL without a graph manager.
    virtual int32_t GetGraphState() { return helper_.GetState(); }

    media::IGraphBuilder* graph() const { return helper_.graph(); }

protected:
    // Makes the graph manager; S_OK when there is one.
    HRESULT CreateGraph() { return helper_.CreateGraph(); }
    void ReleaseGraph() { helper_.ReleaseGraph(); }
    std::recursive_mutex& graph_lock() { return helper_.helper_lock(); }

    HRESULT AddFilterOnce(media::IBaseFilter* filter, const std::string& name) {
        return media::AddFilterOnce(graph(), filter, name);
    }
    HRESULT AddFilterByClass(const com::Guid& clsid, const std::string& name, ComPtr<media::IBaseFilter>* filter) {
        return media::AddFilterByClass(graph(), clsid, name, filter);
    }
    HRESULT HasFilterOfClass(const com::Guid& clsid) { return media::HasFilterOfClass(graph(), clsid); }
    HRESULT ConnectPinsDirect(media::IPin* out, media::IPin* in, const media::MediaType* type) {
        return media::ConnectPinsDirect(graph(), out, in, type);
    }
    HRESULT ConnectPinsThroughGraph(media::IPin* out, media::IPin* in) {
        return media::ConnectPinsThroughGraph(graph(), out, in);
    }
    HRESULT ConnectToFreeInput(media::IPin* out, media::IBaseFilter* filter, const com::Guid& major,
                               const com::Guid& sub) {
        return media::ConnectToFreeInput(graph(), out, filter, major, sub);
    }
    HRESULT ConnectPinToFilter(media::IPin* out, media::IBaseFilter* filter, const com::Guid& major,
                               const com::Guid& sub) {
        return media::ConnectPinToFilter(graph(), out, filter, major, sub);
    }
    HRESULT ConnectFilters(media::IBaseFilter* up, media::IBaseFilter* down, const com::Guid& major,
                           const com::Guid& sub) {
        return media::ConnectFilters(graph(), up, down, major, sub);
    }
    HRESULT DisconnectDownstream(media::IPin* pin) { return media::DisconnectDownstream(graph(), pin); }
    HRESULT RemoveFilterTree(media::IBaseFilter* filter) { return media::RemoveFilterTree(graph(), filter); }

private:
    // The shared helper, building and tearing down through this graph.
    class Helper final : public vr::FilterGraphHelper {
    public:
        explicit Helper(GraphHelper& owner) : owner_(owner) {}
        HRESULT BuildGraph() override { return owner_.Build(); }
        HRESULT DestroyGraph() override { return owner_.Teardown(); }

    private:
        GraphHelper& owner_;
    };

    Helper helper_;
};

}  // namespace kiso::playback
