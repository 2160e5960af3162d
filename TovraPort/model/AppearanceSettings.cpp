#include "AppearanceSettings.h"

#include <array>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "ScannerModel.h"
#include "SettingsFile.h"
#include "SuiteObserver.h"
#include "platform/SystemAppearance.h"

namespace tovra {
namespace {

constexpr std::array<const char*, 3> themeTexts{"system", "light", "dark"};
constexpr std::array<const char*, 5> accentTexts{"purple", "fuchsia", "green", "blue", "orange"};

// Only a stored string counts; a list or any other value reads as missing.
std::optional<QString> storedString(const SettingsFile& settings, const char* key) {
    const QVariant value = settings.value(QLatin1String(key));
    if (value.userType() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// The suite when it can be used, else the application's own settings, so choices still persist. A suite
// that is no sane settings file (a FIFO, a huge file) is left as it is.
QString usableSuitePath(const QString& suitePath) {
    const QFileInfo file(suitePath);
    if (!SettingsFile::usable(suitePath)) return ScannerModel::defaultSettingsPath();
    if (file.exists() && !file.isReadable()) return ScannerModel::defaultSettingsPath();
    return suitePath;
}

}  // namespace

QString AppearanceSettings::defaultSuitePath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return QString();
    return config + QStringLiteral("/tovra/local.tovra.shared.ini");
}

AppearanceSettings::AppearanceSettings(QObject* parent) : AppearanceSettings(defaultSuitePath(), parent) {}

AppearanceSettings::AppearanceSettings(const QString& suitePath, QObject* parent)
    : QObject(parent), defaults_(std::make_unique<SettingsFile>(usableSuitePath(suitePath))) {
    read(theme_, accent_);

    const QByteArray forced = qgetenv("TOVRA_REDUCE_MOTION");
    if (forced == "1" || forced == "0") {
        reduceMotionForced_ = true;
        reduceMotion_ = forced == "1";
    }
    system_ = std::make_unique<SystemAppearance>();
    connect(system_.get(), &SystemAppearance::changed, this, [this] {
        apply();
        if (!reduceMotionForced_ && reduceMotion_ != system_->reduceMotion()) {
            reduceMotion_ = system_->reduceMotion();
            emit reduceMotionChanged();
        }
    });
    if (!reduceMotionForced_) reduceMotion_ = system_->reduceMotion();
    apply();

    observer_ = std::make_unique<SuiteObserver>(defaults_->fileName(),
                                                QStringList{QLatin1String(themeKey), QLatin1String(accentKey)}, [this] {
                                                    // Fold the change into the main thread's queue rather than
                                                    // reloading inside the watcher's signal.
                                                    QMetaObject::invokeMethod(
                                                        this, [this] { reload(); }, Qt::QueuedConnection);
                                                });
}

AppearanceSettings::~AppearanceSettings() = default;

QString AppearanceSettings::suitePath() const {
    return defaults_->fileName();
}

void AppearanceSettings::setTheme(Theme theme) {
    if (theme == theme_) return;
    theme_ = theme;
    writeValue(themeKey, rawText(theme));
    emit themeChanged();
    apply();
}

void AppearanceSettings::setAccent(Accent accent) {
    if (accent == accent_) return;
    accent_ = accent;
    writeValue(accentKey, rawText(accent));
    emit accentChanged();
}

QString AppearanceSettings::accentName() const {
    return rawText(accent_);
}

void AppearanceSettings::setReduceMotion(bool reduceMotion) {
    reduceMotionForced_ = true;
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    emit reduceMotionChanged();
}

QString AppearanceSettings::rawText(Theme theme) {
    return QLatin1String(themeTexts.at(static_cast<std::size_t>(theme)));
}
QString AppearanceSettings::rawText(Accent accent) {
    return QLatin1String(accentTexts.at(static_cast<std::size_t>(accent)));
}

std::optional<AppearanceSettings::Theme> AppearanceSettings::theme(const QString& rawText) {
    for (std::size_t i = 0; i < themeTexts.size(); ++i)
        if (rawText == QLatin1String(themeTexts[i])) return static_cast<Theme>(i);
    return std::nullopt;
}

std::optional<AppearanceSettings::Accent> AppearanceSettings::accent(const QString& rawText) {
    for (std::size_t i = 0; i < accentTexts.size(); ++i)
        if (rawText == QLatin1String(accentTexts[i])) return static_cast<Accent>(i);
    return std::nullopt;
}

void AppearanceSettings::read(Theme& theme, Accent& accent) const {
    defaults_->reload();  // pick up what other programs wrote
    const auto themeText = storedString(*defaults_, themeKey);
    const auto accentText = storedString(*defaults_, accentKey);
    theme = (themeText ? AppearanceSettings::theme(*themeText) : std::nullopt).value_or(Theme::System);
    accent = (accentText ? AppearanceSettings::accent(*accentText) : std::nullopt).value_or(Accent::Purple);
}

// A value another application changed is taken through the change rules: applied and, being different,
// written back unchanged; a bad value that reads as something other than the current choice is replaced.
void AppearanceSettings::reload() {
    Theme theme;
    Accent accent;
    read(theme, accent);
    setTheme(theme);
    setAccent(accent);
}

void AppearanceSettings::apply() {
    const bool dark = theme_ == Theme::Dark || (theme_ == Theme::System && system_ && system_->prefersDark());
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged();
}

void AppearanceSettings::writeValue(const char* key, const QString& value) {
    defaults_->setValue(QLatin1String(key), value);
}

}  // namespace tovra
