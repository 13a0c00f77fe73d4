/*
 * Turns the board's line names into a report of the lines whose volume is at its minimum.
 * BoardKindOf picks a kind from two texts, and MixerFindings uses that kind as a column of
 * kMixerCheckRows, so the table decides which lines are read and which consequence is quoted. The
 * card is looked up by the device name first, and the volumes are then read from that card. An
 * empty result stands both for nothing found and for a failed lookup.
 */
#include "tv/channels/LmraChk/mixer_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/mixer/mixer.h"
#include "tv/channels/LmraChk/lmra_strings.h"

namespace kiso::lmrachk {
namespace {

enum class MixerLineId { Wave, Tuner, Input };

// A line in one direction and the consequence text for each board kind
// (0: not checked for that kind), in the order the findings are listed.
struct MixerCheckRow {
    MixerLineId line;
    mixer::Direction direction;
    std::array<uint32_t, 3> consequence;  // kinds A, B, C
};

// The columns are indexed by the numeric value of BoardKind, so its order A, B, C must match. Kind
// B takes 57764, 57762 and 57763 and skips the Input rows.
constexpr std::array<MixerCheckRow, 5> kMixerCheckRows = {{
    {MixerLineId::Wave, mixer::Direction::Playback, {57756, 57764, 57761}},
    {MixerLineId::Tuner, mixer::Direction::Capture, {0, 57762, 57757}},
    {MixerLineId::Tuner, mixer::Direction::Playback, {0, 57763, 57758}},
    {MixerLineId::Input, mixer::Direction::Capture, {0, 0, 57759}},
    {MixerLineId::Input, mixer::Direction::Playback, {0, 0, 57760}},
}};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const std::string& LineName(const MixerLines& lines, MixerLineId id) {
    switch (id) {
        case MixerLineId::Wave: return lines.wave;
        case MixerLineId::Tuner: return lines.tuner;
        case MixerLineId::Input: return lines.input;
    }
    return lines.wave;
}

// The name to open the sound card by whose name (or id) is exactly
// `device`, trying every card in order; empty when none is.
std::string FindSoundCard(const std::string& device) {
    mixer::AudioDevParam card{};
    int32_t count = 0;
    // count starts at 0, so the loop is skipped if this call leaves it unset.
    mixer::EnumerateAudioDevice(&card, 0, &count);
    for (int32_t i = 0; i < count; ++i) {
        if (mixer::EnumerateAudioDevice(&card, i, nullptr) != mixer::kOk) continue;
        if (device == card.description || device == card.name) return card.name;
    }
    return {};
}

}  // namespace

// The first test that matches wins: hardware M130 gives A even with an empty model, an empty text
// otherwise gives C, M150 gives B and M160C gives C.
BoardKind BoardKindOf(std::string_view model, std::string_view hardware) {
    if (Contains(model, "Quenby") || Contains(hardware, "M177") || Contains(hardware, "M130")) return BoardKind::A;
    if (model.empty() || hardware.empty()) return BoardKind::C;
    if (!Contains(hardware, "M160C")) return BoardKind::B;
    return BoardKind::C;
}

std::string MixerFindings(const MixerLines& lines, BoardKind kind) {
    if (lines.device.empty()) return {};
    const std::string card = FindSoundCard(lines.device);
    if (card.empty()) return {};
    // Both destinations must be there: the speakers (playback) and wave-in
    // (recording).
    std::vector<std::string> playback, capture;
    if (mixer::ListElements(card, mixer::Direction::Playback, &playback) != mixer::kOk || playback.empty() ||
        mixer::ListElements(card, mixer::Direction::Capture, &capture) != mixer::kOk || capture.empty()) {
        return {};
    }
    std::string findings;
    for (const MixerCheckRow& row : kMixerCheckRows) {
        const uint32_t consequence = row.consequence[static_cast<size_t>(kind)];
        if (consequence == 0) continue;
        const std::string& name = LineName(lines, row.line);
        const auto& present = row.direction == mixer::Direction::Playback ? playback : capture;
        // A line that has no name, or that the card lacks in this direction, is passed over
        // without a message.
        if (name.empty() || std::find(present.begin(), present.end(), name) == present.end()) continue;
        mixer::ElementVolume volume;
        if (mixer::ReadElementVolume(card, name, row.direction, &volume) != mixer::kOk) continue;
        // Compared with the element's own minimum, not with 0: in a range of -10 to 10, -10 is
        // reported and 5 is not.
        if (volume.volume > volume.minimum) continue;
        const uint32_t direction = row.direction == mixer::Direction::Playback ? IDS_PLAYBACK : IDS_RECORDING;
        findings += FormatString(IDS_MIXER_FINDING, {name, LoadString(direction), LoadString(consequence)});
    }
    if (!findings.empty() && findings.back() == '\n') findings.pop_back();
    return findings;
}

}  // namespace kiso::lmrachk
