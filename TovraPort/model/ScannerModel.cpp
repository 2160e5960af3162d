#include "ScannerModel.h"

#include <QElapsedTimer>
#include <QPromise>

#include "ContainerRows.h"
#include "tovra/Forwarders.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>

#include "FocusTexts.h"
#include "ServiceTexts.h"
#include "TovraPortLink.h"
#include "VisibleList.h"
#include "platform/DesktopActions.h"
#include "platform/ServiceManager.h"
#include "tovra/LiveScanner.h"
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

}  // namespace

QString ScannerModel::defaultSettingsPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/tovra/local.tovra.port.ini");
}

ScannerModel::Environment ScannerModel::defaultEnvironment() {
    Environment env;
    // The window's scans remember the last one, for processes whose reads the kernel holds, and leave the
    // handles they opened on the listed processes for the list (not those of a failed scan: its list is not
    // shown).
    env.handles = std::make_shared<ListHandles>();
    // TOVRA_FULL_SCANS makes every rescan read the whole machine, as the tool does: the benchmarks' yardstick.
    const auto rescans = qEnvironmentVariableIsSet("TOVRA_FULL_SCANS") ? LiveScanner::Rescans::everything
                                                                       : LiveScanner::Rescans::changed;
    env.scan = [live = std::make_shared<LiveScanner>(rescans), handles = env.handles] {
        ProcessHandles::HeldProcesses held;
        auto result = live->scanAll(ProvenanceReader::readDefault(), held);
        if (!result.failure) handles->deposit(std::move(held));
        // The window says what a unit's manager will do; the scan alone cannot know.
        ServiceManager::applyRestarts(result.processes);
        return result;
    };
    env.probe = [](std::int64_t port, QObject* context, PortProbe::Done done) {
        PortProbe::probe(port, context, std::move(done));
    };
    env.openUrl = [](const QUrl& url) { DesktopActions::openUrl(url); };
    env.setClipboardText = [](const QString& text) { DesktopActions::setClipboardText(text); };
    auto revealer = std::make_shared<DesktopActions::FolderRevealer>();
    env.revealFolder = [revealer](const QString& path) { revealer->reveal(path); };
    auto feedback = std::make_shared<Feedback>();
    env.play = [feedback](Feedback::Cue cue) { feedback->play(cue); };
    env.stopUnit = [](const ServiceUnit& unit, QObject* context, std::function<void(ProcessControl::Outcome)> done) {
        ServiceManager::stop(unit, context, std::move(done));
    };
    env.settingsPath = defaultSettingsPath();
    env.home = ProcessServices::homeFolder();
    return env;
}

ScannerModel::ScannerModel(QObject* parent) : ScannerModel(defaultEnvironment(), parent) {}

ScannerModel::ScannerModel(Environment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      cycle_(
          env_.scan, [this](ScanResult scanned) { publish(std::move(scanned)); }, env_.rescanIntervalMilliseconds) {
    if (!env_.probe) env_.probe = [](std::int64_t, QObject*, PortProbe::Done) {};
    if (!env_.openUrl) env_.openUrl = [](const QUrl&) {};
    if (!env_.setClipboardText) env_.setClipboardText = [](const QString&) {};
    if (!env_.revealFolder) env_.revealFolder = [](const QString&) {};
    if (!env_.play) env_.play = [](Feedback::Cue) {};
    if (!env_.monotonicMilliseconds) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        env_.monotonicMilliseconds = [clock] { return clock->elapsed(); };
    }
    if (!env_.stopUnit) {
        env_.stopUnit = [](const ServiceUnit&, QObject* context, std::function<void(ProcessControl::Outcome)> done) {
            QMetaObject::invokeMethod(
                context, [done = std::move(done)] { done(ProcessControl::Outcome::refused); }, Qt::QueuedConnection);
        };
    }
    if (!env_.stopContainer) env_.stopContainer = ContainerEngine::stop;
    if (!env_.handles) env_.handles = std::make_shared<ListHandles>();

    settings_ = std::make_unique<SettingsFile>(env_.settingsPath);
    soundEnabled_ = storedFlag(*settings_, soundEnabledKey);
    groupByProject_ = storedFlag(*settings_, groupByProjectKey);

    connect(&cycle_, &RefreshCycle::isScanningChanged, this, [this] {
        emit isScanningChanged();
        updateEmptyState();
    });
    connect(&cycle_, &RefreshCycle::timerChanged, this, &ScannerModel::timerChanged);
    connect(&cycle_, &RefreshCycle::scanFinished, this, &ScannerModel::probeMissing);
    connect(this, &ScannerModel::autoRefreshChanged, this, &ScannerModel::liveDescriptionChanged);
    connect(this, &ScannerModel::lastScanChanged, this, &ScannerModel::liveDescriptionChanged);
    updateVisibleList();
}

