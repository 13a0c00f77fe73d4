// CEncPluginModule: the one module object of the encoder plug-in
// (CapturePlug.so) behind its exported entry points. It keeps the module
// state, the resource record whose address the engine holds, the sample
// allocator, the stream output that writes the recording to the disc, the
// file-system session it writes through and the encoder graph (the
// plug-in's own, or one made by a capture-graph module), and it turns the
// stream output's events into the engine's callbacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dvdvr/encoder/enc_stream_output.h"
#include "dvdvr/encoder/generic_encoder_graph.h"
#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"
#include "vr/plugin_interface.h"
#include "vr/vr_record.h"

namespace kiso::vr {

// Module states.
inline constexpr uint32_t kEncModuleNone = 0;
inline constexpr uint32_t kEncModuleInitialised = 1;
inline constexpr uint32_t kEncModuleAllocated = 2;
inline constexpr uint32_t kEncModuleEncoding = 8;
inline constexpr uint32_t kEncModuleInStopCallback = 17;

// Results of the entry points.
inline constexpr int32_t kEncBadArgument = -2;
inline constexpr int32_t kEncNotSupported = -5;
inline constexpr int32_t kEncWrongState = -21;
inline constexpr int32_t kEncNoSession = -99;
inline constexpr int32_t kEncWrongModuleType = -115;
inline constexpr int32_t kEncNoModule = -116;
inline constexpr int32_t kEncTermBeforeInit = static_cast<int32_t>(0xFF7FFFF8u);
inline constexpr int32_t kEncGraphNotRunning = static_cast<int32_t>(0xFF7FFFFAu);
inline constexpr int32_t kEncGraphBuildFailed = static_cast<int32_t>(0xFF7FFFFEu);
inline constexpr int32_t kEncFailed = static_cast<int32_t>(0xFF7FFFFFu);
inline constexpr int32_t kEncNoStreamOutput = static_cast<int32_t>(0x87780024u);
inline constexpr int32_t kEncMonitorForCaptureGraph = 87;

// The extra commands.
inline constexpr int32_t PIENC_CMD_SET_REGISTRY_PATH = 0x10000002;
inline constexpr int32_t PIENC_CMD_SET_REGISTRY_PATH_OLD = 0x120001;
inline constexpr int32_t PIENC_CMD_TUNER_CONTROL = 0x10000003;
inline constexpr int32_t PIENC_CMD_LOAD_ENCODER_MODULE = 0x10000011;
inline constexpr int32_t PIENC_CMD_LOAD_ENCODER_CLSID = 0x10000012;
inline constexpr int32_t PIENC_CMD_LOAD_CAPTURE_MODULE = 0x10000013;
inline constexpr int32_t PIENC_CMD_RUN_GRAPH = 0x10000014;
inline constexpr int32_t PIENC_CMD_STOP_GRAPH = 0x10000015;
inline constexpr int32_t PIENC_CMD_SET_NOTIFY = 0x10000016;
inline constexpr int32_t PIENC_CMD_GET_PICTURE_SIZE = 0x10000017;
inline constexpr int32_t PIENC_CMD_GET_ENCODER = 0x10000018;
inline constexpr int32_t PIENC_CMD_INPUT_PORT = 0x10000019;
inline constexpr int32_t PIENC_CMD_NOTHING = 0x1000001A;
inline constexpr int32_t PIENC_CMD_TIMESHIFT_MODE = 0x10000020;
inline constexpr int32_t PIENC_CMD_SET_SHIFT_TIME = 0x10000021;
inline constexpr int32_t PIENC_CMD_SET_TIMESHIFT_STORE = 0x10000023;
inline constexpr int32_t PIENC_CMD_GET_TIMESHIFT_SEGMENT = 0x10000024;
inline constexpr int32_t PIENC_CMD_GET_SHIFT_POSITION = 0x10000025;

// The argument of PIENC_CMD_SET_TIMESHIFT_STORE.
struct EncTimeShiftStoreArgs {
    uint32_t mode;
    uint32_t maxFiles;
    uint32_t fileMiB;
    char folder[1024];
};
static_assert(sizeof(EncTimeShiftStoreArgs) == 1036);

// The argument of PIENC_CMD_SET_SHIFT_TIME.
struct EncShiftTimeArgs {
    uint32_t readers;  // bit 0 viewing reader, bit 1 recording reader
    int32_t seconds;
};
static_assert(sizeof(EncShiftTimeArgs) == 8);

// A system time as the service passes it: year, month, day of the week,
// day, hour, minute, second, millisecond (UTC).
struct EncSystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(EncSystemTime) == 16);

