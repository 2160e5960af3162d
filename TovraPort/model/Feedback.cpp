#include "Feedback.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <canberra.h>
#include <locale.h>
#include <clocale>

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

// One sound-service connection for this player. Each sound plays under its own fixed id, so cancelling that
// id stops the earlier play of the same sound and nothing else.
struct Feedback::Player {
    ca_context* context = nullptr;
    // When the sound server could not be reached; asked again only after a while, so that a server that
    // starts after the application (a login race) still gets used, without a connection attempt per click.
    std::optional<std::chrono::steady_clock::time_point> failedAt;
    static constexpr std::chrono::seconds retryAfter{30};
    // The sound service reads the volume with strtod, which follows the thread's numeric locale; the
    // application runs in the user's locale, where the decimal point may be a comma.
    locale_t numericC = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));

    ~Player() {
        if (context) ca_context_destroy(context);
        if (numericC) freelocale(numericC);
    }

    ca_context* open() {
        if (context) return context;
        const auto now = std::chrono::steady_clock::now();
        if (failedAt && now - *failedAt < retryAfter) return nullptr;
        if (ca_context_create(&context) != CA_SUCCESS) {
            context = nullptr;
            failedAt = now;
            return nullptr;
        }
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "TovraPort", CA_PROP_APPLICATION_ID,
                                "local.tovra.port", nullptr);
        if (ca_context_open(context) != CA_SUCCESS) {
            ca_context_destroy(context);
            context = nullptr;
            failedAt = now;  // no sound server: silent for now
        }
        return context;
    }
};

Feedback::Feedback() : player_(std::make_unique<Player>()) {}
Feedback::~Feedback() = default;

void Feedback::play(Cue cue) {
    ca_context* context = player_->open();
    if (!context) return;
    const Sound& chosen = sound(cue);
    const std::uint32_t id = static_cast<std::uint32_t>(cue) + 1;
    const std::string event(chosen.eventId);
    // A sound that is still playing from an earlier cue of the same name starts again from the beginning.
    ca_context_cancel(context, id);
    if (chosen.systemAlert) {
        ca_context_play(context, id, CA_PROP_EVENT_ID, event.c_str(), nullptr);
        return;
    }
    // Written with a point whatever the locale, as the sound service reads it.
    char volume[32] = {};
    std::to_chars(volume, volume + sizeof volume - 1, decibels(chosen.volume), std::chars_format::fixed, 2);
    // Failures (no such sound in the theme, no device) are ignored: the action itself already happened.
    const locale_t previous = player_->numericC ? uselocale(player_->numericC) : static_cast<locale_t>(nullptr);
    ca_context_play(context, id, CA_PROP_EVENT_ID, event.c_str(), CA_PROP_CANBERRA_VOLUME, volume,
                    CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
    if (previous) uselocale(previous);
}

}  // namespace tovra
