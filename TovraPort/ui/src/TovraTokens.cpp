#include "TovraTokens.h"

namespace tovra::TovraTokens {

const ShadowPair& ShadowPair::none() {
    static const ShadowPair value;
    return value;
}

std::string_view rawValue(Accent accent) {
    switch (accent) {
        case Accent::purple:
            return "purple";
        case Accent::fuchsia:
            return "fuchsia";
        case Accent::green:
            return "green";
        case Accent::blue:
            return "blue";
        case Accent::orange:
            return "orange";
    }
    return "purple";
}

std::optional<Accent> accentFromRawValue(std::string_view raw) {
    for (Accent accent : allAccents) {
        if (rawValue(accent) == raw) return accent;
    }
    return std::nullopt;
}

namespace {

struct AccentNumbers {
    int lr, lg, lb, l2r, l2g, l2b, lSoftAlpha;
    int dr, dg, db, d2r, d2g, d2b, dSoftAlpha, dRingAlpha, dGlowAlpha;
};

AccentPalette makePalette(const AccentNumbers& n) {
    const Pair onAccent{rgb255(255, 255, 255), rgb255(11, 11, 12)};
    AccentPalette p;
    p.accent = {rgb255(n.lr, n.lg, n.lb), rgb255(n.dr, n.dg, n.db)};
    p.accent2 = {rgb255(n.l2r, n.l2g, n.l2b), rgb255(n.d2r, n.d2g, n.d2b)};
    p.soft = {rgb255(n.lr, n.lg, n.lb, n.lSoftAlpha), rgb255(n.dr, n.dg, n.db, n.dSoftAlpha)};
    p.ring = {rgb255(n.lr, n.lg, n.lb, 115), rgb255(n.dr, n.dg, n.db, n.dRingAlpha)};
    p.onAccent = onAccent;
    p.glow.light = {{0, 0, 0, 1, rgb255(n.lr, n.lg, n.lb, 115)}, {0, 4, 14, -4, rgb255(n.lr, n.lg, n.lb, 115)}};
    p.glow.dark = {{0, 0, 0, 1, rgb255(n.dr, n.dg, n.db, n.dRingAlpha)},
                   {0, 0, 18, 0, rgb255(n.dr, n.dg, n.db, n.dGlowAlpha)}};
    return p;
}

}  // namespace

const AccentPalette& palette(Accent accent) {
    static const std::array<AccentPalette, 5> palettes{
        makePalette({143, 0, 245, 116, 0, 199, 26, 192, 106, 255, 211, 148, 255, 36, 140, 153}),
        makePalette({196, 0, 98, 168, 0, 84, 23, 255, 46, 136, 255, 99, 166, 36, 140, 153}),
        makePalette({0, 117, 39, 0, 102, 31, 26, 124, 255, 0, 166, 255, 82, 31, 128, 128}),
        makePalette({0, 94, 219, 0, 79, 189, 23, 0, 229, 255, 102, 239, 255, 31, 128, 128}),
        makePalette({176, 64, 0, 156, 57, 0, 26, 255, 106, 0, 255, 143, 64, 36, 140, 153}),
    };
    return palettes[static_cast<std::size_t>(accent)];
}

const Neutrals& neutrals() {
    static const Neutrals values{
        .bg = {rgb255(250, 250, 249), rgb255(11, 11, 12)},
        .bgElev = {rgb255(255, 255, 255), rgb255(19, 19, 21)},
        .bgSunken = {rgb255(244, 244, 242), rgb255(15, 15, 17)},
        .bgHover = {rgb255(241, 241, 239), rgb255(26, 26, 29)},
        .border = {rgb255(233, 233, 230), rgb255(34, 34, 38)},
        .borderStrong = {rgb255(220, 220, 215), rgb255(45, 45, 50)},
        .text = {rgb255(24, 24, 27), rgb255(237, 237, 239)},
        .text2 = {rgb255(85, 85, 94), rgb255(165, 165, 174)},
        .text3 = {rgb255(107, 107, 116), rgb255(135, 135, 145)},
        .success = {rgb255(19, 118, 58), rgb255(34, 197, 94)},
        .successSoft = {rgb255(19, 118, 58, 20), rgb255(34, 197, 94, 26)},
        .warn = {rgb255(167, 76, 8), rgb255(245, 158, 11)},
        .warnSoft = {rgb255(167, 76, 8, 20), rgb255(245, 158, 11, 26)},
        .danger = {rgb255(196, 29, 29), rgb255(248, 113, 113)},
        .dangerSoft = {rgb255(196, 29, 29, 20), rgb255(248, 113, 113, 26)},
    };
    return values;
}

const ShadowPair& shadow2() {
    static const ShadowPair value{
        .light = {{0, 8, 24, -8, rgb255(16, 16, 20, 31)}, {0, 2, 6, 0, rgb255(16, 16, 20, 10)}},
        .dark = {{0, 8, 24, -8, rgb255(0, 0, 0, 153)}, {0, 2, 6, 0, rgb255(0, 0, 0, 77)}},
    };
    return value;
}

}  // namespace tovra::TovraTokens
