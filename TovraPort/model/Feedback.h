// The short sounds that confirm user actions: one fixed sound and volume per kind of event, played through
// the system's event-sound service (platform/SoundPlayer.h). Anything that goes wrong (no sound server, no
// such sound) is silent.
//
// Callers check the scanner model's soundEnabled first; play() itself never looks at it.
#pragma once

#include <memory>
#include <string_view>

namespace tovra {

class SoundPlayer;

class Feedback {
  public:
    enum class Cue { opened, copied, revealed, closed, forceClosed, failed };

    struct Sound {
        std::string_view name;     // the product's own name for the sound ("Tink"), "" for the system alert
        std::string_view eventId;  // the freedesktop sound-theme event that plays it
        float volume;              // 0 to 1; ignored for the system alert, which plays at the system's level
        bool systemAlert;
    };

    static const Sound& sound(Cue cue);
    // 20·log10(volume), the unit the sound service takes.
    static double decibels(float volume);

    Feedback();
    ~Feedback();
    Feedback(const Feedback&) = delete;
    Feedback& operator=(const Feedback&) = delete;

    // Plays the cue from the start; a cue of the same sound that is still playing is stopped first, so two
    // quick plays restart one sound instead of overlapping two.
    void play(Cue cue);

  private:
    std::unique_ptr<SoundPlayer> player_;
};

}  // namespace tovra
