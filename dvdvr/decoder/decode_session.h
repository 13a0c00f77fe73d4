// One decoder module's session: what the engine hands the decoder (its
// port, callbacks, disc access block, VOB information and program), the
// module's state, its playback graph and its file-system session, and every
// decoder, overlay and extra command addressed to the module. The software
// module (no video decoder class) has no graph: it keeps the settings it is
// given and decodes single frames with the still-picture decoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dvdvr/decoder/dec_graph.h"
#include "vr/plugin_interface.h"
#include "vr/port_info.h"

namespace kiso::playback {

class DecoderModuleTable;

// Session results.
inline constexpr int32_t kDecWrongState = static_cast<int32_t>(0xFF7FFFFAu);
inline constexpr int32_t kDecNoGraph = static_cast<int32_t>(0xFF7FFFF8u);
inline constexpr int32_t kDecRefused = static_cast<int32_t>(0xFF7FFFFFu);
inline constexpr int32_t kDecBusy = -21;
inline constexpr int32_t kDecBadArgument = -2;
inline constexpr int32_t kDecNotSupported = -5;
inline constexpr int32_t kDecOverlayFailed = -1;

// States.
inline constexpr int32_t kStateIdle = 0;
inline constexpr int32_t kStateInitialised = 1;
inline constexpr int32_t kStateReady = 2;
inline constexpr int32_t kStateDecoding = 8;
inline constexpr int32_t kStateSeekedNoWait = 18;

// The decode resource record; its address is the handle the engine keeps.
// The head carries {tag 0x301, size, last file-system error, 0} and the
// port; the copies of the engine's records have their native sizes.
inline constexpr uint32_t kDecodeResourceTag = 0x301;
struct DecodeResource {
    ::vr::PiResourceHead head;
    ::vr::PiCallbackTable callbacks;
    ::vr::PiStreamIoBlock streamIo;
    uint8_t reserved1[24];
    int32_t userValue;
    uint8_t reserved2[28];
    void* fsSession;
};
static_assert(offsetof(DecodeResource, head) == 0 && offsetof(DecodeResource, callbacks) == 48);

// Extra commands.
inline constexpr int32_t kCmdDecodeStillBuffer = 0x100000;
inline constexpr int32_t kCmdVideoWindowMode = 0x31004;
inline constexpr int32_t kCmdHoldGraph = 0x31005;
inline constexpr int32_t kCmdGetEncoderNotify = 0x31006;
inline constexpr int32_t kCmdSetVideoWindow = 0x31007;
inline constexpr int32_t kCmdGetPictureSize = 0x31008;
inline constexpr int32_t kCmdSetNotify = 0x31009;
inline constexpr int32_t kCmdSetRegistryPath = 0x120001;
inline constexpr int32_t kCmdPlayFile = 0x120002;
inline constexpr int32_t kCmdPlayFileRange = 0x120003;
inline constexpr int32_t kCmdSeekFile = 0x120004;
inline constexpr int32_t kCmdGetCurrentImage = 0x120010;
inline constexpr int32_t kCmdAudioVolume = 0x120011;
inline constexpr int32_t kCmdGraphControl = 0x120012;
inline constexpr int32_t kCmdColorKey = 0x120013;
inline constexpr int32_t kCmdColorControls = 0x120014;

// The input of the still-buffer command.
struct StillBufferRequest {
    const uint8_t* packs;
    int32_t size;
    int32_t width;
    int32_t height;
};

// The notify pair of command 0x31009.
using PictureFormatNotifyFn = void(uint32_t aspect, uint32_t size);
using PositionNotifyFn = void(int32_t frame);
struct NotifyPair {
    PictureFormatNotifyFn* pictureFormat;
    PositionNotifyFn* position;
};

// DecodeOneFrame's formats: bits 16 to 23 select the output.
inline constexpr uint32_t kFramePixels = 0x00;
inline constexpr uint32_t kFrameBitmap = 0x80;
// DecodeOneFrame's flag that asks the active graph to locate the frame.
inline constexpr int32_t kFrameOfActiveGraph = 0x20000;

class DecodeSession final : public IDecGraphEventSink {
public:
    // Rounds of the still read's wait for a free buffer of a playing graph.
    static constexpr int kProbeRounds = 50;

    DecodeSession(DecoderModuleTable& table, int32_t id, std::string name, const DecoderClsids& decoders);
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    int32_t id() const { return id_; }
    const std::string& name() const { return name_; }
    const DecoderClsids& decoders() const { return decoders_; }
    bool IsSoftware() const { return software_; }
    int32_t state() const { return state_.load(); }
    const DecodeResource* resource() const { return &resource_; }
    bool Owns(const void* resource) const { return resource == &resource_; }

    // The latest port of a lookup; copied in by every lookup.
    void SetPort(const ::vr::PortInfo& port);
    ::vr::PortInfo port() const;
    // The port inside the resource record, read under the resource lock.
    ::vr::PortInfo ResourcePort() const;

