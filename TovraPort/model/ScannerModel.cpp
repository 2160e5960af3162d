#include "ScannerModel.h"

#include <set>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>

#include "ServiceTexts.h"
#include "TovraPortLink.h"
#include "VisibleList.h"
#include "tovra/PortCatalog.h"
#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/ServiceValues.h"

namespace tovra {
namespace {

constexpr int rescanAfterSignalMilliseconds = 800;
const QString soundEnabledKey = QStringLiteral("soundEnabled");
const QString groupByProjectKey = QStringLiteral("groupByProject");

// A stored boolean, or true when the key is missing or holds anything else.
bool storedFlag(const SettingsFile& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (value.userType() == QMetaType::Bool) return value.toBool();
    if (value.userType() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true")) return true;
        if (value.toString() == QLatin1String("false")) return false;
    }
    return true;
}

bool hasSessionBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The desktop's file manager shows the folder (org.freedesktop.FileManager1); without one, the folder is
// opened as a URL, which the desktop hands to whatever opens folders.
class FolderRevealer : public QObject {
  public:
    void reveal(const QString& path) {
        const QUrl folder = QUrl::fromLocalFile(path);
        if (!hasSessionBus() || !QDBusConnection::sessionBus().isConnected()) {
            QDesktopServices::openUrl(folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
        call << QStringList{folder.toString(QUrl::FullyEncoded)} << QString();
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, folder] {
            watcher->deleteLater();
            if (watcher->isError()) QDesktopServices::openUrl(folder);
        });
    }
};

}  // namespace

QString ScannerModel::defaultSettingsPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/tovra/local.tovra.port.ini");
}

ScannerModel::Environment ScannerModel::defaultEnvironment() {
    Environment env;
    env.scan = [] { return PortScanner::scan(ProvenanceReader::readDefault()); };
    env.probe = [](std::int64_t port, QObject* context, PortScanner::ProbeDone done) {
        PortScanner::probe(port, context, std::move(done));
    };
    env.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    env.setClipboardText = [](const QString& text) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::clipboard()->setText(text);
    };
    auto revealer = std::make_shared<FolderRevealer>();
    env.revealFolder = [revealer](const QString& path) { revealer->reveal(path); };
    auto feedback = std::make_shared<Feedback>();
    env.play = [feedback](Feedback::Cue cue) { feedback->play(cue); };
    env.settingsPath = defaultSettingsPath();
    env.home = ProcessServices::homeFolder();
    return env;
}

QString ScannerModel::probeKey(std::int32_t pid, std::int64_t port) {
    return QString::number(pid) + u':' + QString::number(port);
}

ScannerModel::ScannerModel(QObject* parent) : ScannerModel(defaultEnvironment(), parent) {}

ScannerModel::ScannerModel(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
    if (!env_.scan) env_.scan = [] { return std::vector<ServiceProcess>(); };
    if (!env_.probe) env_.probe = [](std::int64_t, QObject*, PortScanner::ProbeDone) {};
    if (!env_.openUrl) env_.openUrl = [](const QUrl&) {};
    if (!env_.setClipboardText) env_.setClipboardText = [](const QString&) {};
    if (!env_.revealFolder) env_.revealFolder = [](const QString&) {};
    if (!env_.play) env_.play = [](Feedback::Cue) {};

    settings_ = std::make_unique<SettingsFile>(env_.settingsPath);
    soundEnabled_ = storedFlag(*settings_, soundEnabledKey);
    groupByProject_ = storedFlag(*settings_, groupByProjectKey);

    scanPool_.setMaxThreadCount(1);
    connect(&scanWatcher_, &QFutureWatcher<std::vector<ServiceProcess>>::finished, this, [this] {
        QFuture<std::vector<ServiceProcess>> future = scanWatcher_.future();
        publish(future.resultCount() > 0 ? future.takeResult() : std::vector<ServiceProcess>());
    });
    updateVisibleList();
}

ScannerModel::~ScannerModel() {
    // A scan still running finishes on its own thread; its result is dropped with the watcher.
    scanWatcher_.disconnect(this);
    scanPool_.waitForDone();
}

// MARK: stored properties

void ScannerModel::setFilter(Filter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    emit filterChanged();
    updateVisibleList();
}