ScannerModel::~ScannerModel() = default;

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
    servicesUpdated();
}

void ScannerModel::servicesUpdated() {
    facts_.update(services_);
    askable_ = ProbeCache::askable(services_, [this](const ServiceProcess& s) { return facts_.of(s).safety; });
    emit servicesChanged();
    updateVisibleList();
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
    return focus_ ? FocusTexts::name(*focus_) : QString();
}

QString ScannerModel::focusPathText() const {
    return focus_ ? FocusTexts::pathText(*focus_, env_.home) : QString();
}

QString ScannerModel::focusDescription() const {
    return focus_ ? FocusTexts::description(*focus_) : QString();
}

bool ScannerModel::openLink(const QUrl& url) {
    return takeLinkFocus(TovraPortLink::focus(url));
}

bool ScannerModel::openLink(const QString& link) {
    return takeLinkFocus(TovraPortLink::focus(link));
}

bool ScannerModel::takeLinkFocus(const std::optional<ViewFocus>& focus) {
    if (!focus) return false;
    setFocus(focus);
    setSearch(QString());  // the link names what to show; a search left from before would hide it
    return true;
}

void ScannerModel::showAll() {
    if (filter_ != Filter::All) setFilter(Filter::All);
}

// MARK: refresh cycle

void ScannerModel::refresh() {
    cycle_.refresh();
}

void ScannerModel::rescheduleTimer() {
    cycle_.reschedule(autoRefresh_);
}

void ScannerModel::publish(ScanResult result) {
    // A scan that could not look at everything says nothing about the machine: the list stays as it was
    // and the status bar says the scan failed, until a scan succeeds again.
    if (result.failure) {
        setScanFailed(true);
        return;
    }
    setScanFailed(false);
    env_.handles->publish();
    // A hidden listener keeps its port's answer while the same user listens there.
    for (HiddenListener& listener : result.hidden) {
        if (listener.probe) continue;
        for (const HiddenListener& before : hidden_)
            if (before.port == listener.port && before.userID == listener.userID) listener.probe = before.probe;
    }
    setHiddenListeners(std::move(result.hidden));
    std::vector<ServiceProcess> scanned = ContainerRows::merged(std::move(result.processes));
    std::vector<ProbeCache::Key> present;
    for (const ServiceProcess& service : scanned)
        for (const ListeningSocket& socket : service.sockets) present.push_back(ProbeCache::Key::of(service, socket));
    for (const HiddenListener& listener : hidden_) present.push_back(hiddenKey(listener));
    schedule_.keepOnly(present);
    ProbeCache kept = probes_;
    if (kept.keepOnly(scanned)) {
        probes_ = std::move(kept);
        emit probesChanged();
    }
    probes_.attach(scanned);
    setServices(std::move(scanned));
    setLastScan(QDateTime::currentDateTime());
    probeHidden();
    lookAgainAfterClose();
}

void ScannerModel::probeMissing() {
    for (const ProbeCache::Key& key : schedule_.start(probes_.unanswered(askable_), env_.monotonicMilliseconds())) {
        env_.probe(key.port, this, [this, key](std::optional<HTTPProbe> answer) {
            if (answer) {
                schedule_.answered(key);
                applyProbe(key, *answer);
            } else {
                schedule_.missed(key, env_.monotonicMilliseconds());
            }
            // A slot is free: listeners that waited for one are asked now, not after the next scan.
            probeMissing();
        });
    }
}

// A hidden listener has no process to name: pid 0, which no listed process has, and its owner's uid where a
// process's start would be, so another user on the port is another listener and starts afresh.
ProbeCache::Key ScannerModel::hiddenKey(const HiddenListener& listener) {
    ProbeCache::Key key;
    key.startSeconds = static_cast<std::int64_t>(listener.userID);
    key.port = listener.port;
    return key;
}

