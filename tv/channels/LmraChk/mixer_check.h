// The setup check's look at the sound mixer: which of the tuner board's
// audio lines are turned down to nothing, and what the user loses by each.
#pragma once

#include <string>
#include <string_view>

namespace kiso::lmrachk {

// How many of the board's lines matter: A the wave line only, B also the
// tuner line, C also the input line.
enum class BoardKind { A, B, C };

BoardKind BoardKindOf(std::string_view model, std::string_view hardware);

// The sound device of the board (matched to a sound card's name) and the
// short names of its lines.
struct MixerLines {
    std::string device;  // "AudioCapture"
    std::string tuner;   // "AudioCapture In"
    std::string input;   // "AudioCapture LineIn"
    std::string wave;    // "AudioCapture Wave"
};

// One finding a line for every line of the kind at its minimum, in table
// order, joined without the last line feed; empty when nothing is turned
// down or nothing could be checked.
std::string MixerFindings(const MixerLines& lines, BoardKind kind);

}  // namespace kiso::lmrachk
