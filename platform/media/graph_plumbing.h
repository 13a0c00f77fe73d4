// Plumbing for building and dismantling a filter graph by hand: add
// filters by class, find pins by direction, media type or name, connect
// pins directly or through the graph, and remove a filter with everything
// downstream of it. Shared by the graph-building helpers of the playback
// and the recording graphs; none of these take a lock of their own.
#pragma once

#include <string>

#include "platform/media/interfaces.h"

namespace kiso::media {

// S_OK without adding when a filter of the same class is in the graph;
// otherwise the result of adding it.
HRESULT AddFilterOnce(IFilterGraph* graph, IBaseFilter* filter, const std::string& name);

// The graph's filter named `name`: the look-up's failure when there is
// none; found, it goes into an empty (or null) slot (S_OK), a slot holding
// the same filter gives S_OK, one holding another S_FALSE.
HRESULT FindFilterByName(IFilterGraph* graph, const std::string& name, ComPtr<IBaseFilter>* slot);

// A filter named `name` in the graph answers as FindFilterByName. Without
// one, the slot's filter (or a new one of the class) is added under the
// name; a failed creation or a failed add is returned and the slot keeps
// what it held. The slot may be null.
HRESULT AddFilterByClass(IFilterGraph* graph, const Guid& clsid, const std::string& name,
                         ComPtr<IBaseFilter>* slot);

// S_OK when some filter of the graph is of the class, else VFW_E_NOT_FOUND.
HRESULT HasFilterOfClass(IFilterGraph* graph, const Guid& clsid);

// True when both identifiers are null, or when one of the pin's types has
// the major type and subtype (a null identifier matching any).
bool PinHasType(IPin* pin, const Guid& major, const Guid& sub);

// The first pin of the direction offering the type: unconnected ones only,
// or any.
ComPtr<IPin> FindFreePin(IBaseFilter* filter, PinDirection dir, const Guid& major, const Guid& sub);
ComPtr<IPin> FindAnyPin(IBaseFilter* filter, PinDirection dir, const Guid& major, const Guid& sub);
ComPtr<IPin> FindPinByName(IBaseFilter* filter, const std::string& name, PinDirection dir);

// S_OK when the two are already connected to each other, E_FAIL when
// either is connected elsewhere, else the direct connection's result.
HRESULT ConnectPinsDirect(IFilterGraph* graph, IPin* out, IPin* in, const MediaType* type);
// Both pins unconnected and of the right direction (E_FAIL otherwise); the
// graph may put converters between them.
HRESULT ConnectPinsThroughGraph(IGraphBuilder* graph, IPin* out, IPin* in);
// Tries the filter's unconnected input pins with a type of the two
// identifiers; the last result.
HRESULT ConnectToFreeInput(IFilterGraph* graph, IPin* out, IBaseFilter* filter, const Guid& major, const Guid& sub);
// The first free input pin offering the type, connected directly; E_FAIL
// when there is none.
HRESULT ConnectPinToFilter(IFilterGraph* graph, IPin* out, IBaseFilter* filter, const Guid& major, const Guid& sub);
// The filter's first unconnected input receives the pin (directly, no
// type); E_FAIL when there is none.
HRESULT ConnectToFirstFreeInput(IFilterGraph* graph, IPin* out, IBaseFilter* filter);

// What ConnectFilters does when `down` has no free input offering the type:
// try its free inputs with a type made of the two identifiers, or hand the
// output to its first free input untyped.
enum class UntypedFallback { TypedFreeInput, FirstFreeInput };

// A free output of `up` offering the type to a free input of `down`; S_OK
// when `up` has nothing to connect.
HRESULT ConnectFilters(IFilterGraph* graph, IBaseFilter* up, IBaseFilter* down, const Guid& major, const Guid& sub,
                       UntypedFallback fallback = UntypedFallback::TypedFreeInput);

// Disconnects a connected pin and removes the tree behind its peer.
HRESULT DisconnectDownstream(IFilterGraph* graph, IPin* pin);
// Removes everything downstream of the filter, and the filter itself when
// none of its input pins is still connected.
HRESULT RemoveFilterTree(IFilterGraph* graph, IBaseFilter* filter);

}  // namespace kiso::media
