/*
 * Passes each encoder operation on to the current target through Forward, which takes the lock,
 * answers E_FAIL when there is no target and otherwise returns the target's own result. The lock
 * stays held for the whole target call, so SetTarget on another thread waits until a running
 * operation has ended. SelChannel alone does more than forward: it signals the attached event
 * first.
 */
#include "dvdvr/encoder/e3_gate.h"

namespace kiso::vr {

using namespace com;

// IVREncoder's own interface id is refused like any other; callers reach the encoder operations
// through the E3Gate pointer itself. On success the caller owns the added reference, and on
// refusal the result is null.
HRESULT E3Gate::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
}

uint32_t E3Gate::Release() {
    // The count is kept in a local because no member may be read after the delete.
    const uint32_t left = refs_.Drop();
    if (left == 0) delete this;
    return left;
}

void E3Gate::SetTarget(IVREncoder* target) {
    // Declared ahead of the inner block so that it outlives the lock guard. The old encoder's last
    // Release can run arbitrary teardown, which would otherwise hold up every other caller of the
    // gate.
    ComPtr<IVREncoder> previous;
    {
        std::lock_guard lk(lock_);
        previous = std::exchange(target_, ComPtr<IVREncoder>(target));
    }
    // The previous encoder is let go outside the lock.
}

// The answer can be out of date as soon as the lock is dropped. A caller that acts on it must hold
// Lock around both the test and the action.
bool E3Gate::HasTarget() {
    std::lock_guard lk(lock_);
    return target_ != nullptr;
}

// The event must stay alive while it is attached. Taking the lock means a channel change running
// on another thread has finished with the old event when this returns, so its owner can then
// destroy it.
void E3Gate::AttachChannelEvent(sync::Event* event) {
    std::lock_guard lk(lock_);
    channel_event_ = event;
}

HRESULT E3Gate::Initialize(uint32_t rootKey, const char* keyPath, IEncoderEventSink* sink) {
    return Forward(&IVREncoder::Initialize, rootKey, keyPath, sink);
}
HRESULT E3Gate::LoadEncoder(media::IGraphBuilder* graph, media::IPin** first, media::IPin** second,
                            uint32_t* outputType) {
    return Forward(&IVREncoder::LoadEncoder, graph, first, second, outputType);
}
HRESULT E3Gate::GraphConnected(media::IGraphBuilder* graph) { return Forward(&IVREncoder::GraphConnected, graph); }
HRESULT E3Gate::ReleaseGraph(media::IGraphBuilder* graph) { return Forward(&IVREncoder::ReleaseGraph, graph); }
HRESULT E3Gate::InitializeEncoder() { return Forward(&IVREncoder::InitializeEncoder); }
HRESULT E3Gate::TerminateEncoder() { return Forward(&IVREncoder::TerminateEncoder); }
HRESULT E3Gate::StartEncoder() { return Forward(&IVREncoder::StartEncoder); }
HRESULT E3Gate::StopEncoder() { return Forward(&IVREncoder::StopEncoder); }
HRESULT E3Gate::Reserved11() { return Forward(&IVREncoder::Reserved11); }
HRESULT E3Gate::Reserved12() { return Forward(&IVREncoder::Reserved12); }
HRESULT E3Gate::SetVideoSource(const uint32_t* source, uint32_t* current) {
    return Forward(&IVREncoder::SetVideoSource, source, current);
}
HRESULT E3Gate::SetVideoParam(const VREncVideoParam* param, VREncVideoParam* current) {
    return Forward(&IVREncoder::SetVideoParam, param, current);
}
HRESULT E3Gate::SetAudioParam(const VREncAudioParam* param, VREncAudioParam* current) {
    return Forward(&IVREncoder::SetAudioParam, param, current);
}

HRESULT E3Gate::SelChannel(uint32_t channel, VREncChannelInfo* info) {
    // Forward locks again on the same thread, which is why the mutex must be recursive. Holding it
    // here keeps the signal and the channel change together, with no other operation between them.
    // The event is set even when there is no target and the call then fails.
    std::lock_guard lk(lock_);
    if (channel_event_) channel_event_->Set();
    return Forward(&IVREncoder::SelChannel, channel, info);
}

HRESULT E3Gate::SetBoardParameter(const VREncChannelInfo* info) {
    return Forward(&IVREncoder::SetBoardParameter, info);
}
HRESULT E3Gate::GetBoardParameter(VREncChannelInfo* info) { return Forward(&IVREncoder::GetBoardParameter, info); }
HRESULT E3Gate::SetAudioMode(uint32_t mode) { return Forward(&IVREncoder::SetAudioMode, mode); }
HRESULT E3Gate::GetAudioMode(uint32_t* mode, uint32_t* received) {
    return Forward(&IVREncoder::GetAudioMode, mode, received);
}
HRESULT E3Gate::SetAudioVolume(const int32_t* volume, int32_t* current) {
    return Forward(&IVREncoder::SetAudioVolume, volume, current);
}
HRESULT E3Gate::SetColorParam(const VREncColorParam* param, VREncColorParam* current) {
    return Forward(&IVREncoder::SetColorParam, param, current);
}
HRESULT E3Gate::SetVideoOption(const uint32_t* options, VREncVideoOptions* current) {
    return Forward(&IVREncoder::SetVideoOption, options, current);
}
HRESULT E3Gate::GetEncStatus(VREncStatus* status) { return Forward(&IVREncoder::GetEncStatus, status); }
HRESULT E3Gate::Reserved25(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return Forward(&IVREncoder::Reserved25, a, b, c, d);
}

}  // namespace kiso::vr
