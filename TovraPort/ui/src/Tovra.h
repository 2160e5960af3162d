// The design tokens as QML sees them: one singleton whose colours follow `dark`, accent palettes,
// shadows, the shared animations, type and spacing. Views never write a raw colour, font, shared
// distance or duration.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QVariantList>

#include <array>
#include <memory>

#include "TovraTokens.h"

namespace tovra {

// Reads the channels as fractions from 0 to 1, alpha included, and narrows them to the float that
// Qt takes.
QColor toColor(const TovraTokens::RGBA& rgba);

// One animation token: a timing curve and its duration in milliseconds.
class TovraAnimation {
    // A gadget is passed by value and has no signals, so QML gets a copy of the token with nothing
    // to own or to watch.
    Q_GADGET
    Q_PROPERTY(QEasingCurve easing READ easing CONSTANT)
    Q_PROPERTY(int duration READ duration CONSTANT)
    QML_VALUE_TYPE(tovraAnimation)
    QML_UNCREATABLE("Animations are tokens of Tovra.")

  public:
    // Value types must be default-constructible for Qt's meta-object system; such an animation has
    // Qt's default linear curve and lasts 0 ms.
    TovraAnimation() = default;
    explicit TovraAnimation(const TovraTokens::Animation& token);
    QEasingCurve easing() const { return m_easing; }
    int duration() const { return m_duration; }

  private:
    QEasingCurve m_easing;
    int m_duration = 0;
};

// Both lists of a shadow, each layer as {x, y, radius, extent, color} for TovraShadow.qml (extent: how far
// the layer's image reaches past its shape).
class TovraShadowPair : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList light READ light CONSTANT)
    Q_PROPERTY(QVariantList dark READ dark CONSTANT)
    QML_ELEMENT
    QML_UNCREATABLE("Shadows are tokens of Tovra.")

  public:
    // Converts both lists once, here, which is what lets the properties be CONSTANT. The pair does
    // not know the current appearance; whoever draws it chooses between light and dark.
    explicit TovraShadowPair(const TovraTokens::ShadowPair& pair, QObject* parent = nullptr);
    QVariantList light() const { return m_light; }
    QVariantList dark() const { return m_dark; }

  private:
    QVariantList m_light;
    QVariantList m_dark;
};

// One accent palette made drawable; its colours follow the appearance of the Tovra singleton.
class TovraAccentColors : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QColor accent READ accent NOTIFY colorsChanged)
    Q_PROPERTY(QColor accent2 READ accent2 NOTIFY colorsChanged)
    Q_PROPERTY(QColor soft READ soft NOTIFY colorsChanged)
    Q_PROPERTY(QColor ring READ ring NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY colorsChanged)
    Q_PROPERTY(tovra::TovraShadowPair* glow READ glow CONSTANT)
    QML_ELEMENT
    QML_UNCREATABLE("Palettes come from Tovra.")

  public:
    // The singleton passes a null parent because its unique_ptr owns the palette; a QObject parent
    // as well would make two owners.
    TovraAccentColors(TovraTokens::Accent accent, QObject* parent);
    QString name() const;
    // Nothing is cached: this and the other colour getters resolve the token against m_dark on
    // each read, so after a switch it is enough to emit colorsChanged for bindings to read again.
    QColor accent() const { return toColor(m_palette.accent.resolved(m_dark)); }
    QColor accent2() const { return toColor(m_palette.accent2.resolved(m_dark)); }
    QColor soft() const { return toColor(m_palette.soft.resolved(m_dark)); }
    QColor ring() const { return toColor(m_palette.ring.resolved(m_dark)); }
    QColor onAccent() const { return toColor(m_palette.onAccent.resolved(m_dark)); }
    // Owned by this palette, so the pointer holds only as long as the palette does.
    TovraShadowPair* glow() const { return m_glow.get(); }
    // Called by Tovra::setDark for each palette. It is neither a property nor invokable, so QML
    // cannot put one palette in a different appearance from the rest.
    void setDark(bool dark);

  signals:
    // One signal serves all the colour properties, since a change of appearance can alter each of
    // them at once.
    void colorsChanged();

  private:
    TovraTokens::Accent m_accent;
    // A reference and not a copy: the palette returned by TovraTokens::palette has to outlive this
    // object.
    const TovraTokens::AccentPalette& m_palette;
    // Starts equal to the singleton's own m_dark, so new palettes agree with it without a first
    // call to setDark.
    bool m_dark = false;
    // Has to stay declared after m_palette: members are initialised in the order of declaration,
    // and the glow is built from that palette.
    std::unique_ptr<TovraShadowPair> m_glow;
};