// The three notify hooks of PIENC_CMD_SET_NOTIFY.
static_assert(sizeof(EncNotifyHooks) == 3 * sizeof(void*));

// The fixed capability record: fifteen words.
struct PiEncCapability {
    uint32_t words[15];
};
static_assert(sizeof(PiEncCapability) == 60);

// The record whose address is the engine's resource handle.
struct PiEncResource {
    uint8_t reserved[8];
    int32_t lastError;
    uint32_t startWord;  // cleared by a start, read by nobody
    ::vr::PortInfo port;
    ::vr::PiCallbackTable callbacks;
    ::vr::PiStreamIoBlock streamIo;
    void* userValue1;     // last argument of every VOBU callback
    intptr_t userValue2;  // last argument of the stop callback
    intptr_t userValue3;
    ::vr::VrEncAttributes attributes;
    ::vr::VrEncVAddParams added;
    ::vr::VrEncVobExtraInfo extra;
};
static_assert(offsetof(PiEncResource, lastError) == 8 && offsetof(PiEncResource, port) == 16);
static_assert(offsetof(PiEncResource, port) == offsetof(::vr::PiResourceHead, port));

// The operations of the plug-in's own graph beyond those every graph has.
class IOwnGraphOps {
public:
    virtual ~IOwnGraphOps() = default;
    virtual HRESULT SetEncodeParameters(const VREncVideoParam* video, const VREncAudioParam* audio) = 0;
    virtual HRESULT GetEncodeParameters(VREncVideoParam* video, VREncAudioParam* audio) = 0;
    virtual HRESULT GetStatus(uint8_t (&status)[16]) = 0;
    virtual HRESULT SetMonitorSettings(const EncoderMonitorSettings* settings) = 0;
    virtual HRESULT GetEncoderInterface(IVREncoder** out) = 0;
};

// The graph's command lock (Lock/Unlock of its table), held for a scope.
class EncGraphCommandLock {
public:
    explicit EncGraphCommandLock(EncoderGraphBase* graph) : graph_(graph) { graph_->Lock(); }
    ~EncGraphCommandLock() { graph_->Unlock(); }
    EncGraphCommandLock(const EncGraphCommandLock&) = delete;
    EncGraphCommandLock& operator=(const EncGraphCommandLock&) = delete;

private:
    EncoderGraphBase* graph_;
};

// A graph of the module: the object with the operation table, and for the
// plug-in's own graph its further operations.
struct EncGraphSlot {
    std::unique_ptr<EncoderGraphBase> graph;
    std::unique_ptr<IOwnGraphOps> own;
};

// Makes the plug-in's own graph around the module at `modulePath`, or (when
// the path is null) the encoder of class `encoderClass`.
using OwnGraphFactory = std::function<EncGraphSlot(media::IMemAllocator* allocator, IEncStreamSink* output,
                                                   const std::string* modulePath, const Guid& encoderClass)>;
EncGraphSlot MakeGenericEncoderGraph(media::IMemAllocator* allocator, IEncStreamSink* output,
                                     const std::string* modulePath, const Guid& encoderClass);

// The export a capture-graph module offers: a new graph, which the plug-in
// deletes when it is done with it.
inline constexpr const char kCreateGraphExport[] = "CreateGraph";
using CreateCaptureGraphFn = EncoderGraphBase*(media::IMemAllocator* allocator, IEncStreamSink* output);

class CEncPluginModule final : public IEncEventTarget {
public:
    static constexpr uint32_t kSamples = 16;
    static constexpr uint32_t kSampleBytes = 32768;
    static constexpr uint32_t kDefaultInput = 2;

    CEncPluginModule();
    ~CEncPluginModule();
    CEncPluginModule(const CEncPluginModule&) = delete;
    CEncPluginModule& operator=(const CEncPluginModule&) = delete;

    // ---- encoder entry points ----
    int32_t InitModule();
    int32_t TermModule(int32_t flags);
    int32_t GetCurrentStatus(::vr::PiStatusRecord* status, void* graphStatus);
    PiEncResource* AllocEncodeResources(const ::vr::PortInfo* port, const ::vr::PiCallbackTable* callbacks,
                                        const ::vr::PiStreamIoBlock* streamIo, int32_t* error);
    int32_t FreeEncodeResources();
    int32_t QueryCapability(PiEncCapability* out);
    int32_t QueryParamCandidates(int32_t type, const uint8_t* block, uint32_t* out, int32_t count);
    int32_t GetEncodeParameters(::vr::VrEncAttributes* attributes, ::vr::VrEncVAddParams* added,
                                ::vr::VrEncVobExtraInfo* extra, int32_t flags);
    int32_t SetEncodeParameters(const ::vr::VrEncAttributes* attributes, const ::vr::VrEncVAddParams* added,
                                const ::vr::VrEncVobExtraInfo* extra);
    int32_t EncodeStart(int32_t frames, void* user1, intptr_t user2, intptr_t user3);
    int32_t EncodeStop();
    int32_t ExtraCommand(int32_t code, void* in, void* out);

