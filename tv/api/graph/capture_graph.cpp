/*
 * Builds the TV capture graph from named devices and fixed filters, then retunes, reroutes and
 * rearranges it while it exists. SetDeviceNames comes first, because Build finds the devices by
 * those names and adds the filters under them; later methods look filters up by the same names
 * instead of keeping pointers. Build also records the crossbar's pin indices, which Route uses
 * afterwards. SetLayout removes and adds filters to switch between bare, preview and recording
 * arrangements, with the writer's file name kept by SetWriterFile. The timed run and stop keep the
 * two ticks from which GetElapsed computes.
 */
#include "tv/api/graph/capture_graph.h"

#include <cstring>

#include "platform/media/graph_plumbing.h"
#include "platform/media/guids.h"
#include "platform/media/reference_filters.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi {

using namespace com;
using media::IBaseFilter;
using media::IPin;
using media::PinDirection;

namespace {

// Physical types of the crossbar's pins.
constexpr int32_t kXbarVideoTuner = 1, kXbarComposite = 2, kXbarSVideo = 3, kXbarAudioTuner = 4096,
                  kXbarAudioLine = 4097, kXbarVideoDecoder = 12, kXbarAudioDecoder = 4105;
// In units of 100 ns: 33.3667 ms a frame, about 29.97 frames a second.
constexpr int64_t kNtscFrameTime = 333667;

// The limit is inclusive and does not count the terminating zero. The name must not be null;
// SetDeviceNames checks that first.
bool CaptureNameFits(const char* name) { return std::strlen(name) <= kDeviceNameMax; }

}  // namespace

HRESULT CCaptureGraph::SetDeviceNames(const char* tuner, const char* tv_audio, const char* capture,
                                      const char* crossbar, const char* audio_renderer) {
    // Every name is checked before the first one is stored, so a refused call leaves the earlier
    // set whole.
    if (!tuner || !tv_audio || !capture || !crossbar || !audio_renderer) return E_POINTER;
    for (const char* n : {tuner, tv_audio, capture, crossbar, audio_renderer})
        if (!CaptureNameFits(n)) return E_INVALIDARG;
    tuner_name_ = tuner;
    tv_audio_name_ = tv_audio;
    capture_name_ = capture;
    crossbar_name_ = crossbar;
    audio_renderer_name_ = audio_renderer;
    return S_OK;
}

HRESULT CCaptureGraph::CapturePin(IBaseFilter* capture, const Guid& category, const Guid* major,
                                  ComPtr<IPin>* out) {
    // Pins of the capture device are picked by category, not by name. A null major type leaves the
    // choice to the category alone, as for the VBI pin.
    return FindPin(capture, out, PinDirection::Output, nullptr, &category, major);
}

