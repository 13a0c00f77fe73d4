// The encoder plug-in's extra commands: the registry path, tuner requests,
// building the capture graph (the plug-in's own around a hardware encoder
// module or class, or one made by a capture-graph module), running and
// stopping it, the notify objects and hooks, the picture size, the encoder
// interface, the input port and the time-shift store.
#include <chrono>
#include <cstring>

#include "dvdvr/encoder/enc_plugin_module.h"
#include "dvdvr/plugcommon/reg_key_path.h"
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::vr {
namespace {

constexpr char kCaptureDeviceValue[] = "CaptureDevice";
constexpr char kCaptureModuleFolder[] = "plugin";
constexpr uint32_t kRegString = 1;
constexpr uint32_t kRegExpandString = 2;

// HKEY values as the service passes them.
reg::Root EncRegistryRootOf(uintptr_t hkey) {
    // Values other than the two listed, 0x80000002 and a null handle included, end at
    // LocalMachine, which is also the initial value of registry_root_.
    switch (hkey) {
        case 0x80000000u: return reg::Root::ClassesRoot;
        case 0x80000001u: return reg::Root::CurrentUser;
        default: return reg::Root::LocalMachine;
    }
}

// A capture-graph module is named by a bare file name inside the plug-in
// folder; anything that could lead elsewhere is refused.
bool SafeCaptureModuleName(const std::string& name) {
    // The empty name is refused too, so a CaptureDeviceName that found nothing ends here as
    // kEncFailed. Two dots are refused anywhere in the name, so even "a..b" fails.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// Milliseconds since 1970 of a UTC system time.
int64_t EncSystemTimeMs(const EncSystemTime& t) {
    using namespace std::chrono;
    // The date and the time of day are added up as chrono durations; dayOfWeek is not needed. For
    // example 2 January 1970, 00:00:01.500 gives 86400000 + 1500 = 86401500.
    const year_month_day date{year{t.year}, month{t.month}, day{t.day}};
    const auto at = sys_days{date} + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
                    milliseconds{t.milliseconds};
    return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

// Runs each command under lock_. What `in` and `out` mean depends on the code: pointers to
// arguments, places for results, or plain numbers carried in the pointer value itself.
int32_t CEncPluginModule::ExtraCommand(int32_t code, void* in, void* out) {
    std::lock_guard lk(lock_);
    switch (code) {
        case PIENC_CMD_SET_REGISTRY_PATH:
        case PIENC_CMD_SET_REGISTRY_PATH_OLD:
            // Here `in` is the HKEY value itself and must not be dereferenced. Root and path are
            // only remembered; CaptureDeviceName and FinishGraphLoad use them later, so this
            // command has to come before a load to affect it.
            registry_root_ = EncRegistryRootOf(reinterpret_cast<uintptr_t>(in));
            registry_path_ = out ? static_cast<const char*>(out) : "";
            return 0;
        case PIENC_CMD_TUNER_CONTROL: return TunerControl(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in)), out);
        case PIENC_CMD_LOAD_ENCODER_MODULE: {
            if (!in) return kEncFailed;
            const std::string path = static_cast<const char*>(in);
            // For the load commands `out` is an input: the notify object that FinishGraphLoad
            // hands to the stream output.
            return LoadOwnGraph(&path, Guid{}, out);
        }
        case PIENC_CMD_LOAD_ENCODER_CLSID: {
            if (!in) return kEncFailed;
            Guid encoderClass;
            // Copying the bytes puts no alignment demand on the caller's buffer.
            std::memcpy(&encoderClass, in, sizeof encoderClass);
            return LoadOwnGraph(nullptr, encoderClass, out);
        }
        case PIENC_CMD_LOAD_CAPTURE_MODULE: return LoadCaptureGraph(static_cast<const char*>(in), out);
        case PIENC_CMD_RUN_GRAPH: return RunGraph(static_cast<const EncoderMonitorSettings*>(in));
        case PIENC_CMD_STOP_GRAPH: return StopGraph();
        case PIENC_CMD_SET_NOTIFY:
            // Without a stream output the hooks are dropped and the answer is still 0, so they
            // take effect only after AllocEncodeResources has made one.
            if (in && output_) output_->SetHooks(*static_cast<const EncNotifyHooks*>(in));
            return 0;
        case PIENC_CMD_GET_PICTURE_SIZE:
            if (!output_) return kEncNoStreamOutput;
            // The result of this query is written through `in`, not `out`.
            if (in) *static_cast<EncFormatInfo*>(in) = output_->PictureFormat();
            return 0;
        case PIENC_CMD_GET_ENCODER:
            if (!graph_.graph) return com::E_FAIL;
            // A graph from a capture module has no further operations, hence the separate code for
            // "graph present, but not the plug-in's own".
            if (!graph_.own) return com::E_NOTIMPL;
            return graph_.own->GetEncoderInterface(static_cast<IVREncoder**>(in));
        case PIENC_CMD_INPUT_PORT: return InputPort(static_cast<const int32_t*>(in), static_cast<int32_t*>(out));
        case PIENC_CMD_NOTHING: return 0;
        case PIENC_CMD_TIMESHIFT_MODE:
        case PIENC_CMD_SET_SHIFT_TIME:
        case PIENC_CMD_GET_TIMESHIFT_SEGMENT:
        case PIENC_CMD_GET_SHIFT_POSITION: return StoreCommand(code, in, out);
        case PIENC_CMD_SET_TIMESHIFT_STORE:
            return SetTimeShiftStore(static_cast<const EncTimeShiftStoreArgs*>(in));
        default: return 0;
    }
}

// With a graph loaded every request goes straight to it, and any nonzero answer becomes
// kEncFailed. Without one, only kinds 4 and 6 are accepted; their values are kept until
// FinishGraphLoad replays them.
int32_t CEncPluginModule::TunerControl(uint32_t kind, void* argument) {
    if (EncoderGraphBase* graph = graph_.graph.get())
        return graph->Control(kind, argument) == 0 ? 0 : kEncFailed;
    if (!argument) return kEncFailed;
    const uint32_t value = *static_cast<const uint32_t*>(argument);
    switch (kind) {
        // Zero doubles as "nothing pending", so a stored 0 is not replayed.
        case 4: pending_channel_ = value; return 0;
        case 6: pending_sound_mode_ = static_cast<int32_t>(value); return 0;
        default: return kEncFailed;
    }
}

int32_t CEncPluginModule::LoadOwnGraph(const std::string* modulePath, const Guid& encoderClass, void* notify) {
    if (graph_.graph) return kEncWrongState;
    EncGraphSlot slot = own_factory_ ? own_factory_(allocator_, output_.get(), modulePath, encoderClass)
                                     : EncGraphSlot{};
    // Both halves are required: ApplyToOwnGraph uses graph_.own without testing it whenever the
    // capture flag is off.
    if (!slot.graph || !slot.own) return kEncFailed;
    graph_ = std::move(slot);
    // OnEncEvent reads this atomic copy because it does not take lock_; it must follow each change
    // of graph_.
    graph_view_.store(graph_.graph.get());
    capture_module_flag_.store(false);
    return FinishGraphLoad(notify, false);
}

std::string CEncPluginModule::CaptureDeviceName() const {
    CRegKeyPath key;
    if (key.Open(registry_root_, registry_path_) != reg::kOk) return {};
    char buffer[1024] = {};
    // One byte is held back for the terminator, since registry strings need not be stored with
    // one. A value of 1023 bytes fills buffer[0..1022] and the zero lands at buffer[1023].
    uint32_t type = 0, size = sizeof buffer - 1;
    if (key.Query(kCaptureDeviceValue, &type, reinterpret_cast<uint8_t*>(buffer), &size) != reg::kOk) return {};
    if (type != kRegString && type != kRegExpandString) return {};
    buffer[std::min<size_t>(size, sizeof buffer - 1)] = '\0';
    return buffer;
}

int32_t CEncPluginModule::LoadCaptureGraph(const char* name, void* notify) {
    if (graph_.graph) return kEncWrongState;
    // A null name means the one configured in the registry. Both sources pass through the same
    // name check below.
    const std::string file = name ? std::string(name) : CaptureDeviceName();
    if (!SafeCaptureModuleName(file)) return kEncFailed;
    dynlib::Library library;
    if (library.OpenIn(capture_folder_ + "/" + kCaptureModuleFolder, file) != dynlib::Result::Ok) return kEncFailed;
    CreateCaptureGraphFn* create = nullptr;
    if (library.Function(kCreateGraphExport, create) != dynlib::Result::Ok || !create) return kEncFailed;
    EncoderGraphBase* graph = create(allocator_, output_.get());
    if (!graph) return kEncFailed;
    // The library moves into the member only once a graph exists, so a failure above leaves
    // capture_library_ as it was. From here it must stay open as long as the graph, whose code it
    // holds.
    capture_library_ = std::move(library);
    graph_.graph.reset(graph);
    graph_.own.reset();
    graph_view_.store(graph);
    capture_module_flag_.store(true);
    return FinishGraphLoad(notify, true);
}

// Shared end of both loads. Registry path and input go in before the graph is built, the notify
// object only after the build succeeded; `pathAgain` repeats the path afterwards for
// capture-module graphs.
int32_t CEncPluginModule::FinishGraphLoad(void* notify, bool pathAgain) {
    EncoderGraphBase* graph = graph_.graph.get();
    {
        EncGraphCommandLock gl(graph);
        graph->Control(8, registry_path_.data());
        graph->SelectInput(input_);
        if (graph->BuildGraph() < 0) {
            graph->DestroyGraph();
            return kEncGraphBuildFailed;
        }
        if (pathAgain) graph->Control(8, registry_path_.data());
        if (output_) output_->SetNotify(static_cast<IEncoderStreamNotify*>(notify));
    }
    // Replays what TunerControl stored while no graph existed. The values are not cleared, so the
    // next loaded graph receives them as well.
    if (pending_channel_ != 0) graph->Control(4, &pending_channel_);
    if (pending_sound_mode_ >= 0) {
        uint32_t mode = static_cast<uint32_t>(pending_sound_mode_);
        graph->Control(6, &mode);
    }
    return 0;
}

int32_t CEncPluginModule::RunGraph(const EncoderMonitorSettings* settings) {
    EncoderGraphBase* graph = graph_.graph.get();
    if (!graph) return com::E_FAIL;
    // Monitor settings can only be given to the plug-in's own graph, through graph_.own; a
    // capture-module graph accepts a run with null settings only.
    if (settings && capture_module_flag_.load()) return kEncMonitorForCaptureGraph;
    // A running graph counts as success and the new settings are not applied; stop it first to
    // change them.
    if (graph->IsRunning()) return 0;
    EncGraphCommandLock gl(graph);
    if (graph_.own) graph_.own->SetMonitorSettings(settings);
    if (output_) {
        EncFormatInfo format;
        int32_t width = 0, height = 0;
        // If the resolution code gives no size, width and height keep the defaults of
        // EncFormatInfo and only the aspect is filled in: 16:9 for any nonzero aspectRatio,
        // otherwise 4:3.
        if (ProcessVideoTiming().PictureSize(resource_.attributes.video.resolution, &width, &height) == 0) {
            format.width = static_cast<uint32_t>(width);
            format.height = static_cast<uint32_t>(height);
        }
        const bool wide = resource_.attributes.video.aspectRatio != 0;
        format.aspectX = wide ? 16 : 4;
        format.aspectY = wide ? 9 : 3;
        output_->SetFormat(&format);
    }
    const HRESULT hr = graph->Run();
    // The time-shift mode chosen earlier is handed over again, but only when Run returned exactly
    // 0.
    if (hr == 0 && output_) output_->StoreMode(&time_shift_mode_);
    return hr;
}

int32_t CEncPluginModule::StopGraph() {
    EncoderGraphBase* graph = graph_.graph.get();
    if (!graph) return com::E_FAIL;
    EncGraphCommandLock gl(graph);
    graph->Stop();
    // Stopping also ends time shifting, so a later run starts with mode 0 unless the mode command
    // is sent again.
    time_shift_mode_ = 0;
    if (output_) output_->StoreMode(&time_shift_mode_);
    return 0;
}

int32_t CEncPluginModule::InputPort(const int32_t* input, int32_t* current) {
    EncoderGraphBase* graph = graph_.graph.get();
    if (!graph) return com::E_FAIL;
    HRESULT hr = 0;
    if (input) {
        // The number is also kept for FinishGraphLoad, which selects it on the next graph. A null
        // `input` makes the call a pure query.
        input_ = static_cast<uint32_t>(*input);
        hr = graph->SelectInput(input_);
    }
    if (current) *current = static_cast<int32_t>(input_);
    return hr;
}

int32_t CEncPluginModule::StoreCommand(int32_t code, void* in, void* out) {
    // The store commands are refused for a capture-module graph before anything else is looked at.
    if (capture_module_flag_.load()) return com::E_NOTIMPL;
    if (!output_) return com::E_FAIL;
    switch (code) {
        case PIENC_CMD_TIMESHIFT_MODE:
            if (in) {
                time_shift_mode_ = *static_cast<const uint32_t*>(in);
                output_->StoreMode(&time_shift_mode_);
            }
            // Read after the optional change above, so one call can set the mode and get the
            // resulting one.
            if (out) *static_cast<int32_t*>(out) = output_->StoreMode(nullptr);
            return 0;
        case PIENC_CMD_SET_SHIFT_TIME: {
            if (!in) return com::E_FAIL;
            const auto* args = static_cast<const EncShiftTimeArgs*>(in);
            return output_->SetShift(args->readers, args->seconds);
        }
        case PIENC_CMD_GET_TIMESHIFT_SEGMENT: {
            uint32_t duration = 0;
            int64_t at = 0;
            if (in) at = EncSystemTimeMs(*static_cast<const EncSystemTime*>(in));
            // Without a time in `in` the query gets a null time pointer rather than the time 0,
            // which would mean 1970.
            output_->SegmentQuery(in ? &at : nullptr, &duration);
            if (out) std::memcpy(out, &duration, sizeof duration);
            return 0;
        }
        case PIENC_CMD_GET_SHIFT_POSITION: {
            int32_t seconds = -1;
            // The value of `in` is itself the number passed to Position, not an address. On an
            // error `out` stays untouched.
            const HRESULT hr = output_->Position(static_cast<int32_t>(reinterpret_cast<intptr_t>(in)), &seconds);
            if (hr != 0) return hr;
            if (out) *static_cast<int32_t*>(out) = seconds;
            return 0;
        }
        default: return 0;
    }
}

int32_t CEncPluginModule::SetTimeShiftStore(const EncTimeShiftStoreArgs* args) {
    // Each refusal answers 0 like a success. A store that is already enabled keeps its folder and
    // limits.
    if (!args || !output_ || output_->StoreEnabled()) return 0;
    // The folder must end inside its field; without a terminator nothing is set.
    const void* end = std::memchr(args->folder, '\0', sizeof args->folder);
    if (!end) return 0;
    output_->ConfigureStore(std::string(args->folder, static_cast<const char*>(end)), allocator_,
                            static_cast<int32_t>(args->fileMiB), static_cast<int32_t>(args->maxFiles));
    return 0;
}

}  // namespace kiso::vr
