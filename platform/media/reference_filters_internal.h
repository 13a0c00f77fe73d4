// Creators of the framework's own filters, for their registration.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"

namespace kiso::media {

// These creators share one signature, an interface id and an out pointer in and a result code
// back, so that registration can keep them as plain function pointers and needs no knowledge of
// the filter classes behind them.
int32_t CreateFileSource(const com::Guid* iid, void** out);
int32_t CreateFileSink(const com::Guid* iid, void** out);
int32_t CreateProgramStreamDemux(const com::Guid* iid, void** out);
int32_t CreateVideoDecoder(const com::Guid* iid, void** out);
int32_t CreateAudioDecoder(const com::Guid* iid, void** out);
int32_t CreateNullRenderer(const com::Guid* iid, void** out);
int32_t CreateSdlVideoRenderer(const com::Guid* iid, void** out);
int32_t CreateSdlAudioRenderer(const com::Guid* iid, void** out);
int32_t CreateCaptureGraphBuilder(const com::Guid* iid, void** out);
int32_t CreateOverlayMixer(const com::Guid* iid, void** out);
int32_t CreateLine21Decoder(const com::Guid* iid, void** out);

}  // namespace kiso::media
