#include "Feedback.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "platform/SoundPlayer.h"

namespace tovra {
namespace {

// The named sounds of the product and the freedesktop sound-theme events that stand for them here.
constexpr std::array<Feedback::Sound, 6> sounds{{
    {"Tink", "message", 0.22F, false},            // opened
    {"Morse", "screen-capture", 0.15F, false},    // copied
    {"Purr", "dialog-information", 0.2F, false},  // revealed
    {"Bottle", "complete", 0.22F, false},         // closed
    {"Basso", "trash-empty", 0.25F, false},       // forceClosed
    {"", "bell", 1.0F, true},                     // failed: the system alert
}};

}  // namespace

const Feedback::Sound& Feedback::sound(Cue cue) {
    return sounds.at(static_cast<std::size_t>(cue));
}

double Feedback::decibels(float volume) {
    if (volume <= 0.0F) return -96.0;  // silence, as far as the sound service can tell
    return 20.0 * std::log10(static_cast<double>(volume));
}

Feedback::Feedback() : player_(std::make_unique<SoundPlayer>()) {}
Feedback::~Feedback() = default;

void Feedback::play(Cue cue) {
    // One fixed id per cue: a cue played again restarts its own sound and leaves the others alone.
    player_->play(static_cast<std::uint32_t>(cue) + 1, sound(cue));
}

}  // namespace tovra
