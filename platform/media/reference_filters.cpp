/*
 * Registers the framework's filters, giving each a class factory entry and a filter registry
 * entry. The constant tables are built in layers: type lists make pin lists through In and Out,
 * and pin lists fill the rows of a ReferenceFilter table. RegisterReferenceFilters walks that
 * table once per process, then adds the audio renderer's entries in its own category, two classes
 * that get no filter entry here, and the board's filters. The tables have static storage, so the
 * pointers from entry to pins to types hold as long as the module is loaded.
 */
#include "platform/media/reference_filters.h"

#include <mutex>

#include "platform/com/factory.h"
#include "platform/board/capture_filters.h"
#include "platform/media/analog.h"
#include "platform/media/kiso_media.h"
#include "platform/media/overlay_mixer.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {


constexpr KisoRegPinType kStreamIn[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM}};
// One pin entry with five alternative types, a major type and a subtype each; it does not mean
// five output pins.
constexpr KisoRegPinType kDemuxOut[] = {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO},
                                        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO},
                                        {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3},
                                        {MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO},
                                        {MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE}};
// The same MPEG-2 video in three packings: a bare stream, PES packets and encrypted DVD packs. The
// sub-picture and audio lists below repeat this scheme, so a packing added to one stream probably
// concerns the others too.
constexpr KisoRegPinType kVideoInTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO},
                                       {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_VIDEO},
                                       {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO}};
constexpr KisoRegPinType kSubpicInTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE},
                                        {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_SUBPICTURE},
                                        {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_SUBPICTURE}};
// Shared by the video decoder's output and the video renderers' input, so a format added here is
// announced on both sides and both must handle it.
constexpr KisoRegPinType kVideoOutTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_I420}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
constexpr KisoRegPinType kLine21OutTypes[] = {{MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_GOPPacket}};
constexpr KisoRegPinType kAudioIn[] = {
    {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO},          {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload},
    {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet},          {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3},
    {MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO},       {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO},
    {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DOLBY_AC3},        {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_LPCM_AUDIO},
    {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_AUDIO}, {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3},
    {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_LPCM_AUDIO}};
constexpr KisoRegPinType kPcm[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
// GUID_NULL in both fields names no particular type; the file writer and the null renderer are
// registered with it.
constexpr KisoRegPinType kAny[] = {{com::GUID_NULL, com::GUID_NULL}};

// Takes the table as an array reference so that N is deduced and the count cannot drift from the
// table; a pointer parameter would lose the length. The result keeps a pointer to the table, which
// must therefore be static. The first field is 0 for an input pin, 1 for an output pin.
template <size_t N>
constexpr KisoRegPin In(const KisoRegPinType (&t)[N]) {
    return {0, N, t};
}
template <size_t N>
constexpr KisoRegPin Out(const KisoRegPinType (&t)[N]) {
    return {1, N, t};
}

// Written out by hand, this equals Out(kStreamIn): the source delivers the very type that the
// demultiplexer takes in.
constexpr KisoRegPin kSourcePins[] = {{1, 1, kStreamIn}};
constexpr KisoRegPin kDemuxPins[] = {In(kStreamIn), Out(kDemuxOut)};
constexpr KisoRegPin kVideoDecoderPins[] = {In(kVideoInTypes), In(kSubpicInTypes), Out(kVideoOutTypes), Out(kLine21OutTypes)};
constexpr KisoRegPin kAudioDecoderPins[] = {In(kAudioIn), Out(kPcm)};
constexpr KisoRegPin kVideoRendererPins[] = {In(kVideoOutTypes)};
constexpr KisoRegPin kAudioRendererPins[] = {In(kPcm)};
constexpr KisoRegPin kAnyInPins[] = {In(kAny)};
constexpr KisoRegPinType kMixerIn[] = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
constexpr KisoRegPinType kAnyVideo[] = {{MEDIATYPE_Video, com::GUID_NULL}};
constexpr KisoRegPinType kLine21In[] = {{MEDIATYPE_AUXLine21Data, com::GUID_NULL}};
// The mixer takes in and gives out the same list, so kMixerIn describes its output pin as well.
constexpr KisoRegPin kMixerPins[] = {In(kMixerIn), Out(kMixerIn)};
constexpr KisoRegPin kLine21Pins[] = {In(kLine21In), Out(kAnyVideo)};

// One row of the table below. pin_count must be the length of the array at pins, which is why the
// rows fill it with Count on the same array.
struct ReferenceFilter {
    Guid clsid;
    KisoCreateFn create;
    const char* name;
    uint32_t merit;
    uint32_t pin_count;
    const KisoRegPin* pins;
};

template <size_t N>
constexpr uint32_t Count(const KisoRegPin (&)[N]) {
    return N;
}

}  // namespace