// Works in fixed stages: find the devices, create the other filters, add them all, collect the
// pins, link them, then set up tuner and crossbar. The first failure returns at once and nothing
// is rolled back here, so filters added by then remain until TearDown. The string argument is not
// used.
HRESULT CCaptureGraph::Build(const std::string&) {
    if (!graph_ || !builder_) return E_FAIL;
    // Stays 0 for every failure except a missing tuner, TV audio, crossbar or capture device, so a
    // caller needs the HRESULT as well to tell success from a later failure.
    build_error_ = 0;
    ComPtr<IBaseFilter> tuner, tv_audio, crossbar, capture, audio_renderer;
    // One device to find: where its pointer goes, the category to search, the wanted name, and the
    // code left in build_error_ when the search fails. The audio renderer's code is 0, so its
    // absence shows only in the HRESULT.
    struct DeviceStep { ComPtr<IBaseFilter>* slot; const Guid* category; const std::string* name; int32_t error; };
    const DeviceStep devices[] = {
        {&tuner, &media::AM_KSCATEGORY_TVTUNER, &tuner_name_, kBuildErrorTuner},
        {&tv_audio, &media::AM_KSCATEGORY_TVAUDIO, &tv_audio_name_, kBuildErrorTvAudio},
        {&crossbar, &media::AM_KSCATEGORY_CROSSBAR, &crossbar_name_, kBuildErrorCrossbar},
        {&capture, &media::CLSID_VideoInputDeviceCategory, &capture_name_, kBuildErrorCapture},
        {&audio_renderer, &media::CLSID_AudioRendererCategory, &audio_renderer_name_, 0},
    };
    for (const DeviceStep& d : devices) {
        if (HRESULT hr = FindDevice(d.slot, *d.category, d.name->c_str()); Failed(hr)) {
            build_error_ = d.error;
            return hr;
        }
    }
    ComPtr<IBaseFilter> renderer, ipcnv, vbi, protecter;
    if (HRESULT hr = CreateFilter(media::CLSID_VideoMixingRenderer, &renderer); Failed(hr)) return hr;
    if (HRESULT hr = CreateFilter(CLSID_CorvaneIPCnv, &ipcnv); Failed(hr)) return hr;
    if (HRESULT hr = CreateFilter(CLSID_VbiDecoder, &vbi); Failed(hr)) return hr;
    if (HRESULT hr = CreateFilter(CLSID_MpegProtecter, &protecter); Failed(hr)) return hr;

    // The names given here are the keys for FindNamedFilter later on. A filter added under another
    // name would not be found by Route, SetLayout or the property calls, and FindOrCreate would
    // make a second one.
    const std::pair<IBaseFilter*, const char*> adds[] = {
        {tuner.get(), tuner_name_.c_str()},   {tv_audio.get(), tv_audio_name_.c_str()},
        {crossbar.get(), crossbar_name_.c_str()}, {capture.get(), capture_name_.c_str()},
        {audio_renderer.get(), audio_renderer_name_.c_str()}, {renderer.get(), kVideoRendererName},
        {ipcnv.get(), kIPCnvFilterName},    {vbi.get(), kVbiDecoderName},
        {protecter.get(), kMpegProtecterName},
    };
    for (auto [filter, name] : adds)
        if (HRESULT hr = AddFilter(filter, name); Failed(hr)) return hr;

    ComPtr<IPin> tuner_video, tuner_audio, tv_audio_in, tv_audio_out, xbar_video_in, xbar_audio_in, xbar_video_out,
        xbar_audio_out, cap_video_in, cap_audio_in, cap_video, cap_audio, cap_transport, cap_vbi, renderer_in,
        audio_in, xform_in, xform_out, vbi_in, protecter_in;
    const PinDirection in = PinDirection::Input, out = PinDirection::Output;
    // One pin to find: its filter, the slot for the result, its direction, and up to three
    // criteria, namely name prefix, category and major type. The audio renderer's input is chosen
    // by direction alone. Since all pins are collected before the first link is made, a missing
    // pin fails Build with nothing connected.
    struct PinStep { IBaseFilter* f; ComPtr<IPin>* slot; PinDirection dir; const char* prefix; const Guid* cat;
                     const Guid* major; };
    const PinStep pins[] = {
        {tuner.get(), &tuner_video, out, "Analog Video", nullptr, nullptr},
        {tuner.get(), &tuner_audio, out, "Analog Audio", nullptr, nullptr},
        {tv_audio.get(), &tv_audio_in, in, "TVAudio In", nullptr, nullptr},
        {tv_audio.get(), &tv_audio_out, out, "TVAudio Out", nullptr, nullptr},
        {crossbar.get(), &xbar_video_in, in, "0: Video Tuner In", nullptr, nullptr},
        {crossbar.get(), &xbar_audio_in, in, "3: Audio Tuner In", nullptr, nullptr},
        {crossbar.get(), &xbar_video_out, out, "0: Video Decoder Out", nullptr, nullptr},
        {crossbar.get(), &xbar_audio_out, out, "1: Audio Decoder Out", nullptr, nullptr},
        {capture.get(), &cap_video_in, in, nullptr, &media::PIN_CATEGORY_ANALOGVIDEOIN, nullptr},
        {capture.get(), &cap_audio_in, in, nullptr, nullptr, &media::MEDIATYPE_AnalogAudio},
        {capture.get(), &cap_video, out, nullptr, &media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video},
        {capture.get(), &cap_audio, out, nullptr, &media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Audio},
        {capture.get(), &cap_transport, out, "Transport Out", nullptr, nullptr},
        {capture.get(), &cap_vbi, out, nullptr, &media::PIN_CATEGORY_VBI, nullptr},
        {renderer.get(), &renderer_in, in, kVideoRendererPinPrefix, nullptr, nullptr},
        {audio_renderer.get(), &audio_in, in, nullptr, nullptr, nullptr},
        {ipcnv.get(), &xform_in, in, "XForm In", nullptr, nullptr},
        {ipcnv.get(), &xform_out, out, "XForm Out", nullptr, nullptr},
        {vbi.get(), &vbi_in, in, "Input", nullptr, nullptr},
        {protecter.get(), &protecter_in, in, "Input", nullptr, nullptr},
    };
    for (const PinStep& p : pins)
        if (HRESULT hr = FindPin(p.f, p.slot, p.dir, p.prefix, p.cat, p.major); Failed(hr)) return hr;

    // Video goes from the tuner through the crossbar into the capture device; sound takes the same
    // way but passes the TV audio filter first. The capture device then feeds four branches:
    // picture, sound, VBI and transport stream. No writer is linked here, as recording is added by
    // SetLayout.
    const std::pair<IPin*, IPin*> links[] = {
        {tuner_video.get(), xbar_video_in.get()},   {tuner_audio.get(), tv_audio_in.get()},
        {tv_audio_out.get(), xbar_audio_in.get()},  {xbar_video_out.get(), cap_video_in.get()},
        {xbar_audio_out.get(), cap_audio_in.get()}, {cap_video.get(), xform_in.get()},
        {cap_audio.get(), audio_in.get()},          {cap_vbi.get(), vbi_in.get()},
        {cap_transport.get(), protecter_in.get()},
    };
    for (auto [from, to] : links)
        if (HRESULT hr = ConnectPins(from, to, true); Failed(hr)) return hr;
    // Left to the end because XForm Out has to wait until the captured video is linked to XForm
    // In; ConnectLayout keeps the same order.
    if (HRESULT hr = ConnectToRenderer(xform_out.get(), &renderer, &renderer_in); Failed(hr)) return hr;

    if (HRESULT hr = InitTuner(); Failed(hr)) return hr;
    // Asks for stereo and then for language A. Neither answer is read, so a board that refuses a
    // mode does not make Build fail.
    tvapi::SetTVAudioMode(board_, 2);
    tvapi::SetTVAudioMode(board_, 16);
    if (HRESULT hr = InitCrossbar(); Failed(hr)) return hr;
    // As in DirectShow, a null sync source means running without a reference clock, so samples are
    // rendered as they arrive and not by their time stamps. SetLayout and ReconnectVideo set it
    // again after changing the links.
    SetSyncSource(nullptr);
    return S_OK;
}

