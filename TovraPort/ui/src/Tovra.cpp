/*
 * Turns the plain values of TovraTokens into the Qt colours, curves, fonts and shadow lists that
 * QML binds to. The singleton builds a palette object for each accent up front and afterwards only
 * picks among them, so a new accent changes which object is handed out, while a new appearance is
 * passed on to every palette. Setters compare before they store and emit, so bindings are
 * evaluated again only after a real change.
 */
#include "Tovra.h"

#include <algorithm>

#include <QPointF>
#include <QQmlEngine>
#include <QVariantMap>

#include "TovraShadows.h"

namespace tovra {

QColor toColor(const TovraTokens::RGBA& rgba) {
    return QColor::fromRgbF(static_cast<float>(rgba.red), static_cast<float>(rgba.green), static_cast<float>(rgba.blue),
                            static_cast<float>(rgba.alpha));
}

// The added half rounds to the nearest millisecond before the cast cuts the fraction off: 0.1996 s
// becomes 200.1 and then 200, not 199.
TovraAnimation::TovraAnimation(const TovraTokens::Animation& token)
    : m_easing(QEasingCurve::BezierSpline), m_duration(static_cast<int>(token.seconds * 1000 + 0.5)) {
    // The curve starts at (0, 0) by itself; the segment has to end at (1, 1) for the easing to
    // arrive at its full value.
    m_easing.addCubicBezierSegment(QPointF(token.x1, token.y1), QPointF(token.x2, token.y2), QPointF(1, 1));
}

namespace {

QVariantList layerMaps(const std::vector<TovraTokens::ShadowLayer>& layers) {
    QVariantList list;
    for (const auto& layer : layers) {
        list.append(QVariantMap{{QStringLiteral("x"), layer.x},
                                {QStringLiteral("y"), layer.y},
                                {QStringLiteral("radius"), layer.radius()},
                                {QStringLiteral("extent"), shadowExtent(layer.radius())},
                                {QStringLiteral("color"), toColor(layer.color)}});
    }
    return list;
}

// QML would otherwise take objects handed out by invokables as its own and collect them.
template <typename T>
T* keptByCpp(T* object) {
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

}  // namespace

TovraShadowPair::TovraShadowPair(const TovraTokens::ShadowPair& pair, QObject* parent)
    : QObject(parent), m_light(layerMaps(pair.light)), m_dark(layerMaps(pair.dark)) {}

TovraAccentColors::TovraAccentColors(TovraTokens::Accent accent, QObject* parent)
    : QObject(parent),
      m_accent(accent),
      m_palette(TovraTokens::palette(accent)),
      m_glow(std::make_unique<TovraShadowPair>(m_palette.glow)) {
    // The glow has no parent and belongs to m_glow, so a QML engine that collected it would leave
    // that pointer to delete it a second time.
    keptByCpp(m_glow.get());
}

QString TovraAccentColors::name() const {
    const auto raw = TovraTokens::rawValue(m_accent);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void TovraAccentColors::setDark(bool dark) {
    if (m_dark == dark) return;
    m_dark = dark;
    emit colorsChanged();
}

Tovra::Tovra(QObject* parent)
    : QObject(parent),
      m_shadow2(std::make_unique<TovraShadowPair>(TovraTokens::shadow2())),
      m_noShadow(std::make_unique<TovraShadowPair>(TovraTokens::ShadowPair::none())) {
    for (std::size_t i = 0; i < m_palettes.size(); ++i) {
        // Slots are filled in the order of allAccents but read by the enum's value in
        // accentColors() and paletteNamed(), so that list must follow the enumerators' values.
        m_palettes[i] = std::make_unique<TovraAccentColors>(TovraTokens::allAccents[i], nullptr);
        keptByCpp(m_palettes[i].get());
    }
    keptByCpp(m_shadow2.get());
    keptByCpp(m_noShadow.get());
}

Tovra::~Tovra() = default;

void Tovra::setDark(bool dark) {
    if (m_dark == dark) return;
    m_dark = dark;
    // The palettes switch before darkChanged goes out, so a handler of that signal already reads
    // accent colours of the new appearance.
    for (auto& palette : m_palettes) palette->setDark(dark);
    emit darkChanged();
}

void Tovra::setReduceMotion(bool reduce) {
    if (m_reduceMotion == reduce) return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
}

QString Tovra::accent() const {
    return accentColors()->name();
}

void Tovra::setAccent(const QString& raw) {
    // An unknown name becomes purple before the comparison, so setting one while purple is current
    // emits nothing, and accent() reads back purple's name, not the text given.
    const auto accent = TovraTokens::accentFromRawValue(raw.toStdString()).value_or(TovraTokens::Accent::purple);
    if (accent == m_accent) return;
    m_accent = accent;
    emit accentChanged();
}

TovraAccentColors* Tovra::accentColors() const {
    return m_palettes[static_cast<std::size_t>(m_accent)].get();
}

QStringList Tovra::accents() const {
    QStringList names;
    for (const auto& palette : m_palettes) names.append(palette->name());
    return names;
}

TovraAccentColors* Tovra::palette(int index) const {
    // An index out of range, such as -1, gets the first palette instead of null, so a binding can
    // read its colours regardless.
    if (index < 0 || index >= static_cast<int>(m_palettes.size())) return m_palettes.front().get();
    return m_palettes[static_cast<std::size_t>(index)].get();
}

TovraAccentColors* Tovra::paletteNamed(const QString& raw) const {
    const auto accent = TovraTokens::accentFromRawValue(raw.toStdString()).value_or(TovraTokens::Accent::purple);
    return m_palettes[static_cast<std::size_t>(accent)].get();
}

qreal Tovra::eased(const TovraAnimation& animation, qreal progress) const {
    // Progress outside the range is held at the ends, so a step that overshoots to 1.2 gets the
    // curve's value at 1.
    return animation.easing().valueForProgress(std::clamp(progress, 0.0, 1.0));
}

QFont Tovra::font(const QString& family, qreal points, int weight) {
    QFont result(family);
    // Qt sizes text in typographic points at 96 logical dots per inch.
    result.setPointSizeF(points * 72.0 / 96.0);
    // Qt 6 counts font weights on the same scale as the tokens, so the number needs only a cast.
    result.setWeight(static_cast<QFont::Weight>(weight));
    result.setStyleStrategy(QFont::PreferAntialias);
    return result;
}

QFont Tovra::font(const TovraTokens::TypeStyle& style) {
    return font(QString::fromLatin1(style.family.data(), static_cast<qsizetype>(style.family.size())), style.points,
                style.weight);
}

}  // namespace tovra