// May be called more than once, from several threads: call_once lets one caller register while the
// others wait, and later calls do nothing.
void RegisterReferenceFilters() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The decoders share the beginning of their names, which pairs them
        // when decoder modules are matched by name.
        const ReferenceFilter entries[] = {
            {CLSID_AsyncReader, CreateFileSource, "File Source (Async.)", KISO_MERIT_DO_NOT_USE, Count(kSourcePins), kSourcePins},
            {CLSID_FileWriter, CreateFileSink, "File writer", KISO_MERIT_DO_NOT_USE, Count(kAnyInPins), kAnyInPins},
            {CLSID_MPEG2Splitter, CreateProgramStreamDemux, "MPEG-2 Splitter", KISO_MERIT_NORMAL, Count(kDemuxPins), kDemuxPins},
            {CLSID_KisoVideoDecoder, CreateVideoDecoder, "Kiso DVD Video Decoder", kReferenceDecoderMerit,
             Count(kVideoDecoderPins), kVideoDecoderPins},
            {CLSID_KisoAudioDecoder, CreateAudioDecoder, "Kiso DVD Audio Decoder", kReferenceDecoderMerit,
             Count(kAudioDecoderPins), kAudioDecoderPins},
            {CLSID_MPEGAudioDecoder, CreateAudioDecoder, "MPEG Audio Decoder", KISO_MERIT_DO_NOT_USE,
             Count(kAudioDecoderPins), kAudioDecoderPins},
            {CLSID_VideoRenderer, CreateSdlVideoRenderer, "Video Renderer", KISO_MERIT_DO_NOT_USE,
             Count(kVideoRendererPins), kVideoRendererPins},
            {CLSID_VideoMixingRenderer, CreateSdlVideoRenderer, "Video Mixing Renderer", KISO_MERIT_DO_NOT_USE,
             Count(kVideoRendererPins), kVideoRendererPins},
            {CLSID_DSoundRender, CreateSdlAudioRenderer, "Default Audio Device", KISO_MERIT_DO_NOT_USE,
             Count(kAudioRendererPins), kAudioRendererPins},
            {CLSID_OverlayMixer, CreateOverlayMixer, "Overlay Mixer", KISO_MERIT_DO_NOT_USE, Count(kMixerPins), kMixerPins},
            {CLSID_Line21Decoder, CreateLine21Decoder, "Line 21 Decoder", KISO_MERIT_DO_NOT_USE, Count(kLine21Pins),
             kLine21Pins},
            {CLSID_NullRenderer, CreateNullRenderer, "Null Renderer", KISO_MERIT_DO_NOT_USE, Count(kAnyInPins), kAnyInPins},
        };
        for (const ReferenceFilter& e : entries) {
            // The class goes in before the filter entry, so that whoever finds the entry can
            // already create the filter.
            KisoCom_RegisterClass(&e.clsid, e.create);
            const KisoRegFilter reg{e.clsid, e.name, nullptr, e.merit, e.pin_count, e.pins};
            KisoMedia_RegisterFilter(nullptr, &reg);
        }
        // The table has already registered this class and given it a DO_NOT_USE entry without a
        // category. These two entries add it to the audio renderer category with preferred merit,
        // and need no second class registration.
        const KisoRegFilter audio{CLSID_DSoundRender, "Default Audio Device", nullptr, KISO_MERIT_PREFERRED,
                                  Count(kAudioRendererPins), kAudioRendererPins};
        KisoMedia_RegisterFilter(&CLSID_AudioRendererCategory, &audio);
        // The same renderer under the name programs look for a sound device by.
        const KisoRegFilter dsound{CLSID_DSoundRender, "Default DirectSound Device", "DirectSound",
                                   KISO_MERIT_PREFERRED, Count(kAudioRendererPins), kAudioRendererPins};
        KisoMedia_RegisterFilter(&CLSID_AudioRendererCategory, &dsound);
        // Registered as a class only: it can be created by its id, but no filter entry is made for
        // it here. The same holds for the encoder graph's decoder below.
        KisoCom_RegisterClass(&CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder);
        // The encoder graph creates its audio decoder by this class.
        static constexpr Guid kEncoderGraphAudioDecoder = MakeGuid("9E89AA31-2E9D-4757-AB38-8C44EA581687");
        KisoCom_RegisterClass(&kEncoderGraphAudioDecoder, CreateAudioDecoder);
        board::RegisterBoardFilters();
    });
}

}  // namespace kiso::media
