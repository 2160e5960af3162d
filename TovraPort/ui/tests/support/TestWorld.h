// A window's world for tests: a scanner model over a scripted scan (optionally slow), scripted HTTP
// answers, and a browser, clipboard, file manager and sound device that only record what they were asked.
// Settings live in a temporary folder. QML tests create one per test case: TestWorld { }.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "AppearanceSettings.h"
#include "ScannerModel.h"
#include "TooltipCenter.h"

namespace tovra {

class TestWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(tovra::ScannerModel* model READ model CONSTANT)
    Q_PROPERTY(tovra::AppearanceSettings* appearance READ appearance CONSTANT)
    Q_PROPERTY(tovra::TooltipCenter* tooltips READ tooltips CONSTANT)
    // How long each scan takes on its worker thread, in milliseconds.
    Q_PROPERTY(int scanDelay READ scanDelay WRITE setScanDelay NOTIFY scanDelayChanged)
    Q_PROPERTY(int scanCount READ scanCount NOTIFY scanned)
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY recorded)
    Q_PROPERTY(QString clipboard READ clipboard NOTIFY recorded)
    Q_PROPERTY(QStringList revealed READ revealed NOTIFY recorded)
    Q_PROPERTY(int soundsPlayed READ soundsPlayed NOTIFY recorded)

  public:
    explicit TestWorld(QObject* parent = nullptr);
    ~TestWorld() override;

    ScannerModel* model() const { return m_model.get(); }
    AppearanceSettings* appearance() const { return m_appearance.get(); }
    TooltipCenter* tooltips() const { return m_tooltips.get(); }
    int scanDelay() const;
    void setScanDelay(int milliseconds);
    int scanCount() const { return m_scanCount; }
    QStringList openedUrls() const { return m_openedUrls; }
    QString clipboard() const { return m_clipboard; }
    QStringList revealed() const { return m_revealed; }
    int soundsPlayed() const { return m_soundsPlayed; }

    // What the next scans find.
    Q_INVOKABLE void useFixture();
    Q_INVOKABLE void useMany(int count);
    Q_INVOKABLE void useNothing();
    // ScriptedScans::jumble(count, seed), hidden listeners and HTTP answers included.
    Q_INVOKABLE void useJumble(int count, int seed);
    // Changes one scripted process (its uptime), so the next scan differs in exactly one row.
    Q_INVOKABLE void ageProcess(int pid, int seconds);
    // A listener of another user's process in the next scans, known by its port and owner only.
    Q_INVOKABLE void addHiddenListener(int port, const QString& user);
    // Gives one scripted process's launcher another agent name, for the next scans.
    Q_INVOKABLE void setAgent(int pid, const QString& agent);
    // Answers HTTP probes from the fixture's table (on by default).
    Q_INVOKABLE void setAnswersProbes(bool answers);

    Q_INVOKABLE void setTheme(const QString& raw);
    Q_INVOKABLE void setAccent(const QString& raw);
    Q_INVOKABLE void setReduceMotion(bool reduce);

    void setServices(std::vector<ServiceProcess> services);

  signals:
    void scanDelayChanged();
    void scanned();
    void recorded();

  private:
    struct Script {
        std::mutex lock;
        std::vector<ServiceProcess> services;
        std::vector<HiddenListener> hidden;
        int delayMilliseconds = 0;
    };

    QTemporaryDir m_folder;
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::map<std::int64_t, HTTPProbe> m_answers;
    bool m_answersProbes = true;
    int m_scanCount = 0;
    QStringList m_openedUrls;
    QString m_clipboard;
    QStringList m_revealed;
    int m_soundsPlayed = 0;
    std::unique_ptr<AppearanceSettings> m_appearance;
    std::unique_ptr<TooltipCenter> m_tooltips;
    std::unique_ptr<ScannerModel> m_model;
};

// Registers the model's types and TestWorld for QML tests.
void registerTestTypes();

}  // namespace tovra
