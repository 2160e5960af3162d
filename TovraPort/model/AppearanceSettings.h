// The user's theme and accent, kept in the settings suite shared with the sibling applications of the
// family ($XDG_CONFIG_HOME/tovra/local.tovra.shared.ini, keys "tovra-theme" and "tovra-accent"). A change
// another application makes there is followed at once.
//
// The views draw only from the design tokens, so the theme reaches them as one property, `dark`: light and
// dark force it, system follows the desktop's colour scheme (xdg-desktop-portal), falling back to the
// palette's window lightness.
//
// The window registers the type for QML (TovraWindow::registerModelTypes in TovraWindow.cpp) and hands each
// window its instance; this header registers nothing.
#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

namespace tovra {

class SettingsFile;
class SuiteObserver;
class SystemAppearance;

class AppearanceSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(Theme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(Accent accent READ accent WRITE setAccent NOTIFY accentChanged)
    // The raw text of the accent ("purple", …), for looking up the accent's colour set in the tokens.
    Q_PROPERTY(QString accentName READ accentName NOTIFY accentChanged)
    // Whether the window draws dark: the theme applied to the desktop's current scheme.
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    // The desktop's reduce-motion wish (animations turned off); tests and the command line can force it.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

  public:
    enum class Theme { System, Light, Dark };
    Q_ENUM(Theme)
    enum class Accent { Purple, Fuchsia, Green, Blue, Orange };
    Q_ENUM(Accent)

    static constexpr const char* themeKey = "tovra-theme";
    static constexpr const char* accentKey = "tovra-accent";

    // The shared suite's file: $XDG_CONFIG_HOME/tovra/local.tovra.shared.ini.
    static QString defaultSuitePath();

    explicit AppearanceSettings(QObject* parent = nullptr);
    // Over the suite file at `suitePath` (tests use a temporary one).
    explicit AppearanceSettings(const QString& suitePath, QObject* parent = nullptr);
    ~AppearanceSettings() override;

    Theme theme() const { return theme_; }
    void setTheme(Theme theme);
    Accent accent() const { return accent_; }
    void setAccent(Accent accent);
    QString accentName() const;
    bool dark() const { return dark_; }
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    // Raw texts, exact and case-sensitive; unknown texts read as nothing.
    static QString rawText(Theme theme);
    static QString rawText(Accent accent);
    static std::optional<Theme> theme(const QString& rawText);
    static std::optional<Accent> accent(const QString& rawText);

    QString suitePath() const;

  signals:
    void themeChanged();
    void accentChanged();
    void darkChanged();
    void reduceMotionChanged();

  private:
    void apply();
    void reload();
    void read(Theme& theme, Accent& accent) const;
    void writeValue(const char* key, const QString& value);

    std::unique_ptr<SettingsFile> defaults_;
    Theme theme_ = Theme::System;
    Accent accent_ = Accent::Purple;
    bool dark_ = false;
    bool reduceMotion_ = false;
    bool reduceMotionForced_ = false;
    std::unique_ptr<SystemAppearance> system_;
    std::unique_ptr<SuiteObserver> observer_;
};

}  // namespace tovra