void ScannerModel::setSortOrder(SortOrder sortOrder) {
    if (sortOrder == sortOrder_) return;
    sortOrder_ = sortOrder;
    emit sortOrderChanged();
    updateVisibleList();
}

void ScannerModel::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    emit searchChanged();
    updateVisibleList();
}

void ScannerModel::setAutoRefresh(bool autoRefresh) {
    if (autoRefresh == autoRefresh_) return;
    autoRefresh_ = autoRefresh;
    emit autoRefreshChanged();
}

void ScannerModel::setSoundEnabled(bool soundEnabled) {
    const bool changed = soundEnabled != soundEnabled_;
    soundEnabled_ = soundEnabled;
    settings_->setValue(soundEnabledKey, soundEnabled);
    if (changed) emit soundEnabledChanged();
}

void ScannerModel::setGroupByProject(bool groupByProject) {
    const bool changed = groupByProject != groupByProject_;
    groupByProject_ = groupByProject;
    settings_->setValue(groupByProjectKey, groupByProject);
    if (!changed) return;
    emit groupByProjectChanged();
    updateVisibleList();
}

void ScannerModel::setFocus(const std::optional<ViewFocus>& focus) {
    if (focus == focus_) return;
    focus_ = focus;
    emit focusChanged();
    updateVisibleList();
}

void ScannerModel::setToast(const std::optional<Toast>& toast) {
    toast_ = toast;
    emit toastChanged();
    // Every toast shown counts, the same one again included: the window restarts its life on the serial.
    if (toast_) {
        ++toastSerial_;
        emit toastSerialChanged();
    }
}

void ScannerModel::setServices(std::vector<ServiceProcess> services) {
    if (services == services_) return;
    services_ = std::move(services);
    emit servicesChanged();
    updateVisibleList();
}

void ScannerModel::setProbes(std::map<std::string, HTTPProbe> probes) {
    if (probes == probes_) return;
    probes_ = std::move(probes);
    emit probesChanged();
}

void ScannerModel::setScanning(bool scanning) {
    if (scanning == isScanning_) return;
    isScanning_ = scanning;
    emit isScanningChanged();
    updateEmptyState();
}

void ScannerModel::setLastScan(const QDateTime& when) {
    if (lastScan_ == when) return;
    lastScan_ = when;
    emit lastScanChanged();
    updateEmptyState();
}

// MARK: focus

ScannerModel::FocusKind ScannerModel::focusKind() const {
    if (!focus_) return FocusKind::NoFocus;
    return focus_->kind == ViewFocus::Kind::folder ? FocusKind::Folder : FocusKind::Process;
}

QString ScannerModel::focusPath() const {
    return focus_ && focus_->kind == ViewFocus::Kind::folder ? QString::fromStdString(focus_->path) : QString();
}

int ScannerModel::focusPid() const {
    return focus_ && focus_->kind == ViewFocus::Kind::process ? focus_->pid : 0;
}

QString ScannerModel::focusName() const {
    return focus_ && focus_->kind == ViewFocus::Kind::folder ? ServiceTexts::folderName(focus_->path) : QString();
}

QString ScannerModel::focusPathText() const {
    return focus_ && focus_->kind == ViewFocus::Kind::folder ? ServiceTexts::homeAbbreviated(focus_->path, env_.home)
                                                             : QString();
}

QString ScannerModel::focusDescription() const {
    if (!focus_) return {};
    if (focus_->kind == ViewFocus::Kind::process)
        return ServiceTexts::translated("Only PID %1 and the processes it started").arg(focus_->pid);
    return ServiceTexts::translated("Only processes in %1").arg(focusName());
}

bool ScannerModel::openLink(const QUrl& url) {
    const auto focus = TovraPortLink::focus(url);
    if (!focus) return false;
    setFocus(focus);
    setSearch(QString());
    return true;
}

bool ScannerModel::openLink(const QString& link) {
    const auto focus = TovraPortLink::focus(link);
    if (!focus) return false;
    setFocus(focus);
    setSearch(QString());
    return true;
}

void ScannerModel::showAll() {
    if (filter_ != Filter::All) setFilter(Filter::All);
}

// MARK: refresh cycle