// Looks the filter up by name on every call, so it works only while the tuner is in the graph. The
// interface is then asked of the builder, starting from that filter, whereas Crossbar asks the
// filter itself.
HRESULT CCaptureGraph::Tuner(ComPtr<media::IAMTVTuner>* out) {
    if (!builder_) return E_FAIL;
    ComPtr<IBaseFilter> tuner;
    if (HRESULT hr = FindNamedFilter(tuner_name_.c_str(), &tuner); Failed(hr)) return hr;
    return builder_->FindInterface(nullptr, nullptr, tuner.get(), media::IAMTVTuner::kIid,
                                   out->put_void());
}

// Start values for a new graph, applied in order up to the first failure. SetTunerInputType can
// later replace the antenna setting on the same input, index 0.
HRESULT CCaptureGraph::InitTuner() {
    ComPtr<media::IAMTVTuner> tuner;
    if (HRESULT hr = Tuner(&tuner); Failed(hr)) return hr;
    if (HRESULT hr = tuner->put_InputType(0, media::TunerInputAntenna); Failed(hr)) return hr;
    if (HRESULT hr = tuner->put_Mode(media::AMTUNER_MODE_TV); Failed(hr)) return hr;
    if (HRESULT hr = tuner->put_CountryCode(81); Failed(hr)) return hr;
    return tuner->put_TuningSpace(0);
}

HRESULT CCaptureGraph::Crossbar(ComPtr<media::IAMCrossbar>* out) {
    if (!builder_) return E_FAIL;
    ComPtr<IBaseFilter> crossbar;
    if (HRESULT hr = FindNamedFilter(crossbar_name_.c_str(), &crossbar); Failed(hr)) return hr;
    *out = crossbar.As<media::IAMCrossbar>();
    return *out ? S_OK : E_NOINTERFACE;
}

// Learns which crossbar pin carries which signal, then routes the tuner's picture and sound to the
// decoder outputs. Route depends on the indices stored here, so this has to run before it.
HRESULT CCaptureGraph::InitCrossbar() {
    ComPtr<media::IAMCrossbar> xbar;
    if (HRESULT hr = Crossbar(&xbar); Failed(hr)) return hr;
    int32_t outputs = 0, inputs = 0;
    if (HRESULT hr = xbar->get_PinCounts(&outputs, &inputs); Failed(hr)) return hr;
    // -1 marks a pin not found. Resetting all seven keeps the indices of an earlier crossbar from
    // surviving a new Build, because the note lambda below fills only negative slots.
    for (int32_t* i : {&tuner_video_in_, &svideo_in_, &composite_in_, &tuner_audio_in_, &line_audio_in_,
                       &video_decoder_out_, &audio_decoder_out_})
        *i = -1;
    // The first pin of a kind wins: with composite inputs at 2 and 5, composite_in_ stays 2.
    auto note = [](int32_t* slot, int32_t index) { if (*slot < 0) *slot = index; };
    for (int32_t i = 0; i < inputs; ++i) {
        int32_t related = 0, type = 0;
        // A pin that cannot be read is skipped and does not end the scan; its slot stays -1 unless
        // another pin of that kind turns up.
        if (Failed(xbar->get_CrossbarPinInfo(true, i, &related, &type))) continue;
        if (type == kXbarVideoTuner) note(&tuner_video_in_, i);
        else if (type == kXbarComposite) note(&composite_in_, i);
        else if (type == kXbarSVideo) note(&svideo_in_, i);
        else if (type == kXbarAudioTuner) note(&tuner_audio_in_, i);
        else if (type == kXbarAudioLine) note(&line_audio_in_, i);
    }
    for (int32_t i = 0; i < outputs; ++i) {
        int32_t related = 0, type = 0;
        if (Failed(xbar->get_CrossbarPinInfo(false, i, &related, &type))) continue;
        if (type == kXbarVideoDecoder) note(&video_decoder_out_, i);
        else if (type == kXbarAudioDecoder) note(&audio_decoder_out_, i);
    }
    // An index still at -1 is handed over as it is, and the crossbar's answer decides whether
    // Build goes on.
    if (HRESULT hr = xbar->Route(video_decoder_out_, tuner_video_in_); Failed(hr)) return hr;
    if (HRESULT hr = xbar->Route(audio_decoder_out_, tuner_audio_in_); Failed(hr)) return hr;
    route_ = 0;
    return S_OK;
}

