// A settings file on disk that other programs (and other people's mistakes) may put anything at: a FIFO,
// a device, a file of gigabytes. Only a regular file of a sane size is ever read or written; anything else
// reads as no settings at all and is left exactly as it is.
#pragma once

#include <memory>

#include <QString>
#include <QVariant>

class QSettings;

namespace tovra {

class SettingsFile {
  public:
    static constexpr qint64 maxBytes = 1 << 20;

    explicit SettingsFile(QString path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Missing, or a regular file (links followed) of at most maxBytes.
    static bool usable(const QString& path);

    const QString& fileName() const { return path_; }

    // The stored value; invalid when the key is missing or the file is not usable.
    QVariant value(const QString& key) const;

    // Stores and writes out at once. false, and nothing written, while the file is not usable.
    bool setValue(const QString& key, const QVariant& value);

    // Takes in what other programs wrote since the last read; an unusable file reads as empty.
    void reload();

  private:
    bool open();

    QString path_;
    std::unique_ptr<QSettings> settings_;  // null while the file is not usable
};

}  // namespace tovra
