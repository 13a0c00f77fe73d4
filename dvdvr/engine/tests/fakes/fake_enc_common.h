// What the test encoder plug-ins share: module 0 of the encoder type with
// the ports Composite, S-Video and Tuner; ENC, PORT and OVLY tables; the
// module, status, resource and parameter slots of the ENC table. An encoder
// supplies only its resource: what an allocation takes from the engine, how
// a recording starts and how it stops. Every shared slot consults its fault
// ("PiEnc<Slot>").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "vr/plugin_interface.h"
#include "vr/vr_record.h"
#include "vr/vr_result.h"

namespace fake {

// One allocated encoder resource. The engine's handle is the head's
// address (it finds the port at byte 16 of it).
class EncResource {
public:
    explicit EncResource(const vr::VrEncAttributes& defaults) : attr(defaults) {}
    virtual ~EncResource() = default;
    EncResource(const EncResource&) = delete;
    EncResource& operator=(const EncResource&) = delete;

    // Takes the disc access the engine hands over; false (with `error`
    // set) refuses the allocation. By default the block is kept as given.
    virtual bool Open(const vr::PiStreamIoBlock* streamIo, int32_t& error);
    // Releases what Open took: after Stop when the resource is freed, or
    // when the allocation fails after Open.
    virtual void Close() {}
    // EncodeStart: 0 once the recording runs (or the picture is written).
    virtual int32_t Start(int32_t streamType, void* user1, intptr_t user2) = 0;
    // EncodeStop, and the first step of freeing the resource: the delivery
    // ends and its stop callback has been made on return.
    virtual void Stop() = 0;

    void* Handle() { return &head; }

    vr::PiResourceHead head{};
    vr::PiCallbackTable callbacks{};
    vr::PiStreamIoBlock io{};
    vr::VrEncAttributes attr;
    vr::VrEncVAddParams added{0, 0, 6000000, 8000000};
    vr::VrEncVobExtraInfo extra{};

    std::mutex mutex;  // guards the fields below and the encoder's own
    bool encoding = false;
    bool stopRequested = false;
    int32_t delivered = 0;
    void* user1 = nullptr;
    intptr_t user2 = 0;
    std::thread thread;  // the delivery, while a movie is recorded

protected:
    // The first step of a start: kErrBusy while a recording runs, else 0
    // once the thread of an ended delivery is joined. Called and returns
    // without `mutex` held.
    int32_t JoinEndedDelivery();
};

// Defined by each encoder: a resource of its own kind.
std::unique_ptr<EncResource> NewEncResource();

// The state the status of an allocated resource reports from now on
// (-1: its own).
void ReportState(int32_t state);
// The duration (frames) of the last EncodeStart, -1 before any.
int32_t LastStartDuration();

// An encoder with extra commands of its own answers them through `command`
// (true: handled, with the result) and fills the 16-byte extra status of a
// status query through `status`; the rest keep the shared answers.
struct EncExtraHooks {
    bool (*command)(int32_t code, void* in, void* out, int32_t& result) = nullptr;
    void (*status)(void* extra) = nullptr;
};
void SetEncExtraHooks(const EncExtraHooks& hooks);

}  // namespace fake