// Selects the source: 0 is the tuner, 1 S-Video, 2 composite. Only the tuner has its own sound
// input; the other two share the line input, so type 1 routes svideo_in_ together with
// line_audio_in_.
HRESULT CCaptureGraph::Route(int32_t type) {
    if (type < 0 || type > 2) return E_INVALIDARG;
    ComPtr<media::IAMCrossbar> xbar;
    if (HRESULT hr = Crossbar(&xbar); Failed(hr)) return hr;
    const int32_t video = type == 0 ? tuner_video_in_ : type == 1 ? svideo_in_ : composite_in_;
    const int32_t audio = type == 0 ? tuner_audio_in_ : line_audio_in_;
    if (HRESULT hr = xbar->Route(video_decoder_out_, video); Failed(hr)) return hr;
    if (HRESULT hr = xbar->Route(audio_decoder_out_, audio); Failed(hr)) return hr;
    // Set after both picture and sound went through, so GetRoute reports the last type that was
    // routed completely. It reads this field and does not ask the crossbar.
    route_ = type;
    return S_OK;
}

HRESULT CCaptureGraph::GetRoute(int32_t* type) {
    if (!type) return E_POINTER;
    *type = route_;
    return S_OK;
}

HRESULT CCaptureGraph::SetTunerInputType(int32_t cable) {
    // Only 0 and 1 are taken, so another non-zero value is refused and not read as cable.
    if (cable != 0 && cable != 1) return E_INVALIDARG;
    ComPtr<media::IAMTVTuner> tuner;
    if (HRESULT hr = Tuner(&tuner); Failed(hr)) return hr;
    return tuner->put_InputType(0, cable ? media::TunerInputCable : media::TunerInputAntenna);
}

HRESULT CCaptureGraph::IsTunerOnCable(int32_t* cable) {
    if (!cable) return E_POINTER;
    ComPtr<media::IAMTVTuner> tuner;
    if (HRESULT hr = Tuner(&tuner); Failed(hr)) return hr;
    // Only the two known types are translated. Another type gives E_UNEXPECTED and leaves the
    // caller's variable untouched.
    media::TunerInputType type = media::TunerInputAntenna;
    if (HRESULT hr = tuner->get_InputType(0, &type); Failed(hr)) return hr;
    if (type == media::TunerInputCable) *cable = 1;
    else if (type == media::TunerInputAntenna) *cable = 0;
    else return E_UNEXPECTED;
    return S_OK;
}

HRESULT CCaptureGraph::GetTVAudioModes(int32_t* modes) {
    if (!modes) return E_POINTER;
    *modes = 0;
    // The modes were cleared just above, so a failed lookup leaves 0 for the caller.
    ComPtr<media::IAMTVAudio> audio;
    if (HRESULT hr = NamedInterface(tv_audio_name_.c_str(), &audio); Failed(hr)) return hr;
    return audio->GetAvailableTVAudioModes(modes);
}

// The picture controls are searched from the capture filter, narrowed to its video capture pin.
// GetProcAmp, SetProcAmp and GetProcAmpRange all come through here and fail alike when that filter
// is not in the graph.
HRESULT CCaptureGraph::ProcAmp(ComPtr<media::IAMVideoProcAmp>* out) {
    if (!builder_) return E_FAIL;
    ComPtr<IBaseFilter> capture;
    if (HRESULT hr = FindNamedFilter(capture_name_.c_str(), &capture); Failed(hr)) return hr;
    return builder_->FindInterface(&media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, capture.get(),
                                   media::IAMVideoProcAmp::kIid, out->put_void());
}