    // The stream output's events: 1 VOBU written, 2 recording ended, 5
    // resource query.
    int32_t OnEncEvent(const EncEventRecord& event) override;

    PiEncResource* resource() { return &resource_; }
    bool OwnsResource(const void* resource) const { return resource == &resource_; }
    uint32_t state() const { return state_.load(); }

    // ---- what the tests look at and set ----
    CEncStreamOutput* output() const { return output_.get(); }
    EncoderGraphBase* graph() const { return graph_.graph.get(); }
    media::IMemAllocator* allocator() const { return allocator_; }
    void* session() const { return session_; }
    bool captureGraph() const { return capture_module_flag_; }
    void SetOwnGraphFactory(OwnGraphFactory factory) { own_factory_ = std::move(factory); }
    // Where "plugin/<name>" is looked for (the folder of this code).
    void SetCaptureModuleFolder(std::string folder) { capture_folder_ = std::move(folder); }

private:
    // Allocator references.
    void AcquireAllocator();
    void ReleaseAllocator();
    // Session.
    void* OpenSession(int32_t* error);
    int32_t CloseSession();
    // Parameter application.
    int32_t ApplyToCaptureGraph(const ::vr::VrEncAttributes& attributes, const ::vr::VrEncVAddParams& added);
    int32_t ApplyToOwnGraph(const ::vr::VrEncAttributes& attributes);
    int32_t FreeLocked();

    // Extra commands.
    int32_t TunerControl(uint32_t kind, void* argument);
    int32_t LoadOwnGraph(const std::string* modulePath, const Guid& encoderClass, void* notify);
    int32_t LoadCaptureGraph(const char* name, void* notify);
    int32_t FinishGraphLoad(void* notify, bool pathAgain);
    void DropGraph();
    std::string CaptureDeviceName() const;
    int32_t RunGraph(const EncoderMonitorSettings* settings);
    int32_t StopGraph();
    int32_t InputPort(const int32_t* input, int32_t* current);
    int32_t TimeShiftMode(const uint32_t* mode, uint32_t* current);
    int32_t StoreCommand(int32_t code, void* in, void* out);
    int32_t SetTimeShiftStore(const EncTimeShiftStoreArgs* args);

    std::recursive_mutex lock_;
    PiEncResource resource_{};
    std::atomic<uint32_t> state_{kEncModuleNone};
    media::IMemAllocator* allocator_ = nullptr;
    std::unique_ptr<CEncStreamOutput> output_;
    EncGraphSlot graph_;
    std::atomic<EncoderGraphBase*> graph_view_{nullptr};
    std::atomic<bool> capture_module_flag_{false};
    dynlib::Library capture_library_;
    void* session_ = nullptr;
    int32_t session_direction_ = 0;
    int32_t session_rate_ = 5000000;
    int32_t session_peak_ = 5000000;
    reg::Root registry_root_ = reg::Root::LocalMachine;
    std::string registry_path_;
    uint32_t pending_channel_ = 0;
    int32_t pending_sound_mode_ = -1;
    uint32_t input_ = kDefaultInput;
    uint32_t time_shift_mode_ = 0;
    OwnGraphFactory own_factory_;
    std::string capture_folder_;
};

// The process's module object: made by the first query of the plug-in's
// information, deleted when the library is unloaded.
CEncPluginModule* EncPluginModule();
CEncPluginModule* EnsureEncPluginModule();
void DeleteEncPluginModule();

// Load and unload of the library: the plug-in's filters and the video
// timing. False when the filters cannot be registered.
bool CapturePlugAttach();
bool CapturePlugAttachFailed();
void CapturePlugDetach();

// Finding the module of a call: by port (-2 null, -115 wrong module type,
// -116 no module object), by module type value, by resource record (-2 for
// anything but the module's own record). Null with the code in *error.
CEncPluginModule* EncModuleOfPort(const ::vr::PortInfo* port, int32_t* error);
CEncPluginModule* EncModuleOfType(uint32_t moduleType, int32_t* error);
CEncPluginModule* EncModuleOfResource(const void* resource, int32_t* error);

}  // namespace kiso::vr