// After each scan, through the same schedule as the processes' ports (one probe at a time per listener, a
// growing pause after a miss, a bound on probes in flight). Only the port is known of a hidden listener: the
// ports the catalog keeps from requests stay unasked.
void ScannerModel::probeHidden() {
    std::vector<ProbeCache::Key> missing;
    std::map<ProbeCache::Key, HiddenListener> byKey;
    for (const HiddenListener& listener : hidden_) {
        if (listener.probe || PortCatalog::nonHTTPPorts().count(listener.port)) continue;
        ServiceProcess byPort;
        byPort.sockets.push_back(ListeningSocket{listener.port, listener.addresses, std::nullopt});
        const TerminationSafety safety = PortCatalog::safety(byPort);
        if (safety == TerminationSafety::caution || safety == TerminationSafety::risky) continue;
        const ProbeCache::Key key = hiddenKey(listener);
        missing.push_back(key);
        byKey.emplace(key, listener);
    }
    for (const ProbeCache::Key& key : schedule_.start(missing, env_.monotonicMilliseconds())) {
        const HiddenListener listener = byKey.at(key);
        env_.probe(key.port, this, [this, key, listener](std::optional<HTTPProbe> answer) {
            if (answer) {
                schedule_.answered(key);
                applyHiddenProbe(listener, *answer);
            } else {
                schedule_.missed(key, env_.monotonicMilliseconds());
            }
            probeMissing();  // a slot is free for a process's port that waited for one
        });
    }
}

void ScannerModel::applyHiddenProbe(const HiddenListener& asked, const HTTPProbe& answer) {
    std::vector<HiddenListener> patched = hidden_;
    bool found = false;
    for (HiddenListener& listener : patched) {
        if (listener.port != asked.port || listener.userID != asked.userID) continue;
        listener.probe = answer;
        found = true;
    }
    if (found) setHiddenListeners(std::move(patched));  // gone meanwhile: the answer is dropped
}

void ScannerModel::setHiddenListeners(std::vector<HiddenListener> hidden) {
    if (hidden == hidden_) return;
    hidden_ = std::move(hidden);
    updateVisibleList();
}

void ScannerModel::setScanFailed(bool failed) {
    if (failed == scanFailed_) return;
    scanFailed_ = failed;
    emit scanFailedChanged();
}

void ScannerModel::applyProbe(const ProbeCache::Key& key, const HTTPProbe& answer) {
    probes_.store(key, answer);
    emit probesChanged();
    // Only the process the answer was asked for gets it: a new process under the same pid is another listener.
    const auto process =
        std::find_if(services_.begin(), services_.end(), [&](const ServiceProcess& s) { return key.names(s); });
    if (process == services_.end()) return;  // gone meanwhile: only the cache keeps the answer
    const auto socket = std::find_if(process->sockets.begin(), process->sockets.end(),
                                     [&](const ListeningSocket& s) { return s.port == key.port; });
    if (socket == process->sockets.end() || socket->probe == answer) return;
    // Patched in place: one socket of one process changed, the rest of the list is the same.
    socket->probe = answer;
    servicesUpdated();
}

// MARK: visible list

std::vector<ServiceProcess> ScannerModel::focusedServices() const {
    return VisibleList::focused(services_, focus_);
}

std::vector<ServiceProcess> ScannerModel::visibleOf(const std::vector<ServiceProcess>& focused) const {
    return VisibleList::visible(focused, filter_ == Filter::Development, search_.toStdString(),
                                sortOrder_ == SortOrder::Port ? VisibleList::Sort::port : VisibleList::Sort::uptime,
                                [this](const ServiceProcess& s) { return facts_.of(s).development; });
}

std::vector<ServiceProcess> ScannerModel::visibleServices() const {
    return visibleOf(focusedServices());
}

