#include "TestWorld.h"

#include <QtQml/qqml.h>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <thread>

#include "ScriptedScans.h"
#include "TovraWindow.h"

namespace tovra {

TestWorld::TestWorld(QObject* parent) : QObject(parent), m_answers(ScriptedScans::fixtureAnswers()) {
    m_appearance = std::make_unique<AppearanceSettings>(m_folder.filePath(QStringLiteral("shared.ini")));
    m_appearance->setReduceMotion(false);
    m_tooltips = std::make_unique<TooltipCenter>();

    ScannerModel::Environment env;
    const std::shared_ptr<Script> script = m_script;
    QPointer<TestWorld> self(this);
    env.scan = [script] {
        std::vector<ServiceProcess> services;
        std::vector<HiddenListener> hidden;
        int delay = 0;
        {
            std::lock_guard guard(script->lock);
            services = script->services;
            hidden = script->hidden;
            delay = script->delayMilliseconds;
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return tovra::ScanResult{.processes = std::move(services), .hidden = std::move(hidden)};
    };
    env.probe = [self](std::int64_t port, QObject* context, PortProbe::Done done) {
        if (!self || !self->m_answersProbes) return;
        const auto answer = self->m_answers.find(port);
        std::optional<HTTPProbe> result;
        if (answer != self->m_answers.end()) result = answer->second;
        // Answers arrive later, as from the network, and only while the asker exists.
        QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
    };
    env.openUrl = [self](const QUrl& url) {
        if (!self) return;
        self->m_openedUrls.append(url.toString());
        emit self->recorded();
    };
    env.setClipboardText = [self](const QString& text) {
        if (!self) return;
        self->m_clipboard = text;
        emit self->recorded();
    };
    env.revealFolder = [self](const QString& folder) {
        if (!self) return;
        self->m_revealed.append(folder);
        emit self->recorded();
    };
    env.play = [self](Feedback::Cue) {
        if (!self) return;
        ++self->m_soundsPlayed;
        emit self->recorded();
    };
    env.settingsPath = m_folder.filePath(QStringLiteral("own.ini"));
    env.home = ScriptedScans::home;
    m_model = std::make_unique<ScannerModel>(std::move(env));
    connect(m_model.get(), &ScannerModel::lastScanChanged, this, [this] {
        ++m_scanCount;
        emit scanned();
    });
}

TestWorld::~TestWorld() = default;

int TestWorld::scanDelay() const {
    std::lock_guard guard(m_script->lock);
    return m_script->delayMilliseconds;
}

void TestWorld::setScanDelay(int milliseconds) {
    {
        std::lock_guard guard(m_script->lock);
        if (m_script->delayMilliseconds == milliseconds) return;
        m_script->delayMilliseconds = milliseconds;
    }
    emit scanDelayChanged();
}

void TestWorld::setServices(std::vector<ServiceProcess> services) {
    std::lock_guard guard(m_script->lock);
    m_script->services = std::move(services);
}

void TestWorld::addHiddenListener(int port, const QString& user) {
    std::lock_guard guard(m_script->lock);
    m_script->hidden.push_back(HiddenListener{port, {"127.0.0.1"}, 1001, user.toStdString(), std::nullopt});
}

void TestWorld::useFixture() {
    setServices(ScriptedScans::fixture());
}
void TestWorld::useMany(int count) {
    setServices(ScriptedScans::many(count));
}
void TestWorld::useNothing() {
    setServices({});
}
void TestWorld::useJumble(int count, int seed) {
    ScriptedScans::Jumble scan = ScriptedScans::jumble(count, static_cast<std::uint32_t>(seed));
    m_answers.merge(scan.answers);
    std::lock_guard guard(m_script->lock);
    m_script->services = std::move(scan.services);
    m_script->hidden = std::move(scan.hidden);
}

void TestWorld::ageProcess(int pid, int seconds) {
    std::lock_guard guard(m_script->lock);
    for (auto& service : m_script->services) {
        if (service.pid == pid) service.uptimeSeconds = service.uptimeSeconds.value_or(0) + seconds;
    }
}

void TestWorld::setAgent(int pid, const QString& agent) {
    std::lock_guard guard(m_script->lock);
    for (auto& service : m_script->services) {
        if (service.pid == pid && service.provenance) service.provenance->agent = agent.toStdString();
    }
}

void TestWorld::setAnswersProbes(bool answers) {
    m_answersProbes = answers;
}

void TestWorld::setTheme(const QString& raw) {
    if (const auto theme = AppearanceSettings::theme(raw)) m_appearance->setTheme(*theme);
}

void TestWorld::setAccent(const QString& raw) {
    if (const auto accent = AppearanceSettings::accent(raw)) m_appearance->setAccent(*accent);
}

void TestWorld::setReduceMotion(bool reduce) {
    m_appearance->setReduceMotion(reduce);
}

void registerTestTypes() {
    TovraWindow::registerModelTypes();
    qmlRegisterType<TestWorld>("TovraPort.Testing", 1, 0, "TestWorld");
}

}  // namespace tovra
