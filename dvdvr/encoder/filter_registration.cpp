/*
 * Makes the four capture filters known to the platform, so that the graph code can create them by
 * class id. One static table pairs each class with its creating function and the description of
 * its pins, and both functions walk that table. Registering adds the class before the filter
 * entry; unregistering takes them away in the opposite order. A new filter needs only its pin
 * arrays and a table row.
 */
#include "dvdvr/encoder/filter_registration.h"

#include "dvdvr/encoder/av_synchronizer.h"
#include "dvdvr/encoder/dvd_media_guids.h"
#include "dvdvr/encoder/enc_dump.h"
#include "dvdvr/encoder/lpcm_filter.h"
#include "dvdvr/encoder/vr_splitter.h"
#include "platform/com/factory.h"
#include "platform/media/kiso_media.h"

namespace kiso::vr {

using namespace com;
using namespace media;

namespace {

constexpr uint32_t kMerit = KISO_MERIT_DO_NOT_USE;  // 0x200000
const Guid kNull{};

const KisoRegPinType kSplitterIn[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_PROGRAM}};
const KisoRegPinType kSplitterVideo[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO}};
const KisoRegPinType kSplitterAudio[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3}};
const KisoRegPinType kSplitterSub[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_SUBPICTURE}};
// The first number of a pin is 0 for an input and 1 for an output.
const KisoRegPin kSplitterPins[] = {
    {0, 1, kSplitterIn}, {1, 1, kSplitterVideo}, {1, 1, kSplitterAudio}, {1, 1, kSplitterSub}};

const KisoRegPinType kAny[] = {{kNull, kNull}};
const KisoRegPin kDumpPins[] = {{0, 1, kAny}};

const KisoRegPinType kPcm[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
const KisoRegPin kLpcmPins[] = {{0, 1, kPcm}, {1, 1, kAny}};

const KisoRegPinType kVideoPinTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}};
const KisoRegPin kSyncPins[] = {{0, 1, kVideoPinTypes}, {0, 1, kPcm}, {1, 1, kVideoPinTypes}, {1, 1, kPcm}};

struct Entry {
    const Guid* clsid;
    KisoCreateFn create;
    KisoRegFilter filter;
};

// The number before each pin array must equal its length, 4 for the splitter's one input and three
// outputs.
const Entry kEntries[] = {
    {&CLSID_VRSplitter, &CreateOf<VRSplitter>, {CLSID_VRSplitter, "VRSplitter", nullptr, kMerit, 4, kSplitterPins}},
    {&CLSID_EncDump, &CreateOf<EncDump>, {CLSID_EncDump, "EncDump", nullptr, kMerit, 1, kDumpPins}},
    {&CLSID_LPCMFilter, &CreateOf<LPCMFilter>, {CLSID_LPCMFilter, "LPCMFilter", nullptr, kMerit, 2, kLpcmPins}},
    {&CLSID_AVSynchronizer, &CreateOf<AVSynchronizer>,
     {CLSID_AVSynchronizer, "AVSynchronizer", nullptr, kMerit, 4, kSyncPins}},
};

}  // namespace

// Stops at the first error and returns it; rows registered before that stay registered.
HRESULT RegisterCaptureFilters() {
    for (const Entry& e : kEntries) {
        HRESULT hr = KisoCom_RegisterClass(e.clsid, e.create);
        if (Succeeded(hr)) hr = KisoMedia_RegisterFilter(nullptr, &e.filter);
        if (Failed(hr)) return hr;
    }
    return S_OK;
}

void UnregisterCaptureFilters() {
    for (const Entry& e : kEntries) {
        KisoMedia_UnregisterFilter(nullptr, e.clsid);
        KisoCom_UnregisterClass(e.clsid, e.create);
    }
}

}  // namespace kiso::vr
