// The two play graphs of the engine: the timeshift buffer while the capture
// graph still writes it (through the engine's own reader) and a finished
// recording (through the framework's file source). Both are the same chain:
// source, MPEG-2 splitter, the video decoder and the interlace filter
// before the video renderer, and the MPEG audio through the converter, the
// MPEG audio decoder and the sound filter to the audio renderer. Empty
// until built; a teardown empties them again and forgets the file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/clock.h"
#include "tv/api/graph/tv_graph.h"

namespace kiso::tvapi {

inline constexpr const char* kReaderName = "Corvane Reader";
inline constexpr const char* kAsyncReaderName = "Async Reader";
inline constexpr const char* kSplitterName = "MPEG-2 Splitter";
inline constexpr const char* kVideoDecoderName = "Corvane MPEG-2 Video Decoder";
inline constexpr const char* kAudioConverterName = "Corvane Mpeg2->Mpeg1Audio";
inline constexpr const char* kAudioDecoderName = "MPEG Audio Decoder";
// Cached positions: none held.
inline constexpr int64_t kNoCachedPosition = -1;

// What both play graphs share: the build over a source of the given class,
// the audio switch and test, the audio renderer's name and the file.
class CPlayGraph : public CTVGraph {
public:
    using CTVGraph::CTVGraph;

    int32_t IsAudioConnected() override;
    HRESULT SetAudio(int32_t on) override;
    HRESULT TearDown() override;

    // At most kPlayNameMax characters.
    HRESULT SetAudioRendererName(const char* name);
    const std::string& file() const { return file_; }

    static constexpr size_t kPlayNameMax = 260;
    // Decoder position queries and the pause after an answer of 0.
    static constexpr int kDecoderQueries = 64;
    static constexpr std::chrono::milliseconds kDecoderPause{20};

protected:
    HRESULT BuildPlay(const Guid& source_clsid, const char* source_name);

    std::string file_;
    std::string audio_renderer_name_;
    int64_t cached_position_ = 0;
};

class CTimeShiftPlayGraph final : public CPlayGraph {
public:
    explicit CTimeShiftPlayGraph(clock::Clock& clock = clock::SystemClock()) : CPlayGraph(clock) {}

    // Builds on the kept file; `file` (when not empty) replaces it first.
    HRESULT Build(const std::string& file) override;
    // The reader's length in 100 ns.
    HRESULT GetLength(int64_t* length) override;

    HRESULT SetFile(const char* name);
    HRESULT Seek(int64_t position, int32_t a, int32_t b);
    HRESULT GetPosition(int64_t* position);
};

class CFilePlayGraph final : public CPlayGraph {
public:
    explicit CFilePlayGraph(clock::Clock& clock = clock::SystemClock()) : CPlayGraph(clock) {
        cached_position_ = kNoCachedPosition;
    }

    HRESULT Build(const std::string& file) override;
    // The file's duration in 100 ns.
    HRESULT GetLength(int64_t* length) override;

    // Null: E_POINTER; a name already set (until the teardown): E_FAIL.
    HRESULT SetFile(const char* name);
    HRESULT RunPlay();
    HRESULT StopAndRewind();
    HRESULT Seek(int64_t position, uint32_t flags);
    HRESULT GetPosition(int64_t* position);
    HRESULT GetDecoderPosition(int64_t* position);
    // Percent of the normal rate, 10 to 10000.
    HRESULT SetSpeed(int32_t speed);
    HRESULT GetSpeed(int32_t* speed);
};

}  // namespace kiso::tvapi