HRESULT CCaptureGraph::GetProcAmp(int32_t property, int32_t* value, int32_t* is_auto) {
    // Both pointers are required even if the caller wants one value. When the lookup below fails,
    // neither output is written.
    if (!value || !is_auto) return E_POINTER;
    ComPtr<media::IAMVideoProcAmp> amp;
    if (HRESULT hr = ProcAmp(&amp); Failed(hr)) return hr;
    int32_t flags = 0;
    HRESULT hr = amp->Get(property, value, &flags);
    *is_auto = flags != 0 ? 1 : 0;
    return hr;
}

HRESULT CCaptureGraph::SetProcAmp(int32_t property, int32_t value, int32_t flags) {
    ComPtr<media::IAMVideoProcAmp> amp;
    if (HRESULT hr = ProcAmp(&amp); Failed(hr)) return hr;
    return amp->Set(property, value, flags);
}

HRESULT CCaptureGraph::GetProcAmpRange(int32_t property, int32_t* min, int32_t* max, int32_t* step,
                                       int32_t* fallback, int32_t* is_auto) {
    if (!min || !max || !step || !fallback || !is_auto) return E_POINTER;
    ComPtr<media::IAMVideoProcAmp> amp;
    if (HRESULT hr = ProcAmp(&amp); Failed(hr)) return hr;
    int32_t caps = 0;
    HRESULT hr = amp->GetRange(property, min, max, step, fallback, &caps);
    *is_auto = caps == 1 ? 1 : 0;
    return hr;
}

// Goes through the formats the capture pin offers, takes the first YUY2 entry whose size range
// holds the wanted size, writes size and frame time into it and sets it. E_FAIL means that no
// entry fitted. Links already made are not touched here; ReconnectVideo renegotiates them.
HRESULT CCaptureGraph::SetCaptureFormat(int32_t width, int32_t height) {
    if (!builder_) return E_FAIL;
    ComPtr<IBaseFilter> capture;
    if (HRESULT hr = FindNamedFilter(capture_name_.c_str(), &capture); Failed(hr)) return hr;
    ComPtr<media::IAMStreamConfig> config;
    if (HRESULT hr = builder_->FindInterface(&media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, capture.get(),
                                             media::IAMStreamConfig::kIid, config.put_void());
        Failed(hr))
        return hr;
    int32_t count = 0, size = 0;
    if (HRESULT hr = config->GetNumberOfCapabilities(&count, &size); Failed(hr)) return hr;
    // GetStreamCaps fills a raw buffer of exactly kSize bytes, so a driver with another structure
    // size must be turned away before the loop.
    if (size != static_cast<int32_t>(media::VIDEO_STREAM_CONFIG_CAPS::kSize)) return E_FAIL;
    for (int32_t i = 0; i < count; ++i) {
        media::MediaType type;
        uint8_t caps_bytes[media::VIDEO_STREAM_CONFIG_CAPS::kSize] = {};
        if (Failed(config->GetStreamCaps(i, &type, caps_bytes))) continue;
        const media::VIDEO_STREAM_CONFIG_CAPS caps = media::ReadCaps(caps_bytes);
        media::VIDEOINFOHEADER vih;
        // The subtype test keeps the format at YUY2, and the format block is changed only once it
        // has been read as a VIDEOINFOHEADER.
        if (type.formattype != media::FORMAT_VideoInfo || type.subtype != media::MEDIASUBTYPE_YUY2 ||
            !media::Read(type.format, &vih))
            continue;
        // Tests the bounds only, both inclusive. Whether a size between them is acceptable is left
        // to SetFormat.
        if (width < caps.MinOutputSize.cx || width > caps.MaxOutputSize.cx || height < caps.MinOutputSize.cy ||
            height > caps.MaxOutputSize.cy)
            continue;
        vih.bmiHeader.biHeight = height;
        vih.AvgTimePerFrame = kNtscFrameTime;
        vih.bmiHeader.biWidth = width;
        // Computed in 64 bits so that the product cannot overflow before the division. At 16 bits
        // per pixel, 720 x 480 gives 691200 bytes. The header's image size and the sample size
        // must both follow the new dimensions.
        const int64_t bytes = static_cast<int64_t>(width) * vih.bmiHeader.biBitCount * height / 8;
        vih.bmiHeader.biSizeImage = static_cast<uint32_t>(bytes < 0 ? -bytes : bytes);
        type.format = media::ToBytes(vih);
        type.sample_size = static_cast<int32_t>(vih.bmiHeader.biSizeImage);
        // The first fitting entry decides: its result is returned even on failure, and later
        // entries are not tried.
        return config->SetFormat(&type);
    }
    return E_FAIL;
}

