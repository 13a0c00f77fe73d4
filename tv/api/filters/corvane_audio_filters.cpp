/*
 * Carries MPEG audio through a queue unchanged, and separately copies one channel of decoded
 * stereo over the other. In the first filter the input pin's calls (samples, end of stream,
 * segments, flushes) all go into the queue, which was given the output pin to deliver to. The
 * second works inside the sample's own buffer, guided by a selection that may be changed while
 * sound is streaming.
 */
#include "tv/api/filters/corvane_audio_filters.h"

#include <cstring>

#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::tvapi {

using namespace com;

namespace {

enum AudioPassPin { kAudioPassIn = 0, kAudioPassOut = 1 };
// Room for the largest PES payload.
constexpr int32_t kAudioPassBuffer = 65536 + 64;
constexpr int32_t kAudioPassBuffers = 8;

bool IsMpegAudio(const media::MediaType& t) {
    const bool mpeg = t.subtype == media::MEDIASUBTYPE_MPEG2_AUDIO || t.subtype == media::MEDIASUBTYPE_MPEG1AudioPayload ||
                      t.subtype == media::MEDIASUBTYPE_MPEG1Packet || t.subtype == media::MEDIASUBTYPE_MPEG1Audio;
    return t.majortype == media::MEDIATYPE_Audio && mpeg;
}

}  // namespace

// The queue is given plain pointers to both pins; it is declared after them, so it is built last
// and destroyed first.
CorvaneMpegAudioPass::CorvaneMpegAudioPass()
    : BaseFilter(CLSID_CorvaneMpeg2ToMpeg1Audio),
      in_(std::make_unique<media::OwnedInputPin>(this, this, kAudioPassIn, "In")),
      out_(std::make_unique<media::OwnedOutputPin>(this, this, kAudioPassOut, "Out")),
      queue_(this, in_.get(), out_.get()) {}

CorvaneMpegAudioPass::~CorvaneMpegAudioPass() = default;

media::BasePin* CorvaneMpegAudioPass::PinAt(int i) {
    return i == kAudioPassIn ? static_cast<media::BasePin*>(in_.get()) : out_.get();
}

HRESULT CorvaneMpegAudioPass::CheckPinType(int pin, const media::MediaType& type) {
    if (pin == kAudioPassIn) return IsMpegAudio(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    // The output has no type of its own: it takes the input's major type and subtype, so the input
    // must be connected first.
    if (!in_->IsConnected()) return VFW_E_NOT_CONNECTED;
    const media::MediaType& in = in_->media_type();
    return type.majortype == in.majortype && type.subtype == in.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CorvaneMpegAudioPass::PinType(int pin, int index, media::MediaType* type) {
    if (pin != kAudioPassOut || index != 0 || !in_->IsConnected()) return media::VFW_S_NO_MORE_ITEMS;
    *type = in_->media_type();
    return S_OK;
}

HRESULT CorvaneMpegAudioPass::PinBufferSize(int, media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) {
    return media::SetBuffers(allocator, request, kAudioPassBuffers, kAudioPassBuffer);
}

HRESULT CorvaneMpegAudioPass::PinReceive(int, media::IMediaSample* sample) {
    // The sender gets S_OK whatever becomes of the sample in the queue.
    queue_.Receive(sample);
    return S_OK;
}

HRESULT CorvaneMpegAudioPass::PinEndOfStream(int) {
    queue_.EndOfStream();
    return S_OK;
}

void CorvaneMpegAudioPass::PinNewSegment(int, media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate) {
    queue_.NewSegment(start, stop, rate);
}

void CorvaneMpegAudioPass::PinFlush(int, bool begin) {
    if (begin) queue_.BeginFlush();
    else queue_.EndFlush();
}

void CorvaneMpegAudioPass::OnStateChanged(media::FilterState state) {
    // Pausing starts the queue as well as running does; stopping does nothing here, and the
    // thread's end goes through WakeStreaming and JoinThreads.
    if (state != media::FilterState::Stopped) queue_.Start();
}

void CorvaneMpegAudioPass::WakeStreaming() { queue_.Wake(); }

bool CorvaneMpegAudioPass::JoinThreads(uint32_t bound_ms) { return queue_.Join(bound_ms); }

HRESULT CorvaneAuralis::SetChannelSelect(uint8_t select) {
    if (select != kAuralisBoth && select != kAuralisLeft && select != kAuralisRight) return E_INVALIDARG;
    select_.store(select);
    return S_OK;
}

bool CorvaneAuralis::QueryExtra(const Guid& iid, void** out) { return Offer<IAuralisControl>(iid, this, out); }

// Sixteen bits are required because the transform moves two-byte samples; mono is accepted too,
// though it passes untouched.
HRESULT CorvaneAuralis::CheckInputType(const media::MediaType& in) {
    media::WAVEFORMATEX w;
    return in.majortype == media::MEDIATYPE_Audio && in.subtype == media::MEDIASUBTYPE_PCM &&
                   media::Read(in.format, &w) && w.wBitsPerSample == 16 && (w.nChannels == 1 || w.nChannels == 2)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CorvaneAuralis::TransformInPlace(media::IMediaSample* sample) {
    // Read once for each sample, so a change of selection never splits a buffer and takes effect
    // with the next one.
    const uint8_t select = select_.load();
    media::WAVEFORMATEX w;
    if (select == kAuralisBoth || !media::Read(input().media_type().format, &w) || w.nChannels != 2) return S_OK;
    uint8_t* p = nullptr;
    if (Failed(sample->GetPointer(&p)) || !p) return S_OK;
    const int32_t n = sample->GetActualDataLength();
    // Each frame is left then right, two bytes each.
    const size_t from = select == kAuralisLeft ? 0 : 2, to = 2 - from;
    // For left, bytes 0-1 of a frame overwrite bytes 2-3; for right, the reverse. A trailing part
    // frame stays as it is: with n = 10, frames at 0 and 4 are handled and the last two bytes are
    // left alone.
    for (int32_t i = 0; i + 4 <= n; i += 4) std::memcpy(p + i + to, p + i + from, 2);
    return S_OK;
}

}  // namespace kiso::tvapi
