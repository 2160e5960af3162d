#include "SettingsFile.h"

#include <sys/stat.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace tovra {

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {
    open();
}

SettingsFile::~SettingsFile() = default;

bool SettingsFile::usable(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat status {};
    // stat, not open: opening a FIFO for reading waits for a writer.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_size <= maxBytes;
}

bool SettingsFile::open() {
    if (!usable(path_)) {
        settings_.reset();
        return false;
    }
    if (!settings_) settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    return true;
}

QVariant SettingsFile::value(const QString& key) const {
    return settings_ ? settings_->value(key) : QVariant();
}

bool SettingsFile::setValue(const QString& key, const QVariant& value) {
    if (!open()) return false;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    settings_->setValue(key, value);
    // Written at once, so sibling applications see the choice now, not when this one quits. Checked again
    // right before: the write reads the file first.
    if (!usable(path_)) {
        settings_.reset();
        return false;
    }
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

void SettingsFile::reload() {
    if (open()) settings_->sync();
}

}  // namespace tovra
