// The board's filters in the media framework, over the process's board:
// the capture device with its hardware MPEG-2 encoder, the tuner, the TV
// sound decoder, the crossbar of the video decoder, the stream filter
// behind the encoder and the VBI decoder. Registered in kiso_media.so's
// tables under the names and classes the programs look them up by.
#pragma once

#include "platform/com/guid.h"

namespace kiso::board {

inline constexpr char kCaptureDeviceName[] = "AVerMedia Hardware MPEG Card (E101)";
inline constexpr char kTunerName[] = "PhTVTune";
inline constexpr char kTvAudioName[] = "Cap7134 TV Audio";
inline constexpr char kCrossbarName[] = "Cap7134 Crossbar";
inline constexpr char kStreamFilterName[] = "AVerMedia MPEG Protecter";
inline constexpr char kVbiDecoderName[] = "AVerMedia VBI Decoder";

inline constexpr com::Guid CLSID_BoardCapture = com::MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F30");
inline constexpr com::Guid CLSID_BoardTuner = com::MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F31");
inline constexpr com::Guid CLSID_BoardTvAudio = com::MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F32");
inline constexpr com::Guid CLSID_BoardCrossbar = com::MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F33");
inline constexpr com::Guid CLSID_BoardStreamFilter = com::MakeGuid("2E6B6E01-96E4-11D5-A4E5-0050BADD0E99");
inline constexpr com::Guid CLSID_BoardVbiDecoder = com::MakeGuid("94B2BFD7-8CC6-4BC7-A846-3CA04000F875");

inline constexpr uint32_t kBoardFilterMerit = 0x200000;

void RegisterBoardFilters();

}  // namespace kiso::board