void ScannerModel::refresh() {
    if (isScanning_) return;  // dropped, not queued
    setScanning(true);
    // The worker gets only the scan function and hands back a list by value; it never sees the model.
    auto promise = std::make_shared<QPromise<std::vector<ServiceProcess>>>();
    scanWatcher_.setFuture(promise->future());
    promise->start();
    scanPool_.start([promise, scan = env_.scan] {
        std::vector<ServiceProcess> found;
        try {
            found = scan();
        } catch (...) {
            found.clear();  // a scan that breaks publishes nothing rather than leaving the model scanning
        }
        promise->addResult(std::move(found));
        promise->finish();
    });
}

void ScannerModel::publish(std::vector<ServiceProcess> scanned) {
    std::set<std::string> keys;
    for (const ServiceProcess& service : scanned)
        for (const ListeningSocket& socket : service.sockets)
            keys.insert(probeKey(service.pid, socket.port).toStdString());

    std::map<std::string, HTTPProbe> kept;
    for (const auto& [key, answer] : probes_)
        if (keys.count(key)) kept.emplace(key, answer);
    setProbes(std::move(kept));

    for (ServiceProcess& service : scanned) {
        for (ListeningSocket& socket : service.sockets) {
            const auto found = probes_.find(probeKey(service.pid, socket.port).toStdString());
            socket.probe = found == probes_.end() ? std::nullopt : std::optional<HTTPProbe>(found->second);
        }
    }
    setServices(std::move(scanned));
    setLastScan(QDateTime::currentDateTime());
    setScanning(false);
    probeMissing();
}

void ScannerModel::rescheduleTimer() {
    const bool hadTimer = timer_ != nullptr;
    timer_.reset();
    if (autoRefresh_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(env_.rescanIntervalMilliseconds);
        // The tick only queues the refresh; a tick that falls during a scan is dropped by refresh().
        connect(timer_.get(), &QTimer::timeout, this,
                [this] { QMetaObject::invokeMethod(this, &ScannerModel::refresh, Qt::QueuedConnection); });
        timer_->start();
    }
    if (hadTimer || timer_) emit timerChanged();
}

void ScannerModel::probeMissing() {
    const auto& nonHTTP = PortCatalog::nonHTTPPorts();
    for (const ServiceProcess& service : services_) {
        const TerminationSafety safety = PortCatalog::safety(service);
        if (safety == TerminationSafety::caution || safety == TerminationSafety::risky) continue;
        for (const ListeningSocket& socket : service.sockets) {
            if (nonHTTP.count(socket.port)) continue;
            const std::string key = probeKey(service.pid, socket.port).toStdString();
            if (probes_.count(key)) continue;
            const std::int32_t pid = service.pid;
            const std::int64_t port = socket.port;
            env_.probe(port, this, [this, pid, port, key](std::optional<HTTPProbe> answer) {
                if (answer) applyProbe(pid, port, key, *answer);
            });
        }
    }
}

void ScannerModel::applyProbe(std::int32_t pid, std::int64_t port, const std::string& key, const HTTPProbe& answer) {
    probes_[key] = answer;
    emit probesChanged();
    auto process =
        std::find_if(services_.begin(), services_.end(), [&](const ServiceProcess& s) { return s.pid == pid; });
    if (process == services_.end()) return;  // gone meanwhile: only the cache keeps the answer
    auto socket = std::find_if(process->sockets.begin(), process->sockets.end(),
                               [&](const ListeningSocket& s) { return s.port == port; });
    if (socket == process->sockets.end()) return;
    std::vector<ServiceProcess> patched = services_;
    patched[static_cast<std::size_t>(process - services_.begin())]
        .sockets[static_cast<std::size_t>(socket - process->sockets.begin())]
        .probe = answer;
    setServices(std::move(patched));
}

// MARK: visible list

std::vector<ServiceProcess> ScannerModel::focusedServices() const {
    return VisibleList::focused(services_, focus_);
}

std::vector<ServiceProcess> ScannerModel::visibleServices() const {
    return VisibleList::visible(focusedServices(), filter_ == Filter::Development, search_.toStdString(),
                                sortOrder_ == SortOrder::Port ? VisibleList::Sort::port : VisibleList::Sort::uptime);
}

