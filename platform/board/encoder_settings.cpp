/*
 * Checks encoder settings field by field against fixed lists and ranges, and prints them as one
 * line of text, such as "720x480 type 0 video 6000/8000 vbr gop 15/3 closed audio 48000/256 mode
 * 0".
 */
#include "platform/board/encoder_settings.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace kiso::board {

// Width and height are checked apart, so 352x576 passes as well as 720x480. A peak rate below the
// average also passes; LiveEncoder::Open then uses the average as the peak. gop_m may equal
// gop_size but not exceed it.
bool ValidEncoderSettings(const EncoderSettings& s) {
    static constexpr int kAudioRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const bool size_ok = (s.width == 720 || s.width == 704 || s.width == 544 || s.width == 480 || s.width == 352) &&
                         (s.height == 480 || s.height == 240 || s.height == 576 || s.height == 288);
    return size_ok && s.stream_type >= 0 && s.stream_type <= 2 && s.video_kbps >= 300 && s.video_kbps <= 9800 &&
           s.video_peak_kbps >= 300 && s.video_peak_kbps <= 9800 && s.gop_size >= 1 && s.gop_size <= 30 &&
           s.gop_m >= 1 && s.gop_m <= s.gop_size && s.audio_rate == 48000 &&
           std::find(std::begin(kAudioRates), std::end(kAudioRates), s.audio_kbps) != std::end(kAudioRates) &&
           s.audio_mode >= 0 && s.audio_mode <= 3;
}

std::string DescribeEncoderSettings(const EncoderSettings& s) {
    std::ostringstream out;
    out << s.width << "x" << s.height << " type " << s.stream_type << " video " << s.video_kbps << "/"
        << s.video_peak_kbps << (s.variable_rate ? " vbr" : " cbr") << " gop " << s.gop_size << "/" << s.gop_m
        << (s.closed_gop ? " closed" : " open") << " audio " << s.audio_rate << "/" << s.audio_kbps << " mode "
        << s.audio_mode;
    return out.str();
}

}  // namespace kiso::board
