// The MPEG-2 system multiplexer module: MPEG-2 video on "Video In" and
// MPEG audio on "Audio In", cut into access units for the multiplexer core,
// and the program stream out on "System Out", one 2048-byte pack a sample.
#pragma once

#include <array>
#include <vector>

#include "codecs/FilterShared/dst_module.h"
#include "codecs/SoundFilterB/es_input_stages.h"
#include "codecs/SoundFilterB/vobu_watcher.h"

namespace kiso::dst {

// The module's class identifier and name, also exported as data.
inline constexpr Guid kMuxFilterClsid = MakeGuid("B52C0516-4139-49E8-AA98-C466A5C5D03F");
inline constexpr std::array kMuxFilterName = std::to_array(u"MPEG2 System Multiplexer");

struct MuxCoreEntries {
    int32_t (*open)(const StreamCoreOption*, int32_t) = nullptr;
    int32_t (*start)() = nullptr;
    int32_t (*put_video)(StreamCoreUnit*, int32_t) = nullptr;
    int32_t (*put_audio)(StreamCoreUnit*, int32_t) = nullptr;
    int32_t (*flush)() = nullptr;
    int32_t (*close)() = nullptr;
    int32_t (*end_stream)(int32_t) = nullptr;  // optional
};

// Settings offsets. The report callback is a native pointer, so it takes
// the eight bytes before the DVD switch.
inline constexpr size_t kMxCopyright = 0, kMxOriginal = 4, kMxReportCallback = 240, kMxDvd = 252;

class MuxFilter final : public DstModule {
public:
    MuxFilter();

    int32_t CheckInputMediaType(int32_t pin, const uint8_t* type) override;
    int32_t CheckOutputMediaType(int32_t pin, const uint8_t* type) override;
    int32_t GetMediaType(int32_t pin, int32_t index, uint8_t* out) override;
    int32_t CompleteConnect(int32_t pin) override;
    int32_t BreakConnect(int32_t pin) override;
    int32_t DecideBufferSize(int32_t pin, int32_t* count, int32_t* size) override;
    int32_t Receive(int32_t pin, const uint8_t* data, int32_t count) override;
    int32_t Start() override;
    int32_t Flush(int32_t pin) override;

    int32_t Output(StreamCoreUnit* units, int32_t count);
    int32_t video_rate() const { return video_rate_; }
    int32_t audio_rate_index() const { return audio_index_; }
    int32_t sampling_code() const { return sampling_code_; }

protected:
    void ResetModule() override;
    void CreatePins() override;
    void StopStream() override;
    bool BindCore(const dynlib::Library& core) override;
    int32_t ApplySettings(std::span<const uint8_t> candidate) override;
    bool IsInputPin(int32_t pin) const override { return pin != kNoPin && (pin == video_pin_ || pin == audio_pin_); }

private:
    bool HasType(int32_t pin) const { return host_.current_media_type(pin, nullptr, 0) == 0; }
    VobuReport ReportCallback() const;
    bool Dvd() const { return SettingsWord(kMxDvd) == 1; }
    // Checks the first video sample; 0 to go on, else the answer.
    int32_t CheckFirstVideo(const uint8_t* data, int32_t count);
    int32_t Fail(size_t status, int32_t answer) {
        SetStatus(status);
        failed_ = true;
        return answer;
    }
    int32_t FinishStream();
    // Hands on all of an ended input and tells the core that stream has
    // finished: 0 once done, 203 to try again later, or another code.
    int32_t EndInput(bool video);
    bool DeliverGathered();

    MuxCoreEntries core_;
    int32_t video_pin_ = kNoPin, audio_pin_ = kNoPin;
    bool connected_[3] = {};
    int32_t video_rate_ = 10000, audio_index_ = 11, sampling_code_ = 0, queue_seconds_ = 10;
    std::vector<uint8_t> sequence_header_;
    bool video_ended_ = false, audio_ended_ = false, video_checked_ = false, header_pending_ = false;
    bool video_told_ = false, audio_told_ = false;  // the core knows the input has ended
    VideoInputStage video_;
    AudioInputStage audio_;
    VobuWatcher vobu_;
    // The delivery buffer being filled.
    uint8_t* out_ = nullptr;
    int32_t out_size_ = 0, out_fill_ = 0;
};

}  // namespace kiso::dst