void ScannerModel::updateVisibleList() {
    const std::vector<ServiceProcess> focused = focusedServices();
    const std::vector<ServiceProcess> visible =
        VisibleList::visible(focused, filter_ == Filter::Development, search_.toStdString(),
                             sortOrder_ == SortOrder::Port ? VisibleList::Sort::port : VisibleList::Sort::uptime);
    const int oldVisible = rows_.rowCount();
    rows_.update(visible, groupByProject_, env_.home);

    const int focusedCount = static_cast<int>(focused.size());
    const qint64 projects = VisibleList::projectCount(visible);
    const qint64 ports = VisibleList::portCount(visible);
    const qint64 forgotten = VisibleList::forgottenCount(visible);
    const bool changed = focusedCount != focusedCount_ || projects != visibleProjectCount_ ||
                         ports != visiblePortCount_ || forgotten != forgottenCount_ || oldVisible != rows_.rowCount();
    focusedCount_ = focusedCount;
    visibleProjectCount_ = projects;
    visiblePortCount_ = ports;
    forgottenCount_ = forgotten;
    if (changed) emit visibleListChanged();
    updateEmptyState();
}

ScannerModel::EmptyKind ScannerModel::emptyKind() const {
    if (rows_.rowCount() > 0) return EmptyKind::None;
    if (isScanning_ && !lastScan_) return EmptyKind::Scanning;
    if (focus_ && focusedCount_ == 0) return EmptyKind::FocusEmpty;
    if (!search_.isEmpty()) return EmptyKind::NoMatch;
    if (filter_ == Filter::Development && rows_.rowCount() < focusedCount_) return EmptyKind::OnlyHidden;
    return EmptyKind::NothingListening;
}

QString ScannerModel::emptyTitle() const {
    switch (emptyKind()) {
        case EmptyKind::None:
            return {};
        case EmptyKind::Scanning:
            return ServiceTexts::translated("Scanning ports\u2026");
        case EmptyKind::FocusEmpty:
            if (focus_->kind == ViewFocus::Kind::process)
                return ServiceTexts::translated("Nothing listening under PID %1").arg(focus_->pid);
            return ServiceTexts::translated("Nothing listening in %1").arg(ServiceTexts::folderName(focus_->path));
        case EmptyKind::NoMatch:
            return ServiceTexts::translated("No results for \u201C%1\u201D").arg(search_);
        case EmptyKind::OnlyHidden:
            return ServiceTexts::translated("No development servers");
        case EmptyKind::NothingListening:
            return ServiceTexts::translated("Nothing listening");
    }
    return {};
}

QString ScannerModel::emptyDetail() const {
    switch (emptyKind()) {
        case EmptyKind::None:
        case EmptyKind::Scanning:
            return {};
        case EmptyKind::FocusEmpty:
            if (focus_->kind == ViewFocus::Kind::process)
                return ServiceTexts::translated("Neither this process nor anything it started has open TCP ports.");
            return ServiceTexts::translated("No process in this folder has open TCP ports.");
        case EmptyKind::NoMatch:
            return ServiceTexts::translated("Search by port, process or project.");
        case EmptyKind::OnlyHidden:
            return ServiceTexts::translated("%1 other processes are listening: system services and apps.")
                .arg(focusedCount_ - rows_.rowCount());
        case EmptyKind::NothingListening:
            return ServiceTexts::translated("No process has open TCP ports.");
    }
    return {};
}

bool ScannerModel::emptyHasAction() const {
    const EmptyKind kind = emptyKind();
    return kind == EmptyKind::OnlyHidden || kind == EmptyKind::FocusEmpty;
}

void ScannerModel::updateEmptyState() {
    const EmptyKind kind = emptyKind();
    const QString title = emptyTitle();
    const QString detail = emptyDetail();
    if (kind == lastEmptyKind_ && title == lastEmptyTitle_ && detail == lastEmptyDetail_) return;
    lastEmptyKind_ = kind;
    lastEmptyTitle_ = title;
    lastEmptyDetail_ = detail;
    emit emptyStateChanged();
}

QString ScannerModel::lastScanText() const {
    if (!lastScan_) return {};
    // The locale's long time format without its time zone: hours, minutes and seconds, no date.
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*")));
    return locale.toString(lastScan_->time(), format.trimmed());
}