    int32_t InitModule();
    int32_t TermModule(int32_t flags);
    int32_t GetCurrentStatus(::vr::PiStatusRecord* status);
    void* AllocDecodeResources(const ::vr::PiCallbackTable* callbacks, const ::vr::PiStreamIoBlock* streamIo,
                               int32_t* error);
    int32_t FreeDecodeResources();
    int32_t QueryDecodeStreams(int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t* s5);
    int32_t SelectDecodeStreams(const int32_t* s1, const int32_t* s2, const int32_t* s3, const int32_t* s4,
                                int32_t s5);
    int32_t SetVobInfoPack(const ::vr::ifo::VrIfoCaches* info);
    int32_t SetProgram(const ::vr::ifo::VrTaggedList* program);
    int32_t DecodeStart(int32_t start, int32_t count, const int32_t* speed, int32_t userValue, int32_t flags);
    int32_t DecodeControl(int32_t mask, const int32_t* speed, const int32_t* s2, const int32_t* s3,
                          const int32_t* s4, int32_t flags);
    int32_t DecodeStop();
    int32_t DecodeSeek(int32_t frame, int32_t flags);
    // `out` receives the bitmap (format 0x80) or is the caller's buffer of
    // width x height pixels {R, G, B, 255} (format 0).
    int32_t DecodeOneFrame(int32_t frame, int32_t flags, int32_t width, int32_t height, uint32_t format,
                           void** out);
    int32_t ExtraCommand(int32_t code, void* in, void* out);
    // Code 0x100000, which needs no session.
    static int32_t DecodeStillBuffer(const void* in, void* out);

    int32_t CanOverlayWindow(::vr::PiOverlayCaps* caps);
    int32_t CreateOverlayWindow(::vr::PiWindow owner, int32_t* error, int32_t x, int32_t y, int32_t width,
                                int32_t height);
    int32_t DestroyOverlayWindow();
    int32_t StartOverlayWindow(int32_t show);
    int32_t SetOverlayWindowPos(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags);

    // S5 alone, as another session's SelectDecodeStreams passes it on.
    int32_t ApplyStillTime(int32_t seconds);

    void OnGraphEvent(const DecGraphEvent& event) override;

    // Tests: the graph, and whether one exists.
    std::shared_ptr<DecGraph> graph() const;

private:
    struct StreamValues {
        const int32_t* speed = nullptr;
        const int32_t* s1 = nullptr;
        const int32_t* s2 = nullptr;
        const int32_t* s3 = nullptr;
        const int32_t* s4 = nullptr;
        const int32_t* s5 = nullptr;
    };
    int32_t SetStreamsLocked(const StreamValues& v);
    // Stores what is given (a null pointer-to-pointer keeps the old value)
    // and hands both to the graph.
    int32_t StoreNavigation(const ::vr::ifo::VrIfoCaches* const* info, const ::vr::ifo::VrTaggedList* const* program);
    int32_t FreeLocked();
    int32_t CloseFsSessionLocked();
    // The graph's answer to an overlay operation: 0 or -1.
    template <class F>
    int32_t Overlay(F op);
    static int32_t LastFrame(int32_t start, int32_t count, int32_t speed);
    int32_t PlayFileRange(const int32_t* record);
    int32_t SeekFile(const int32_t* record);
    // Reads `count` packs of a VOB from `address` into `buffer`; the first
    // error met, 0 for success. The caller holds the resource lock.
    int32_t StillRead(bool still, int32_t vob, int32_t address, int32_t count, uint8_t* buffer);

    DecoderModuleTable& table_;
    const int32_t id_;
    const std::string name_;
    const DecoderClsids decoders_;
    const bool software_;

    std::recursive_mutex api_mu_;
    mutable std::mutex resource_mu_;
    mutable std::mutex port_mu_;
    std::mutex notify_mu_;

    ::vr::PortInfo port_{};
    std::shared_ptr<DecGraph> graph_;  // under the API lock; read under the resource lock too
    DecodeResource resource_{};        // under the resource lock
    const ::vr::ifo::VrIfoCaches* vob_info_ = nullptr;   // under the resource lock
    const ::vr::ifo::VrTaggedList* program_ = nullptr;   // under the resource lock
    std::atomic<int32_t> state_{kStateIdle};
    std::atomic<int32_t> still_time_{10};
    std::atomic<int32_t> still_audio_mode_{0};
    NotifyPair notify_{};
    // What the graph's end report needs, readable without the session's locks.
    std::atomic<::vr::OnDecStopCallbackFn*> stop_callback_{nullptr};
    std::atomic<int32_t> user_value_{0};
    reg::Root settings_root_ = reg::Root::CurrentUser;
    std::string settings_path_;
};

}  // namespace kiso::playback
