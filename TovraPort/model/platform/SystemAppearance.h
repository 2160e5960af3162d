// The desktop's own appearance wishes: dark or light, and whether animations are wanted, followed live.
// Each system implements this (platform/<system>/). Without an answer from the desktop, the palette's
// window lightness decides and animations stay on. Never waits: the fallback answers at once and the
// desktop's answer, when it comes later, replaces it.
//
// On Linux the answer comes from xdg-desktop-portal's settings over the session bus.
#pragma once

#include <optional>

#include <QObject>
#include <QString>

class QDBusVariant;

namespace tovra {

class SystemAppearance : public QObject {
    Q_OBJECT

  public:
    explicit SystemAppearance(QObject* parent = nullptr);

    bool prefersDark() const;
    bool reduceMotion() const { return reduceMotion_; }

    // Reads a portal value as unwrapped: color-scheme 1 is dark, 2 light, 0 no preference.
    static std::optional<bool> darkFromColorScheme(const QVariant& value);

  signals:
    void changed();

  private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void read(const QString& group, const QString& key);
    void take(const QString& group, const QString& key, const QVariant& value);
    static bool paletteIsDark();

    std::optional<bool> portalDark_;  // nothing: no portal answer, or "no preference"
    bool paletteDark_ = false;
    bool reduceMotion_ = false;
};

}  // namespace tovra
