#include "SoundPlayer.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include <canberra.h>
#include <locale.h>
#include <clocale>

namespace tovra {

// One libcanberra connection for this player. Each sound plays under its own fixed id, so cancelling that id
// stops the earlier play of the same sound and nothing else.
struct SoundPlayer::Impl {
    ca_context* context = nullptr;
    // When the sound server could not be reached; asked again only after a while, so that a server that
    // starts after the application (a login race) still gets used, without a connection attempt per click.
    std::optional<std::chrono::steady_clock::time_point> failedAt;
    static constexpr std::chrono::seconds retryAfter{30};
    // The sound service reads the volume with strtod, which follows the thread's numeric locale; the
    // application runs in the user's locale, where the decimal point may be a comma.
    locale_t numericC = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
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

SoundPlayer::SoundPlayer() : impl_(std::make_unique<Impl>()) {}
SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::play(std::uint32_t id, const Feedback::Sound& sound) {
    ca_context* context = impl_->open();
    if (!context) return;
    const std::string event(sound.eventId);
    // A sound that is still playing from an earlier cue of the same name starts again from the beginning.
    ca_context_cancel(context, id);
    if (sound.systemAlert) {
        ca_context_play(context, id, CA_PROP_EVENT_ID, event.c_str(), nullptr);
        return;
    }
    // Written with a point whatever the locale, as the sound service reads it.
    char volume[32] = {};
    std::to_chars(volume, volume + sizeof volume - 1, Feedback::decibels(sound.volume), std::chars_format::fixed, 2);
    // Failures (no such sound in the theme, no device) are ignored: the action itself already happened.
    const locale_t previous = impl_->numericC ? uselocale(impl_->numericC) : static_cast<locale_t>(nullptr);
    ca_context_play(context, id, CA_PROP_EVENT_ID, event.c_str(), CA_PROP_CANBERRA_VOLUME, volume,
                    CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
    if (previous) uselocale(previous);
}

}  // namespace tovra