// Makes the links after the capture device negotiate again. The order follows the stream: capture
// video, then VBI, then XForm Out, so the link to the renderer is renewed after its source has its
// new type.
HRESULT CCaptureGraph::ReconnectVideo() {
    if (!graph_) return E_FAIL;
    ComPtr<IBaseFilter> capture, ipcnv;
    if (HRESULT hr = FindNamedFilter(capture_name_.c_str(), &capture); Failed(hr)) return hr;
    std::vector<ComPtr<IPin>> pins(3);
    if (HRESULT hr = CapturePin(capture.get(), media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, &pins[0]);
        Failed(hr))
        return hr;
    if (HRESULT hr = CapturePin(capture.get(), media::PIN_CATEGORY_VBI, nullptr, &pins[1]); Failed(hr)) return hr;
    // Missing in layouts without a picture, which is no error: the third slot then stays null and
    // the loop skips it.
    if (FindNamedFilter(kIPCnvFilterName, &ipcnv) == S_OK && ipcnv)
        FindPin(ipcnv.get(), &pins[2], PinDirection::Output, "XForm Out");
    for (ComPtr<IPin>& pin : pins) {
        if (!pin) continue;
        ComPtr<IPin> peer;
        if (pin->ConnectedTo(peer.put()) == VFW_E_NOT_CONNECTED || !peer) continue;
        // Our graph has no reconnect of its own: the pair is taken apart
        // and joined again, which renegotiates the type.
        graph_->Disconnect(peer.get());
        // In DirectShow, Disconnect frees one end only, so both pins need the call before they can
        // be joined again.
        graph_->Disconnect(pin.get());
        // The null type leaves the choice of a common format to the two pins. On failure this pair
        // stays apart and the remaining pins are not handled.
        if (HRESULT hr = graph_->ConnectDirect(pin.get(), peer.get(), nullptr); Failed(hr)) return hr;
    }
    return SetSyncSource(nullptr);
}

// Returns the filter of that name from the graph, or makes it and adds it under that name. A null
// class id stands for the audio renderer, which is found as a device and not created by class. A
// filter already present comes back unchanged, so its file name is not set again.
HRESULT CCaptureGraph::FindOrCreate(const char* name, const Guid* clsid, ComPtr<IBaseFilter>* out) {
    HRESULT hr = FindNamedFilter(name, out);
    // Only "not found" leads on to creation. Another failure is passed up, and a success without a
    // filter becomes E_FAIL, so callers may use the pointer after S_OK.
    if (hr != VFW_E_NOT_FOUND) return Failed(hr) ? hr : (*out ? S_OK : E_FAIL);
    if (clsid) hr = CreateFilter(*clsid, out);
    else hr = FindDevice(out, media::CLSID_AudioRendererCategory, audio_renderer_name_.c_str());
    if (Failed(hr)) return hr;
    if (!*out) return E_FAIL;
    // A new writer gets its file name before it enters the graph, from the value SetWriterFile
    // kept. That call therefore belongs before the SetLayout that starts recording.
    if (clsid && *clsid == CLSID_CorvaneWriter) {
        auto sink = out->As<media::IFileSinkFilter>();
        if (!sink) return E_NOINTERFACE;
        if (HRESULT set = sink->SetFileName(writer_file_, nullptr); Failed(set)) return set;
    }
    return AddFilter(out->get(), name);
}

HRESULT CCaptureGraph::RemoveNamed(const char* name) {
    ComPtr<IBaseFilter> filter;
    // A filter that is not there counts as removed, which lets SetLayout list names without
    // knowing the current layout.
    if (FindNamedFilter(name, &filter) != S_OK || !filter) return S_OK;
    return RemoveFilter(filter.get(), true);
}

// Switches layouts in two passes: first the filters the new layout must not have are removed, then
// ConnectLayout supplies and links what it needs. Filters common to both layouts stay in the
// graph. A failure midway returns at once, with the changes made so far left in place.
HRESULT CCaptureGraph::SetLayout(int32_t layout) {
    // The range test relies on kLayoutBare being the lowest layout value and kLayoutRecordOnly the
    // highest.
    if (layout < kLayoutBare || layout > kLayoutRecordOnly) return E_INVALIDARG;
    if (!graph_) return E_FAIL;
    ComPtr<IBaseFilter> capture;
    if (HRESULT hr = FindNamedFilter(capture_name_.c_str(), &capture); Failed(hr)) return hr;
    std::vector<const char*> removes;
    const char* ar = audio_renderer_name_.c_str();
    switch (layout) {
    case kLayoutBare:
        // Bare strips everything after the capture device; tuner, TV audio, crossbar and capture
        // filter stay.
        removes = {kVideoRendererName, kIPCnvFilterName, ar, kWriterName, kVbiDecoderName, kNullRendererName,
                   kMpegProtecterName};
        break;
    case kLayoutPreview: removes = {kWriterName, kNullRendererName}; break;
    case kLayoutRecord: removes = {kNullRendererName}; break;
    // Record only: picture and sound output go, while the VBI and transport branches remain.
    default: removes = {kVideoRendererName, kIPCnvFilterName, ar}; break;
    }
    for (const char* name : removes)
        if (HRESULT hr = RemoveNamed(name); Failed(hr)) return hr;
    if (layout != kLayoutBare)
        if (HRESULT hr = ConnectLayout(layout, capture.get()); Failed(hr)) return hr;
    // With both ticks equal, GetElapsed reports 0 for a stopped graph until the next RunTimed.
    start_tick_ = stop_tick_ = 0;
    return SetSyncSource(nullptr);
}