void ScannerModel::updateVisibleList() {
    std::vector<ServiceProcess> narrowed;
    if (focus_) narrowed = focusedServices();
    const std::vector<ServiceProcess>& focused = focus_ ? narrowed : services_;
    std::vector<ServiceProcess> visible = visibleOf(focused);
    const std::vector<HiddenListener> focusedHidden = VisibleList::focused(hidden_, focus_);
    const std::vector<HiddenListener> visibleHidden =
        VisibleList::visible(focusedHidden, filter_ == Filter::Development, search_.toStdString());
    const int focusedCount = static_cast<int>(focused.size() + focusedHidden.size());
    const qint64 projects = VisibleList::projectCount(visible);
    const qint64 ports = VisibleList::portCount(visible) + static_cast<qint64>(visibleHidden.size());
    const qint64 forgotten =
        VisibleList::forgottenCount(visible, [this](const ServiceProcess& s) { return facts_.of(s).development; });
    const int oldVisible = rows_.rowCount();
    rows_.update(std::move(visible), visibleHidden, groupByProject_, env_.home, facts_);

    const bool changed = focusedCount != focusedCount_ || projects != visibleProjectCount_ ||
                         ports != visiblePortCount_ || forgotten != forgottenCount_ || oldVisible != rows_.rowCount();
    focusedCount_ = focusedCount;
    visibleProjectCount_ = projects;
    visiblePortCount_ = ports;
    forgottenCount_ = forgotten;
    if (changed) emit visibleListChanged();
    updateEmptyState();
}

EmptyState::Shown ScannerModel::emptyState() const {
    EmptyState::Facts facts;
    facts.visibleCount = rows_.rowCount();
    facts.focusedCount = focusedCount_;
    facts.isScanning = cycle_.isScanning();
    facts.hasLastScan = lastScan_.has_value();
    facts.focus = focus_;
    facts.search = search_;
    facts.developmentOnly = filter_ == Filter::Development;
    return EmptyState::shown(facts);
}

ScannerModel::EmptyKind ScannerModel::emptyKind() const {
    switch (emptyState().kind) {
        case EmptyState::Kind::none:
            return EmptyKind::None;
        case EmptyState::Kind::scanning:
            return EmptyKind::Scanning;
        case EmptyState::Kind::focusEmpty:
            return EmptyKind::FocusEmpty;
        case EmptyState::Kind::noMatch:
            return EmptyKind::NoMatch;
        case EmptyState::Kind::onlyHidden:
            return EmptyKind::OnlyHidden;
        case EmptyState::Kind::nothingListening:
            return EmptyKind::NothingListening;
    }
    return EmptyKind::None;
}

void ScannerModel::updateEmptyState() {
    EmptyState::Shown shown = emptyState();
    if (shown == lastEmptyState_) return;
    lastEmptyState_ = std::move(shown);
    emit emptyStateChanged();
}

QString ScannerModel::projectCountText() const {
    return ServiceTexts::projectCount(visibleProjectCount());
}
QString ScannerModel::processCountText() const {
    return ServiceTexts::processCount(visibleCount());
}
QString ScannerModel::portCountText() const {
    return ServiceTexts::portCount(visiblePortCount());
}
QString ScannerModel::forgottenCountText() const {
    return ServiceTexts::forgottenCount(forgottenCount());
}
QString ScannerModel::hiddenCountText() const {
    return ServiceTexts::hiddenCount(hiddenCount());
}
QString ScannerModel::liveText() const {
    return ServiceTexts::liveLabel(autoRefresh());
}
QString ScannerModel::liveDescription() const {
    return liveText() + QStringLiteral(" ") + lastScanText();
}

QString ScannerModel::scanFailedText() {
    return tr("Scan failed: out of descriptors or memory · previous list shown");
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
    afterClose_ = std::exchange(closing_, std::nullopt);
    if (outcome == ProcessControl::Outcome::delivered) {
        playCue(force ? Feedback::Cue::forceClosed : Feedback::Cue::closed);
        // Give the process a moment to go before looking again.
        cycle_.refreshAfter(rescanAfterSignalMilliseconds);
        return;
    }
    afterClose_.reset();
    playCue(Feedback::Cue::failed);
    cycle_.refreshAfter(0);
}

// After a published scan: a closed process still listed is looked for again, twice as late each time, until
// it is gone or about one rescan period has passed.
void ScannerModel::lookAgainAfterClose() {
    if (!afterClose_) return;
    const auto listed = std::find_if(services_.begin(), services_.end(), [&](const ServiceProcess& s) {
        return s.pid == afterClose_->pid && s.identity == afterClose_->identity;
    });
    if (listed == services_.end() || afterClose_->looks >= 2) {
        afterClose_.reset();
        return;
    }
    ++afterClose_->looks;
    cycle_.refreshAfter(rescanAfterSignalMilliseconds << afterClose_->looks);
}

