// Interfaces of the filters the TV engine's graphs control by name: the
// interlace-to-progressive filter ("Corvane IPCnv": its snapshot through
// the sample-grabber interface and its conversion switch) and the maker's
// sound filter ("Corvane Auralis": its channel selection). The slots are in
// the order the filters answer them; a slot the engine does not call keeps
// a body that answers "not implemented", which is all those filters do
// there.
#pragma once

#include <cstdint>

#include "platform/media/interfaces.h"

namespace kiso::tvapi {

using com::Guid;
using com::HRESULT;
using com::MakeGuid;

class ISampleGrabber : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("6B652FFF-11FE-4FCE-92AD-0266B5D7C78F");
    virtual HRESULT SetOneShot(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT SetMediaType(const media::MediaType*) { return com::E_NOTIMPL; }
    virtual HRESULT GetConnectedMediaType(media::MediaType*) { return com::E_NOTIMPL; }
    // On: every picture passed on is kept as the snapshot (an older one is
    // dropped when the switch changes).
    virtual HRESULT SetBufferSamples(int32_t on) = 0;
    // Without a buffer: `size` = the connected picture's bytes. With one:
    // copies min(size, snapshot) bytes and lowers `size` to the snapshot's
    // length when that is smaller; E_INVALIDARG while no snapshot is held
    // (or for a size of 0 or below); VFW_E_NOT_CONNECTED when the output is
    // not connected.
    virtual HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer) = 0;
    virtual HRESULT GetCurrentSample(media::IMediaSample**) { return com::E_NOTIMPL; }
    virtual HRESULT SetCallback(com::IUnknown*, int32_t) { return com::E_NOTIMPL; }
};

class IIPCnvEnable : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("F93A5124-C553-4A8D-8DC0-22A09C7387DD");
    // Non-zero converts interlaced pictures, 0 passes them through.
    virtual HRESULT SetEnable(int32_t on) = 0;
};

// The sound filter's control: its second slot selects the channels.
class IAuralisControl : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("5BA4A660-39A2-11D5-B4F8-00902751CABA");
    virtual HRESULT Reserved() { return com::E_NOTIMPL; }
    // 0 both channels as broadcast, 3 the main channel, 4 the sub channel.
    virtual HRESULT SetChannelSelect(uint8_t select) = 0;
};

// The filters' names in the engine's graphs.
inline constexpr const char* kIPCnvFilterName = "Corvane IPCnv";
inline constexpr const char* kAuralisFilterName = "Corvane Auralis";

}  // namespace kiso::tvapi