// Brings in the filters a layout needs and links them. Preview has view only, record has both view
// and record, and record-only has record without view. VBI decoder and protecter belong to all
// three, so their branches are linked in every case. The capture filter is borrowed from
// SetLayout, which holds the reference.
HRESULT CCaptureGraph::ConnectLayout(int32_t layout, IBaseFilter* capture) {
    const bool view = layout != kLayoutRecordOnly;
    const bool record = layout == kLayoutRecord || layout == kLayoutRecordOnly;
    ComPtr<IBaseFilter> writer, ipcnv, renderer, audio, vbi, protecter;
    if (record)
        if (HRESULT hr = FindOrCreate(kWriterName, &CLSID_CorvaneWriter, &writer); Failed(hr)) return hr;
    if (view) {
        if (HRESULT hr = FindOrCreate(kIPCnvFilterName, &CLSID_CorvaneIPCnv, &ipcnv); Failed(hr)) return hr;
        if (HRESULT hr = FindOrCreate(kVideoRendererName, &media::CLSID_VideoMixingRenderer, &renderer); Failed(hr))
            return hr;
        if (HRESULT hr = FindOrCreate(audio_renderer_name_.c_str(), nullptr, &audio); Failed(hr)) return hr;
    }
    if (HRESULT hr = FindOrCreate(kVbiDecoderName, &CLSID_VbiDecoder, &vbi); Failed(hr)) return hr;
    if (HRESULT hr = FindOrCreate(kMpegProtecterName, &CLSID_MpegProtecter, &protecter); Failed(hr)) return hr;

    ComPtr<IPin> cap_video, cap_audio, cap_vbi, cap_transport, vbi_in, protecter_in;
    if (HRESULT hr = CapturePin(capture, media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, &cap_video);
        Failed(hr))
        return hr;
    if (HRESULT hr = CapturePin(capture, media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Audio, &cap_audio);
        Failed(hr))
        return hr;
    if (HRESULT hr = CapturePin(capture, media::PIN_CATEGORY_VBI, nullptr, &cap_vbi); Failed(hr)) return hr;
    if (HRESULT hr = FindPin(capture, &cap_transport, PinDirection::Output, "Transport Out"); Failed(hr)) return hr;
    if (HRESULT hr = FindPin(vbi.get(), &vbi_in, PinDirection::Input, "Input"); Failed(hr)) return hr;
    if (HRESULT hr = FindPin(protecter.get(), &protecter_in, PinDirection::Input, "Input"); Failed(hr)) return hr;

    ComPtr<IPin> xform_in, xform_out, renderer_in, audio_in;
    if (view) {
        if (HRESULT hr = FindPin(ipcnv.get(), &xform_in, PinDirection::Input, "XForm In"); Failed(hr)) return hr;
        if (HRESULT hr = FindPin(ipcnv.get(), &xform_out, PinDirection::Output, "XForm Out"); Failed(hr)) return hr;
        if (HRESULT hr = FindPin(renderer.get(), &renderer_in, PinDirection::Input, kVideoRendererPinPrefix);
            Failed(hr))
            return hr;
        if (HRESULT hr = FindPin(audio.get(), &audio_in, PinDirection::Input); Failed(hr)) return hr;
        if (HRESULT hr = ConnectPins(cap_video.get(), xform_in.get(), true); Failed(hr)) return hr;
    }
    if (HRESULT hr = ConnectPins(cap_vbi.get(), vbi_in.get(), true); Failed(hr)) return hr;
    if (view)
        if (HRESULT hr = ConnectPins(cap_audio.get(), audio_in.get(), true); Failed(hr)) return hr;
    if (HRESULT hr = ConnectPins(cap_transport.get(), protecter_in.get(), true); Failed(hr)) return hr;
    // The recording branch hangs on the protecter's output and not directly on the capture device,
    // so it is joined after the transport link above has fed the protecter.
    if (record) {
        ComPtr<IPin> stream_out, writer_in;
        if (HRESULT hr = FindPin(protecter.get(), &stream_out, PinDirection::Output, "Stream Out"); Failed(hr))
            return hr;
        if (HRESULT hr = FindPin(writer.get(), &writer_in, PinDirection::Input, "Input"); Failed(hr)) return hr;
        if (HRESULT hr = ConnectPins(stream_out.get(), writer_in.get(), true); Failed(hr)) return hr;
    }
    if (!view) return S_OK;
    ComPtr<IPin> peer;
    // From preview to record the renderer stays in the graph with its link, and joining XForm Out
    // a second time has to be avoided.
    if (xform_out->ConnectedTo(peer.put()) == S_OK && peer) return S_OK;
    return ConnectToRenderer(xform_out.get(), &renderer, &renderer_in);
}