// MARK: toast

ScannerModel::ToastKind ScannerModel::toastKind() const {
    if (!toast_) return ToastKind::NoToast;
    return toast_->kind == Toast::Kind::opened ? ToastKind::Opened : ToastKind::Copied;
}

QString ScannerModel::toastText() const {
    if (!toast_) return {};
    if (toast_->kind == Toast::Kind::copied) return ServiceTexts::translated("Copied");
    return ServiceTexts::translated("Opened localhost:%1").arg(toast_->port);
}

void ScannerModel::dismissToast(qint64 serial) {
    if (serial == toastSerial_ && toast_) setToast(std::nullopt);
}

// MARK: actions

const ServiceProcess* ScannerModel::service(int pid) const {
    const auto found =
        std::find_if(services_.begin(), services_.end(), [&](const ServiceProcess& s) { return s.pid == pid; });
    return found == services_.end() ? nullptr : &*found;
}

void ScannerModel::playCue(Feedback::Cue cue) {
    if (soundEnabled_) env_.play(cue);
}

void ScannerModel::open(qint64 port) {
    // No trailing slash: the browser is sent to the bare address.
    const QUrl url(QStringLiteral("http://localhost:") + QString::number(port), QUrl::StrictMode);
    if (!url.isValid() || url.port() != port) return;
    env_.openUrl(url);
    playCue(Feedback::Cue::opened);
    setToast(Toast::opened(port));
}

void ScannerModel::openPrimary(int pid) {
    const ServiceProcess* found = service(pid);
    if (!found) return;
    if (const auto primary = ServiceValues::primarySocket(*found)) open(primary->port);
}

void ScannerModel::copyDetails(const ServiceProcess& service) {
    env_.setClipboardText(ServiceTexts::details(service));
    playCue(Feedback::Cue::copied);
    setToast(Toast::copied());
}

void ScannerModel::copyDetails(int pid) {
    if (const ServiceProcess* found = service(pid)) copyDetails(ServiceProcess(*found));
}

void ScannerModel::revealFolder(int pid) {
    const ServiceProcess* found = service(pid);
    if (!found || !found->workingDirectory) return;
    env_.revealFolder(QString::fromStdString(*found->workingDirectory));
    playCue(Feedback::Cue::revealed);
}

void ScannerModel::report(ProcessControl::Outcome outcome, bool force) {
    if (outcome == ProcessControl::Outcome::delivered) {
        playCue(force ? Feedback::Cue::forceClosed : Feedback::Cue::closed);
        // Give the process a moment to go before looking again.
        QTimer::singleShot(rescanAfterSignalMilliseconds, this, &ScannerModel::refresh);
        return;
    }
    playCue(Feedback::Cue::failed);
    QMetaObject::invokeMethod(this, &ScannerModel::refresh, Qt::QueuedConnection);
}

// MARK: close confirmation

bool ScannerModel::beginClose(int pid) {
    const ServiceProcess* found = service(pid);
    if (!found) return false;
    pendingKill_ = *found;
    emit pendingKillChanged();
    return true;
}

void ScannerModel::finishClose(CloseAction action) {
    if (!pendingKill_) return;
    const ServiceProcess target = *pendingKill_;
    pendingKill_.reset();
    emit pendingKillChanged();
    switch (action) {
        case CloseAction::Group:
            if (ServiceTexts::hasKnownSupervisorLeader(target))
                report(ProcessControl::terminateGroup(target.supervisor->leaderIdentity, target.identity), false);
            break;
        case CloseAction::Terminate:
            report(ProcessControl::terminate(target.identity, false), false);
            break;
        case CloseAction::ForceQuit:
            report(ProcessControl::terminate(target.identity, true), true);
            break;
        case CloseAction::Cancel:
            break;
    }
}

bool ScannerModel::pendingKillHasGroup() const {
    return pendingKill_ && ServiceTexts::hasKnownSupervisorLeader(*pendingKill_);
}

QString ScannerModel::killTitle() const {
    return ServiceTexts::killTitle(pendingKill_);
}

QString ScannerModel::killMessage() const {
    return pendingKill_ ? ServiceTexts::killMessage(*pendingKill_, env_.home) : QString();
}

}  // namespace tovra
