// The graph-building base that the plug-ins' graphs and the board encoder
// module build on: one filter graph with a lock around its creation and
// its run, stop and pause; filters added by class, by registered name or
// from a device category; filters and pins found by name, direction and
// media type; pins connected by name, by direction and by type; filter
// chains torn down. The filter and pin operations take no lock: they run
// under the caller's (the graph lock, or the encoder proxy's lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/media/interfaces.h"

namespace kiso::vr {

using com::ComPtr;
using com::Guid;
using com::HRESULT;

class FilterGraphHelper {
public:
    // The wait for the running state after an unfinished Run: 100 ms polls,
    // at most this many.
    static constexpr uint32_t kRunPollMs = 100;
    static constexpr int kRunPolls = 50;
    // A device's friendly name is cut to this length and compared with the
    // wanted one on its first kDeviceNameCompare characters.
    static constexpr size_t kDeviceNameMax = 80;
    static constexpr size_t kDeviceNameCompare = 30;
    // The least merit of a filter found by its registered name.
    static constexpr uint32_t kRegisteredMerit = 0x200000;

    FilterGraphHelper() = default;
    FilterGraphHelper(const FilterGraphHelper&) = delete;
    FilterGraphHelper& operator=(const FilterGraphHelper&) = delete;
    virtual ~FilterGraphHelper() = default;

    virtual HRESULT BuildGraph() = 0;
    virtual HRESULT DestroyGraph() = 0;
    // A graph exists and runs.
    virtual bool IsRunning();
    // Run's result (after a failure the graph is stopped again); S_FALSE
    // when the graph still did not run after the polls; E_FAIL without a
    // graph or its control interface.
    virtual HRESULT Run();
    // Stops, then waits up to 1000 ms for the state; the stop's result.
    virtual HRESULT Stop();
    virtual HRESULT Pause();
    // 0 stopped, 1 paused, 2 running after waiting up to 1000 ms; 0 without
    // the control interface; E_FAIL without a graph.
    virtual int32_t GetState();

    // Makes the filter graph manager; S_OK when there is one.
    HRESULT CreateGraph();
    void ReleaseGraph();
    media::IGraphBuilder* graph() const { return graph_.get(); }
    std::recursive_mutex& helper_lock() { return helper_lock_; }

    // ---- filters (the slot may be null where it says so) ----

    // The graph's filter of that name: its failure when there is none;
    // found, an empty (or null) slot receives it (S_OK), a slot holding the
    // same filter gives S_OK, one holding another S_FALSE.
    HRESULT FindFilterByName(const std::string& name, ComPtr<media::IBaseFilter>* slot);
    // A name already in the graph answers as FindFilterByName. Otherwise
    // the slot's filter or a new one of the class is added under the name
    // and an empty slot receives it: S_OK, or the failure of the creation
    // or of the add.
    HRESULT AddFilterByClass(const Guid& clsid, const std::string& name, ComPtr<media::IBaseFilter>* slot);
    // A device of the category whose friendly name agrees with `friendly`
    // (both cut to 80 characters) in its first 30 characters, or the first
    // device when no name is given; E_FAIL when there is none or it cannot
    // be bound. Added under `name`; the add's result.
    HRESULT AddFilterFromCategory(const Guid& category, const char* friendly, const std::string& name,
                                  ComPtr<media::IBaseFilter>* slot);
    // The first registered filter (merit 0x200000 or more) of exactly that
    // name, unless the slot holds one; S_FALSE when none is registered.
    HRESULT AddFilterByRegisteredName(const std::string& name, ComPtr<media::IBaseFilter>* slot);
    // Disconnects everything downstream of the filter's outputs and
    // removes the filter unless an input of it is still connected.
    HRESULT RemoveDownstream(media::IBaseFilter* filter);
    // Disconnects the pin from its peer and removes what lies downstream.
    HRESULT DisconnectAndRemoveDownstream(media::IPin* pin);

    // ---- pins (a null identifier leaves that part of the type open) ----

    static ComPtr<media::IPin> FindPinByName(media::IBaseFilter* filter, const std::string& name,
                                             media::PinDirection dir);
    static ComPtr<media::IPin> FindPin(media::IBaseFilter* filter, media::PinDirection dir, const Guid& major,
                                       const Guid& sub);
    static ComPtr<media::IPin> FindUnconnectedPin(media::IBaseFilter* filter, media::PinDirection dir,
                                                  const Guid& major, const Guid& sub);

    // ---- connections ----

    // Two pins already connected to each other give S_OK, a pin connected
    // elsewhere E_FAIL; otherwise a direct connection with the type.
    HRESULT ConnectPins(media::IPin* out, media::IPin* in, const media::MediaType* type);
    // To the filter's first free input that takes the type; E_FAIL when
    // either is missing or there is no such input.
    HRESULT ConnectPinToFilter(media::IPin* out, media::IBaseFilter* filter, const Guid& major, const Guid& sub);
    // Output pin `out_name` of `up` to input pin `in_name` of `down`, with
    // the first type of the output that matches; E_FAIL when a filter is
    // missing, VFW_E_NOT_FOUND when a pin is, S_FALSE when no type matches.
    HRESULT ConnectByPinNames(media::IBaseFilter* up, const std::string& out_name, media::IBaseFilter* down,
                              const std::string& in_name, const Guid& major, const Guid& sub);
    // A free output of `up` that offers the type to a free input of `down`
    // (to its first free input when none takes the type); S_OK when `up`
    // has nothing to connect.
    HRESULT ConnectFilters(media::IBaseFilter* up, media::IBaseFilter* down, const Guid& major, const Guid& sub);
    // The filter's first unconnected input receives the pin.
    HRESULT ConnectToFirstFreeInput(media::IPin* out, media::IBaseFilter* filter);

protected:
    ComPtr<media::IGraphBuilder> graph_;
    std::recursive_mutex helper_lock_;

private:
    ComPtr<media::IMediaControl> Control() const;
    // Adds the filter under the name and stores it in an empty slot.
    HRESULT AddAndKeep(media::IBaseFilter* filter, const std::string& name, ComPtr<media::IBaseFilter>* slot);
};

}  // namespace kiso::vr