// Applies the name at once when a writer is in the graph; otherwise it waits in writer_file_ until
// FindOrCreate makes one.
HRESULT CCaptureGraph::SetWriterFile(const char* name) {
    if (!name) return E_POINTER;
    ComPtr<IBaseFilter> writer;
    if (FindNamedFilter(kWriterName, &writer) == S_OK && writer) {
        auto sink = writer.As<media::IFileSinkFilter>();
        if (!sink) return E_NOINTERFACE;
        if (HRESULT hr = sink->SetFileName(name, nullptr); Failed(hr)) return hr;
    }
    // Stored after the writer took the name, so a refused name does not replace the earlier one.
    writer_file_ = name;
    return S_OK;
}

int32_t CCaptureGraph::IsAudioConnected() { return InputConnected(audio_renderer_name_.c_str()); }

// Switching off removes the audio renderer from the graph, so switching on may have to find the
// device again, add it and link it to the capture sound pin. Switching off twice is harmless,
// since RemoveNamed accepts an absent filter.
HRESULT CCaptureGraph::SetAudio(int32_t on) {
    if (!on) return RemoveNamed(audio_renderer_name_.c_str());
    ComPtr<IBaseFilter> capture, audio;
    if (HRESULT hr = FindNamedFilter(capture_name_.c_str(), &capture); Failed(hr)) return hr;
    if (HRESULT hr = FindOrCreate(audio_renderer_name_.c_str(), nullptr, &audio); Failed(hr)) return hr;
    ComPtr<IPin> cap_audio, in;
    if (HRESULT hr = CapturePin(capture.get(), media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Audio, &cap_audio);
        Failed(hr))
        return hr;
    if (HRESULT hr = FindPin(audio.get(), &in, PinDirection::Input); Failed(hr)) return hr;
    return ConnectPins(cap_audio.get(), in.get(), true);
}

// The order matters: the graph is stopped, then the window is hidden and detached from its owner
// while the renderer still exists, and the filters go last. The first three results are not read,
// so removal runs even if stopping fails.
HRESULT CCaptureGraph::TearDown() {
    StopTimed();
    ShowVideo(0);
    SetVideoOwner(0);
    return RemoveAllFilters();
}

HRESULT CCaptureGraph::RunTimed() {
    HRESULT hr = Run();
    // The start lies one second ahead, so elapsed time is negative during the first second.
    // Started at tick 5000, start_tick_ is 6000, and at tick 5400 GetElapsed gives -6000000. A
    // failed Run leaves the old ticks.
    if (Succeeded(hr)) start_tick_ = stop_tick_ = clock_.TickMs() + 1000;
    return hr;
}

HRESULT CCaptureGraph::StopTimed() {
    HRESULT hr = StopAndWait();
    // Freezes the elapsed time at this moment; if stopping fails, the earlier tick stays.
    if (Succeeded(hr)) stop_tick_ = clock_.TickMs();
    return hr;
}

// Gives the time since start_tick_ in units of 100 ns, hence the factor 10000 on milliseconds.
// Across a wrap, a start at 0xFFFFFF00 and a reference of 0x100 differ by 512 ms and give 5120000.
// The signed difference holds for spans below 2^31 ms, about 24.8 days.
HRESULT CCaptureGraph::GetElapsed(int64_t* elapsed) {
    if (!elapsed) return E_POINTER;
    *elapsed = 0;
    int32_t state = kGraphStopped;
    HRESULT hr = GetState(&state);
    // A graph that is not stopped, paused included, is measured against the present tick. A
    // stopped one, or one whose state cannot be read, uses the tick kept by the last stop; the
    // state's HRESULT is still returned.
    const uint32_t reference = Succeeded(hr) && state != kGraphStopped ? clock_.TickMs() : stop_tick_;
    // The ticks are 32-bit and wrap: the difference is taken as signed.
    *elapsed = static_cast<int64_t>(static_cast<int32_t>(reference - start_tick_)) * 10000;
    return hr;
}

}  // namespace kiso::tvapi
