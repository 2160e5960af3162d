// The colour, shadow and accent values every part of the window draws with, as plain numbers.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tovra::TovraTokens {

// sRGB components and alpha from 0 to 1; every token is n/255 of a whole n.
struct RGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const RGBA&) const = default;
};

constexpr RGBA rgb255(int r, int g, int b, int a = 255) {
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

struct Pair {
    RGBA light;
    RGBA dark;

    constexpr const RGBA& resolved(bool isDark) const { return isDark ? dark : light; }
    bool operator==(const Pair&) const = default;
};

struct ShadowLayer {
    double x = 0;
    double y = 0;
    double blur = 0;
    double spread = 0;
    RGBA color;

    // Spread only widens or narrows the blur: no layer is drawn with a true spread.
    constexpr double radius() const { return blur + spread > 0 ? (blur + spread) / 2 : 0; }
    bool operator==(const ShadowLayer&) const = default;
};

struct ShadowPair {
    std::vector<ShadowLayer> light;
    std::vector<ShadowLayer> dark;

    const std::vector<ShadowLayer>& resolved(bool isDark) const { return isDark ? dark : light; }
    static const ShadowPair& none();
    bool operator==(const ShadowPair&) const = default;
};

enum class Accent { purple, fuchsia, green, blue, orange };

constexpr std::array<Accent, 5> allAccents{Accent::purple, Accent::fuchsia, Accent::green, Accent::blue,
                                           Accent::orange};

std::string_view rawValue(Accent accent);
std::optional<Accent> accentFromRawValue(std::string_view raw);

struct AccentPalette {
    Pair accent;
    Pair accent2;
    Pair soft;
    Pair ring;
    Pair onAccent;
    ShadowPair glow;

    bool operator==(const AccentPalette&) const = default;
};

const AccentPalette& palette(Accent accent);

// The neutral and status colours, one pair per token.
struct Neutrals {
    Pair bg, bgElev, bgSunken, bgHover, border, borderStrong, text, text2, text3;
    Pair success, successSoft, warn, warnSoft, danger, dangerSoft;
};

const Neutrals& neutrals();
const ShadowPair& shadow2();

// A face of one of the bundled families at a size in the design's points (one point is one logical
// pixel) and a weight (400 regular, 500 medium, 600 semibold).
struct TypeStyle {
    std::string_view family;
    double points;
    int weight = 400;
};

namespace Type {
constexpr TypeStyle body{"Geist", 12.5};             // search, tooltips, detail lines
constexpr TypeStyle counts{"Geist Tabular", 12.5};   // the status bar and the section headers' counts
constexpr TypeStyle bodyMedium{"Geist", 12.5, 500};  // buttons, segments, the toast
constexpr TypeStyle bodyLarge{"Geist", 13.5};        // every other text
constexpr TypeStyle rowTitle{"Geist", 13.5, 600};
constexpr TypeStyle menuItem{"Geist", 13};
constexpr TypeStyle menuHeading{"Geist", 11.5, 500};
constexpr TypeStyle caption{"Geist", 11};
constexpr TypeStyle captionMedium{"Geist", 11, 500};    // tags
constexpr TypeStyle mono{"Geist Mono", 11};             // paths, times, port pills
constexpr TypeStyle monoPort{"Geist Mono", 13.5, 600};  // a row's port chip
constexpr TypeStyle heading{"Stack Sans Notch", 15, 600};
constexpr TypeStyle dialogTitle{"Stack Sans Notch", 16, 600};
}  // namespace Type

// Distances in logical pixels that more than one view keeps the same.
namespace Spacing {
constexpr int gapSmall = 4;  // an icon and its text, items of a tight row
constexpr int gap = 6;
constexpr int gapLarge = 8;   // the items of a bar
constexpr int iconGap = 5;    // a button's icon and its label
constexpr int barInset = 14;  // the status and focus bars' left and right edges
constexpr int rowInset = 16;  // rows and section headers, left and right
constexpr int buttonPaddingX = 9;
constexpr int buttonPaddingY = 7;
constexpr int compactButtonPaddingY = 5;
}  // namespace Spacing

// A cubic Bézier timing curve between (0,0) and (1,1), and its length.
struct Animation {
    double x1, y1, x2, y2;
    double seconds;
};

constexpr Animation hover{0.22, 1.0, 0.36, 1.0, 0.15};
constexpr Animation spring{0.34, 1.56, 0.64, 1.0, 0.32};
constexpr Animation ping{0.22, 1.0, 0.36, 1.0, 1.6};

}  // namespace tovra::TovraTokens