// MARK: close confirmation

bool ScannerModel::beginClose(int pid) {
    const ServiceProcess* found = service(pid);
    if (!found) return false;
    confirmation_.begin(*found);
    emit pendingKillChanged();
    return true;
}

void ScannerModel::finishClose(CloseAction action) {
    if (!confirmation_.isOpen()) return;
    if (action != CloseAction::Cancel)
        closing_ = AfterClose{confirmation_.target()->pid, confirmation_.target()->identity, 0};
    if (action == CloseAction::StopUnit) {
        // The manager may first ask the user to authorize it, so the dialog goes now and the outcome comes later.
        const std::optional<ServiceUnit> unit =
            confirmation_.offersUnitStop() ? ServiceTexts::ownUnit(*confirmation_.target()) : std::nullopt;
        confirmation_.finish(CloseConfirmation::Action::cancel);
        emit pendingKillChanged();
        if (unit) env_.stopUnit(*unit, this, [this](ProcessControl::Outcome outcome) { report(outcome, false); });
        return;
    }
    const auto& target = confirmation_.target();
    if (target->container && (action == CloseAction::Terminate || action == CloseAction::ForceQuit)) {
        // A container is closed through its engine: ending its proxy would leave it running without its port.
        const Container container = *target->container;
        confirmation_.finish(CloseConfirmation::Action::cancel);
        emit pendingKillChanged();
        stopContainer(container, action == CloseAction::ForceQuit);
        return;
    }
    if (Forwarders::isEngineProxy(target->processName) &&
        (action == CloseAction::Terminate || action == CloseAction::ForceQuit)) {
        // Without the engine the container cannot be stopped from here, and ending its proxy would leave the
        // container running with its port broken: nothing is sent.
        confirmation_.finish(CloseConfirmation::Action::cancel);
        emit pendingKillChanged();
        report(ProcessControl::Outcome::refused, action == CloseAction::ForceQuit);
        return;
    }
    CloseConfirmation::Action chosen = CloseConfirmation::Action::cancel;
    switch (action) {
        case CloseAction::Group:
            chosen = CloseConfirmation::Action::group;
            break;
        case CloseAction::Terminate:
            chosen = CloseConfirmation::Action::terminate;
            break;
        case CloseAction::ForceQuit:
            chosen = CloseConfirmation::Action::forceQuit;
            break;
        case CloseAction::Cancel:
        case CloseAction::StopUnit:
            break;
    }
    const auto attempt = confirmation_.finish(chosen, env_.handles->current());
    emit pendingKillChanged();
    if (attempt) report(attempt->outcome, attempt->force);
}

void ScannerModel::stopContainer(const Container& container, bool force) {
    auto promise = std::make_shared<QPromise<ProcessControl::Outcome>>();
    auto& watcher = *stops_.emplace_back(std::make_unique<QFutureWatcher<ProcessControl::Outcome>>());
    const auto entry = std::prev(stops_.end());
    connect(&watcher, &QFutureWatcherBase::finished, this, [this, entry, force] {
        const auto future = (*entry)->future();
        const auto outcome = future.resultCount() > 0 ? future.result() : ProcessControl::Outcome::refused;
        // The watcher is still sending this signal: it goes once control is back in the event loop.
        QMetaObject::invokeMethod(
            this, [this, entry] { stops_.erase(entry); }, Qt::QueuedConnection);
        report(outcome, force);
    });
    watcher.setFuture(promise->future());
    promise->start();
    stopPool_.start([promise, container, force, stop = env_.stopContainer] {
        auto outcome = ProcessControl::Outcome::refused;
        switch (stop(container, force)) {
            case ContainerEngine::StopOutcome::stopped:
                outcome = ProcessControl::Outcome::delivered;
                break;
            case ContainerEngine::StopOutcome::gone:
                outcome = ProcessControl::Outcome::processChanged;
                break;
            case ContainerEngine::StopOutcome::refused:
                break;
        }
        promise->addResult(outcome);
        promise->finish();
    });
}

}  // namespace tovra
