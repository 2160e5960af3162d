// Plays the sounds of Feedback through the system's event-sound service. Each system implements this
// (platform/<system>/). Anything that goes wrong (no sound server, no such sound) is silent.
#pragma once

#include <cstdint>
#include <memory>

#include "Feedback.h"

namespace tovra {

class SoundPlayer {
  public:
    SoundPlayer();
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Plays `sound` under `id`, stopping an earlier play under the same id first.
    void play(std::uint32_t id, const Feedback::Sound& sound);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovra
