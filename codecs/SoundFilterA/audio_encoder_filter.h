// The MPEG-1 Layer II audio encoder module: PCM in on "Audio In", cut into
// blocks of one frame's worth of samples for the encoder core, encoded
// frames out on "Audio Out", one frame per sample.
#pragma once

#include <array>
#include <vector>

#include "codecs/FilterShared/dst_module.h"
#include "codecs/audio_core.h"

namespace kiso::dst {

// The module's class identifier and name, also exported as data.
inline constexpr Guid kAudioEncoderClsid = MakeGuid("5F8D6B6C-7572-4023-A9A9-3D0C9B0FE733");
inline constexpr std::array kAudioEncoderName = std::to_array(u"MPEG1 Audio Encoder");

// The 20-byte PCM wave format.
struct PcmFormat {
    uint16_t tag = 1, channels = 2;
    uint32_t rate = 44100, bytes_per_second = 176400;
    uint16_t align = 4, bits = 16, extra = 0;
};

struct AudioCoreEntries {
    int32_t (*open)(const StreamCoreOption*, int32_t) = nullptr;
    int32_t (*start)() = nullptr;
    int32_t (*encode)(const AudioCorePcm*, int32_t) = nullptr;
    int32_t (*flush)() = nullptr;
    int32_t (*close)() = nullptr;
};

// Settings offsets.
inline constexpr size_t kAeParameter = 0, kAeBitRateIndex = 4, kAeVideoCd = 8, kAeDvd = 12, kAeCopyright = 16,
                        kAeExtra = 20;

// PCM validation against candidate settings (may set the bit-rate index
// when the Video CD switch is on): 0 or E_FAIL.
int32_t ValidatePcm(const PcmFormat& format, std::array<uint8_t, kSettingsBlockSize>& settings);
// Output channels the type announces for this input and bit-rate index.
int OutputChannels(int input_channels, int rate_index);
// The flattened output media type (64 + 44 bytes).
std::vector<uint8_t> BuildEncodedType(const PcmFormat& format, const std::array<uint8_t, kSettingsBlockSize>& settings,
                                      const Guid& subtype);

class AudioEncoderFilter final : public DstModule {
public:
    AudioEncoderFilter();
    void BindCoreEntries(const AudioCoreEntries& core) { core_ = core; }

    int32_t CheckInputMediaType(int32_t pin, const uint8_t* type) override;
    int32_t CheckOutputMediaType(int32_t pin, const uint8_t* type) override;
    int32_t GetMediaType(int32_t pin, int32_t index, uint8_t* out) override;
    int32_t CompleteConnect(int32_t pin) override;
    int32_t BreakConnect(int32_t pin) override;
    int32_t DecideBufferSize(int32_t pin, int32_t* count, int32_t* size) override;
    int32_t Receive(int32_t pin, const uint8_t* data, int32_t count) override;
    int32_t Start() override;
    int32_t Flush(int32_t pin) override;

    // Output callback of the core.
    int32_t Output(const AudioCoreFrame* frames, int32_t count);
    int32_t frame_block() const { return block_; }

protected:
    void ResetModule() override;
    void CreatePins() override;
    void StopStream() override;
    bool BindCore(const dynlib::Library& core) override;
    int32_t ApplySettings(std::span<const uint8_t> candidate) override;
    bool IsInputPin(int32_t pin) const override { return pin != kNoPin && pin == input_pin_; }
    int PinPages() const override { return 4; }

private:
    bool InputHasType() const { return host_.current_media_type(input_pin_, nullptr, 0) == 0; }
    bool OutputHasType() const { return host_.current_media_type(output_pin_, nullptr, 0) == 0; }
    // Hands one block (frame block bytes, or fewer at flush padded) to the core.
    int32_t Encode(const uint8_t* block);

    AudioCoreEntries core_;
    int32_t input_pin_ = kNoPin;
    bool input_connected_ = false, output_connected_ = false;
    PcmFormat input_;
    std::vector<uint8_t> frame_;    // one frame block as it arrives
    std::vector<uint8_t> convert_;  // the block with the announced channel count
    int32_t fill_ = 0, block_ = 0;
    int in_channels_ = 2, out_channels_ = 2, bytes_per_sample_ = 2;
};

}  // namespace kiso::dst
