/*
 * Opens the board control library in a given folder and fills the binding's table of function
 * pointers from its exported names. Create opens the library first, then walks a local list that
 * pairs each name with its slot in the new object and counts the names found. A failed load is the
 * one case that gives no binding; a missing name still does, and Call in the header then answers
 * for the null slot.
 */
#include "dvdvr/encoder/aver_binding.h"

#include <iterator>

#include "platform/dynlib/bind_list.h"

namespace kiso::vr {

std::unique_ptr<AverBinding> AverBinding::Create(const std::string& folder) {
    // The constructor is private, so std::make_unique could not call it; new is used inside the
    // member function instead.
    std::unique_ptr<AverBinding> b(new AverBinding());
    if (b->library_.OpenIn(folder, "AverApi.dll") != dynlib::Result::Ok) return nullptr;
    // The slots lie in the heap object, so the addresses handed to the lookup stay good when
    // ownership passes to the caller.
    AverEntries& e = b->entries_;
    using dynlib::Bind;
    const dynlib::Binding bindings[] = {
        Bind("AVER_Free", e.Free),
        Bind("AVER_Get3DYC", e.Get3DYC),
        Bind("AVER_GetAudioBitRate", e.GetAudioBitRate),
        Bind("AVER_GetAudioMode", e.GetAudioMode),
        Bind("AVER_GetAudioSampleRate", e.GetAudioSampleRate),
        Bind("AVER_GetBalance", e.GetBalance),
        Bind("AVER_GetBass", e.GetBass),
        Bind("AVER_GetClosedGOP", e.GetClosedGOP),
        Bind("AVER_GetGOPStructure", e.GetGOPStructure),
        Bind("AVER_GetGhostReducer", e.GetGhostReducer),
        Bind("AVER_GetMPEGParam", e.GetMPEGParam),
        Bind("AVER_GetNEC61151Status", e.GetNEC61151Status),
        Bind("AVER_GetStreamType", e.GetStreamType),
        Bind("AVER_GetTVSystem", e.GetTVSystem),
        Bind("AVER_GetTreble", e.GetTreble),
        Bind("AVER_GetVideoBitRate", e.GetVideoBitRate),
        Bind("AVER_GetVideoResolution", e.GetVideoResolution),
        Bind("AVER_GetVolume", e.GetVolume),
        Bind("AVER_HWInit", e.HWInit),
        Bind("AVER_Is3DYCGRAvailable", e.Is3DYCGRAvailable),
        Bind("AVER_IsSignalPresent", e.IsSignalPresent),
        Bind("AVER_Set3DYC", e.Set3DYC),
        Bind("AVER_SetAudioBitRate", e.SetAudioBitRate),
        Bind("AVER_SetAudioMode", e.SetAudioMode),
        Bind("AVER_SetAudioSampleRate", e.SetAudioSampleRate),
        Bind("AVER_SetBalance", e.SetBalance),
        Bind("AVER_SetBass", e.SetBass),
        Bind("AVER_SetClosedGOP", e.SetClosedGOP),
        Bind("AVER_SetFreq", e.SetFreq),
        Bind("AVER_SetGOPStructure", e.SetGOPStructure),
        Bind("AVER_SetGhostReducer", e.SetGhostReducer),
        Bind("AVER_SetMPEGParam", e.SetMPEGParam),
        Bind("AVER_SetStreamType", e.SetStreamType),
        Bind("AVER_SetTVSystem", e.SetTVSystem),
        Bind("AVER_SetTreble", e.SetTreble),
        Bind("AVER_SetVideoBitRate", e.SetVideoBitRate),
        Bind("AVER_SetVideoResolution", e.SetVideoResolution),
        Bind("AVER_SetVolume", e.SetVolume),
        Bind("AVER_SyncSettingsPCToTV", e.SyncSettingsPCToTV),
        Bind("AVER_SetCombFilter", e.SetCombFilter),
        Bind("AVER_GetCombFilter", e.GetCombFilter),
        Bind("AVER_GetAvailableTVAudioMode", e.GetAvailableTVAudioMode),
        Bind("AVER_GetTVAudioMode", e.GetTVAudioMode),
        Bind("AVER_SetTVAudioMode", e.SetTVAudioMode),
    };
    // Ties the list to the count in the header: a new call needs a member in AverEntries, a row
    // here and a higher kAverEntryCount. A member added without a row still compiles and stays
    // null.
    static_assert(std::size(bindings) == kAverEntryCount);
    // One by one: a missing name leaves only its own entry empty.
    for (const dynlib::Binding& binding : bindings)
        if (b->library_.Symbol(binding.name, binding.slot) == dynlib::Result::Ok) ++b->bound_;
    // bound() can be anything from 0 to 44 here, so a caller that needs a certain call must look
    // at its entry.
    return b;
}

}  // namespace kiso::vr