// The object behind the QML singleton. Its state is the appearance, the reduced-motion flag and
// the accent; everything else is computed from tokens on reading or built once in the constructor.
// Properties marked CONSTANT are never announced again, so one that came to depend on this state
// would need a NOTIFY signal or its bindings would go stale.
class Tovra : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // The window's accent (`tovraAccent`): a raw accent name; anything else draws purple.
    Q_PROPERTY(QString accent READ accent WRITE setAccent NOTIFY accentChanged)
    Q_PROPERTY(tovra::TovraAccentColors* accentColors READ accentColors NOTIFY accentChanged)
    Q_PROPERTY(QStringList accents READ accents CONSTANT)

    Q_PROPERTY(QColor bg READ bg NOTIFY darkChanged)
    Q_PROPERTY(QColor bgElev READ bgElev NOTIFY darkChanged)
    Q_PROPERTY(QColor bgSunken READ bgSunken NOTIFY darkChanged)
    Q_PROPERTY(QColor bgHover READ bgHover NOTIFY darkChanged)
    Q_PROPERTY(QColor border READ border NOTIFY darkChanged)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY darkChanged)
    Q_PROPERTY(QColor text READ text NOTIFY darkChanged)
    Q_PROPERTY(QColor text2 READ text2 NOTIFY darkChanged)
    Q_PROPERTY(QColor text3 READ text3 NOTIFY darkChanged)
    Q_PROPERTY(QColor success READ success NOTIFY darkChanged)
    Q_PROPERTY(QColor successSoft READ successSoft NOTIFY darkChanged)
    Q_PROPERTY(QColor warn READ warn NOTIFY darkChanged)
    Q_PROPERTY(QColor warnSoft READ warnSoft NOTIFY darkChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY darkChanged)
    Q_PROPERTY(QColor dangerSoft READ dangerSoft NOTIFY darkChanged)

    Q_PROPERTY(tovra::TovraShadowPair* shadow2 READ shadow2 CONSTANT)
    Q_PROPERTY(tovra::TovraShadowPair* noShadow READ noShadow CONSTANT)
    Q_PROPERTY(tovra::TovraAnimation hover READ hover CONSTANT)
    Q_PROPERTY(tovra::TovraAnimation spring READ spring CONSTANT)
    Q_PROPERTY(tovra::TovraAnimation ping READ ping CONSTANT)

    // Type: a view names the role of a text, never a family and size.
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont counts READ counts CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(QFont rowTitle READ rowTitle CONSTANT)
    Q_PROPERTY(QFont menuItem READ menuItem CONSTANT)
    Q_PROPERTY(QFont menuHeading READ menuHeading CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont captionMedium READ captionMedium CONSTANT)
    Q_PROPERTY(QFont mono READ mono CONSTANT)
    Q_PROPERTY(QFont monoPort READ monoPort CONSTANT)
    Q_PROPERTY(QFont heading READ heading CONSTANT)
    Q_PROPERTY(QFont dialogTitle READ dialogTitle CONSTANT)
    // Spacing shared between views.
    Q_PROPERTY(int gapSmall READ gapSmall CONSTANT)
    Q_PROPERTY(int gap READ gap CONSTANT)
    Q_PROPERTY(int gapLarge READ gapLarge CONSTANT)
    Q_PROPERTY(int iconGap READ iconGap CONSTANT)
    Q_PROPERTY(int barInset READ barInset CONSTANT)
    Q_PROPERTY(int rowInset READ rowInset CONSTANT)
    Q_PROPERTY(int buttonPaddingX READ buttonPaddingX CONSTANT)
    Q_PROPERTY(int buttonPaddingY READ buttonPaddingY CONSTANT)
    Q_PROPERTY(int compactButtonPaddingY READ compactButtonPaddingY CONSTANT)

  public:
    // The default argument lets the QML engine create the singleton itself, as it needs a
    // constructor callable without arguments.
    explicit Tovra(QObject* parent = nullptr);
    ~Tovra() override;

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    QString accent() const;
    void setAccent(const QString& raw);
    // Not null, as the constructor fills every slot. The object differs for each accent, so a view
    // should bind through this property and not keep the pointer across accentChanged.
    TovraAccentColors* accentColors() const;
    QStringList accents() const;

    // The palette of one of the five accents in their declared order (the project palette).
    Q_INVOKABLE tovra::TovraAccentColors* palette(int index) const;
    // Looks a palette up without touching the window's accent; an unknown name gives the purple
    // one.
    Q_INVOKABLE tovra::TovraAccentColors* paletteNamed(const QString& raw) const;
    // An animation token's curve at `progress` (0 to 1), for views that step an animation themselves.
    Q_INVOKABLE qreal eased(const tovra::TovraAnimation& animation, qreal progress) const;

    // The neutral colours all go through resolve(), each naming its field by a pointer to member,
    // and refresh on darkChanged. A new one needs a field in Neutrals, a getter like these and a
    // property with that signal.
    QColor bg() const { return resolve(&TovraTokens::Neutrals::bg); }
    QColor bgElev() const { return resolve(&TovraTokens::Neutrals::bgElev); }
    QColor bgSunken() const { return resolve(&TovraTokens::Neutrals::bgSunken); }
    QColor bgHover() const { return resolve(&TovraTokens::Neutrals::bgHover); }
    QColor border() const { return resolve(&TovraTokens::Neutrals::border); }
    QColor borderStrong() const { return resolve(&TovraTokens::Neutrals::borderStrong); }
    QColor text() const { return resolve(&TovraTokens::Neutrals::text); }
    QColor text2() const { return resolve(&TovraTokens::Neutrals::text2); }
    QColor text3() const { return resolve(&TovraTokens::Neutrals::text3); }
    QColor success() const { return resolve(&TovraTokens::Neutrals::success); }
    QColor successSoft() const { return resolve(&TovraTokens::Neutrals::successSoft); }
    QColor warn() const { return resolve(&TovraTokens::Neutrals::warn); }
    QColor warnSoft() const { return resolve(&TovraTokens::Neutrals::warnSoft); }
    QColor danger() const { return resolve(&TovraTokens::Neutrals::danger); }
    QColor dangerSoft() const { return resolve(&TovraTokens::Neutrals::dangerSoft); }

    // Returns the same object on every call; it belongs to the singleton and must not be deleted
    // by the caller.
    TovraShadowPair* shadow2() const { return m_shadow2.get(); }
    TovraShadowPair* noShadow() const { return m_noShadow.get(); }
    // Builds a new value from the token on each read. The token's duration is given whatever
    // reduceMotion says, so a view has to look at that flag itself.
    TovraAnimation hover() const { return TovraAnimation(TovraTokens::hover); }
    TovraAnimation spring() const { return TovraAnimation(TovraTokens::spring); }
    TovraAnimation ping() const { return TovraAnimation(TovraTokens::ping); }

    // A font at a fixed size in the design's points (one point is one logical pixel) and a weight
    // (400 regular, 500 medium, 600 semibold).
    static QFont font(const QString& family, qreal points, int weight = 400);
    // Unpacks a type token for the overload above; the family is copied by its length, so it need
    // not end in a null character.
    static QFont font(const TovraTokens::TypeStyle& style);
    QFont body() const { return font(TovraTokens::Type::body); }
    QFont counts() const { return font(TovraTokens::Type::counts); }
    QFont bodyMedium() const { return font(TovraTokens::Type::bodyMedium); }
    QFont bodyLarge() const { return font(TovraTokens::Type::bodyLarge); }
    QFont rowTitle() const { return font(TovraTokens::Type::rowTitle); }
    QFont menuItem() const { return font(TovraTokens::Type::menuItem); }
    QFont menuHeading() const { return font(TovraTokens::Type::menuHeading); }
    QFont caption() const { return font(TovraTokens::Type::caption); }
    QFont captionMedium() const { return font(TovraTokens::Type::captionMedium); }
    QFont mono() const { return font(TovraTokens::Type::mono); }
    QFont monoPort() const { return font(TovraTokens::Type::monoPort); }
    QFont heading() const { return font(TovraTokens::Type::heading); }
    QFont dialogTitle() const { return font(TovraTokens::Type::dialogTitle); }

    // Distances are handed on unscaled, as whole numbers.
    int gapSmall() const { return TovraTokens::Spacing::gapSmall; }
    int gap() const { return TovraTokens::Spacing::gap; }
    int gapLarge() const { return TovraTokens::Spacing::gapLarge; }
    int iconGap() const { return TovraTokens::Spacing::iconGap; }
    int barInset() const { return TovraTokens::Spacing::barInset; }
    int rowInset() const { return TovraTokens::Spacing::rowInset; }
    int buttonPaddingX() const { return TovraTokens::Spacing::buttonPaddingX; }
    int buttonPaddingY() const { return TovraTokens::Spacing::buttonPaddingY; }
    int compactButtonPaddingY() const { return TovraTokens::Spacing::compactButtonPaddingY; }

  signals:
    // Announces the neutral colours along with `dark`. Accent colours are announced by each
    // palette's own colorsChanged, which setDark triggers first.
    void darkChanged();
    void reduceMotionChanged();
    // Covers both the name and the palette object, so bindings that go through accentColors move
    // to the new palette.
    void accentChanged();

  private:
    // The pointer to member selects one light and dark pair, and m_dark selects the colour within
    // it: bg() passes &Neutrals::bg and gets that pair's dark colour when m_dark is true.
    QColor resolve(TovraTokens::Pair TovraTokens::Neutrals::*token) const {
        return toColor((TovraTokens::neutrals().*token).resolved(m_dark));
    }

    bool m_dark = false;
    bool m_reduceMotion = false;
    // Starts at the same accent that setAccent falls back to, so an unknown name set right after
    // start changes nothing and emits nothing.
    TovraTokens::Accent m_accent = TovraTokens::Accent::purple;
    // Sized from allAccents at compile time, so a new accent gets its slot without a change here.
    // The objects live as long as the singleton, which keeps pointers handed to QML valid across
    // changes of accent.
    std::array<std::unique_ptr<TovraAccentColors>, TovraTokens::allAccents.size()> m_palettes;
    std::unique_ptr<TovraShadowPair> m_shadow2;
    // A real object even where no shadow is wanted, so a view can switch between it and shadow2
    // without having to handle null.
    std::unique_ptr<TovraShadowPair> m_noShadow;
};

}  // namespace tovra
