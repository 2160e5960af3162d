// The windowed application's state as the views see it: the processes of the last scan, the user's choices
// about what to show, the switches for automatic rescans and sounds, the toast, the empty state, the focus
// bar and the close confirmation. A front: it keeps the state the views bind to and hands each job to the
// unit that owns it (RefreshCycle, ProbeCache, VisibleList, EmptyState, FocusTexts, CloseConfirmation, and
// the desktop's actions behind platform/). Lives on the main thread. One model per window.
//
// The window registers the type and its rows' ServiceListModel for QML (TovraWindow::registerModelTypes in
// TovraWindow.cpp) and hands each window its instance; this header registers nothing.
//
// Every user-visible text is looked up with QCoreApplication::translate("TovraPort", <English text>).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <list>

#include <QDateTime>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include "CatalogFacts.h"
#include "CloseConfirmation.h"
#include "EmptyState.h"
#include "Feedback.h"
#include "ListHandles.h"
#include "PortProbe.h"
#include "ProbeCache.h"
#include "ProbeSchedule.h"
#include "RefreshCycle.h"
#include "ServiceListModel.h"
#include "SettingsFile.h"
#include "ViewFocus.h"
#include "tovra/ContainerEngine.h"
#include "tovra/ProcessControl.h"
#include "tovra/Records.h"

namespace tovra {

class ScannerModel : public QObject {
    Q_OBJECT

    // What to show; written by the window's controls.
    Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // The window calls rescheduleTimer() whenever autoRefresh changes (and once after the first refresh).
    Q_PROPERTY(bool autoRefresh READ autoRefresh WRITE setAutoRefresh NOTIFY autoRefreshChanged)
    Q_PROPERTY(bool soundEnabled READ soundEnabled WRITE setSoundEnabled NOTIFY soundEnabledChanged)
    Q_PROPERTY(bool groupByProject READ groupByProject WRITE setGroupByProject NOTIFY groupByProjectChanged)

    // The focus (set through openLink, cleared through clearFocus).
    Q_PROPERTY(bool hasFocus READ hasFocus NOTIFY focusChanged)
    Q_PROPERTY(FocusKind focusKind READ focusKind NOTIFY focusChanged)
    Q_PROPERTY(QString focusPath READ focusPath NOTIFY focusChanged)          // folder focus: the path
    Q_PROPERTY(int focusPid READ focusPid NOTIFY focusChanged)                // process focus: the pid
    Q_PROPERTY(QString focusName READ focusName NOTIFY focusChanged)          // "/" or the folder's last component
    Q_PROPERTY(QString focusPathText READ focusPathText NOTIFY focusChanged)  // the path, home written "~"
    // "Only PID <pid> and the processes it started" / "Only processes in <name>"
    Q_PROPERTY(QString focusDescription READ focusDescription NOTIFY focusChanged)

    // The refresh cycle.
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool hasLastScan READ hasLastScan NOTIFY lastScanChanged)
    Q_PROPERTY(QDateTime lastScan READ lastScan NOTIFY lastScanChanged)
    // The time of the last scan in the user's locale, hours, minutes and seconds, no date.
    Q_PROPERTY(QString lastScanText READ lastScanText NOTIFY lastScanChanged)
    // The last scan could not look at everything (out of descriptors or memory): the list is the one before.
    Q_PROPERTY(bool scanFailed READ scanFailed NOTIFY scanFailedChanged)
    Q_PROPERTY(QString scanFailedText READ scanFailedText CONSTANT)
    Q_PROPERTY(int serviceCount READ serviceCount NOTIFY servicesChanged)

    // The toast. The window keys the toast's life on toastSerial and clears it with dismissToast(serial).
    Q_PROPERTY(ToastKind toastKind READ toastKind NOTIFY toastChanged)
    Q_PROPERTY(qint64 toastPort READ toastPort NOTIFY toastChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)  // "Copied", "Opened localhost:<port>"
    Q_PROPERTY(qint64 toastSerial READ toastSerial NOTIFY toastSerialChanged)

    // The visible list and its counts; all change together with visibleListChanged.
    Q_PROPERTY(tovra::ServiceListModel* rows READ rows CONSTANT)
    Q_PROPERTY(int focusedCount READ focusedCount NOTIFY visibleListChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleListChanged)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY visibleListChanged)  // focused minus visible
    Q_PROPERTY(qint64 visibleProjectCount READ visibleProjectCount NOTIFY visibleListChanged)
    Q_PROPERTY(qint64 visiblePortCount READ visiblePortCount NOTIFY visibleListChanged)
    Q_PROPERTY(qint64 forgottenCount READ forgottenCount NOTIFY visibleListChanged)
    // The status bar's texts: the counts above written out, and "Live ·" or "Updated" before lastScanText.
    Q_PROPERTY(QString projectCountText READ projectCountText NOTIFY visibleListChanged)
    Q_PROPERTY(QString processCountText READ processCountText NOTIFY visibleListChanged)
    Q_PROPERTY(QString portCountText READ portCountText NOTIFY visibleListChanged)
    Q_PROPERTY(QString forgottenCountText READ forgottenCountText NOTIFY visibleListChanged)
    Q_PROPERTY(QString hiddenCountText READ hiddenCountText NOTIFY visibleListChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY autoRefreshChanged)
    // What a screen reader says for both: "Live · 14:02:07".
    Q_PROPERTY(QString liveDescription READ liveDescription NOTIFY liveDescriptionChanged)

    // The empty state shown instead of an empty list; kind None while the list has rows.
    Q_PROPERTY(EmptyKind emptyKind READ emptyKind NOTIFY emptyStateChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyStateChanged)
    Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY emptyStateChanged)
    Q_PROPERTY(bool emptyHasAction READ emptyHasAction NOTIFY emptyStateChanged)

    // The close confirmation, for the process captured by beginClose(pid). Its texts stay those of the
    // captured process while the dialog shows, whatever rescans do meanwhile.
    Q_PROPERTY(bool hasPendingKill READ hasPendingKill NOTIFY pendingKillChanged)
    Q_PROPERTY(int pendingKillPid READ pendingKillPid NOTIFY pendingKillChanged)
    Q_PROPERTY(bool pendingKillHasGroup READ pendingKillHasGroup NOTIFY pendingKillChanged)
    // "Stop the unit" is offered: the process runs in a service unit.
    Q_PROPERTY(bool pendingKillHasUnit READ pendingKillHasUnit NOTIFY pendingKillChanged)
    Q_PROPERTY(QString killTitle READ killTitle NOTIFY pendingKillChanged)
    Q_PROPERTY(QString killMessage READ killMessage NOTIFY pendingKillChanged)
    Q_PROPERTY(QString killMessageBeforeTree READ killMessageBeforeTree NOTIFY pendingKillChanged)
    Q_PROPERTY(QStringList killTreeLines READ killTreeLines NOTIFY pendingKillChanged)

  public:
    enum class Filter { Development, All };
    Q_ENUM(Filter)
    enum class SortOrder { Port, Uptime };
    Q_ENUM(SortOrder)
    enum class FocusKind { NoFocus, Folder, Process };
    Q_ENUM(FocusKind)
    enum class ToastKind { NoToast, Opened, Copied };
    Q_ENUM(ToastKind)
    enum class EmptyKind { None, Scanning, FocusEmpty, NoMatch, OnlyHidden, NothingListening };
    Q_ENUM(EmptyKind)
    enum class CloseAction { Group, Terminate, ForceQuit, Cancel, StopUnit };
    Q_ENUM(CloseAction)

    struct Toast {
        enum class Kind { opened, copied };
        Kind kind = Kind::copied;
        std::int64_t port = 0;  // opened only

        static Toast opened(std::int64_t port) { return {Kind::opened, port}; }
        static Toast copied() { return {Kind::copied, 0}; }
        bool operator==(const Toast&) const = default;
    };

    // One scan. Runs on a worker thread and must not touch the model.
    using ScanFunction = RefreshCycle::ScanFunction;
    // Starts one HTTP probe; see PortProbe::probe.
    using ProbeFunction = std::function<void(std::int64_t port, QObject* context, PortProbe::Done done)>;

    // What the model asks of the outside world; tests replace any of it.
    struct Environment {
        ScanFunction scan;
        ProbeFunction probe;
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> setClipboardText;
        std::function<void(const QString&)> revealFolder;
        std::function<void(Feedback::Cue)> play;
        // Asks the unit's service manager to stop it; the outcome comes back on `context`'s thread.
        std::function<void(const ServiceUnit&, QObject* context, std::function<void(ProcessControl::Outcome)>)>
            stopUnit;
        // Stops (or, forced, kills) a container through its engine; blocking, so it runs on a worker.
        std::function<ContainerEngine::StopOutcome(const Container&, bool force)> stopContainer;
        QString settingsPath;                                 // the application's own settings file
        std::string home;                                     // the user's home folder, for "~" forms
        int rescanIntervalMilliseconds = 5000;                // the automatic rescan's period
        std::function<std::int64_t()> monotonicMilliseconds;  // the probes' pauses; a steady clock by default
        // Where `scan` leaves the handles it opened on the processes it listed; none: closes check the
        // identity alone.
        std::shared_ptr<ListHandles> handles;
    };

    // The launched-processes file and a full scan, the network probe, the desktop's browser, clipboard, file
    // manager and sounds, $XDG_CONFIG_HOME/tovra/local.tovra.port.ini and the real home folder.
    static Environment defaultEnvironment();
    static QString defaultSettingsPath();

    explicit ScannerModel(QObject* parent = nullptr);
    explicit ScannerModel(Environment environment, QObject* parent = nullptr);
    ~ScannerModel() override;

    Filter filter() const { return filter_; }
    void setFilter(Filter filter);
    SortOrder sortOrder() const { return sortOrder_; }
    void setSortOrder(SortOrder sortOrder);
    QString search() const { return search_; }
    void setSearch(const QString& search);
    bool autoRefresh() const { return autoRefresh_; }
    void setAutoRefresh(bool autoRefresh);
    bool soundEnabled() const { return soundEnabled_; }
    void setSoundEnabled(bool soundEnabled);
    bool groupByProject() const { return groupByProject_; }
    void setGroupByProject(bool groupByProject);

    const std::optional<ViewFocus>& focus() const { return focus_; }
    void setFocus(const std::optional<ViewFocus>& focus);
    bool hasFocus() const { return focus_.has_value(); }
    FocusKind focusKind() const;
    QString focusPath() const;
    int focusPid() const;
    QString focusName() const;
    QString focusPathText() const;
    QString focusDescription() const;

    bool isScanning() const { return cycle_.isScanning(); }
    bool hasLastScan() const { return lastScan_.has_value(); }
    QDateTime lastScan() const { return lastScan_.value_or(QDateTime()); }
    QString lastScanText() const;
    bool scanFailed() const { return scanFailed_; }
    static QString scanFailedText();

    const std::vector<ServiceProcess>& services() const { return services_; }
    int serviceCount() const { return static_cast<int>(services_.size()); }
    // The listeners whose processes the scan may not see, each with the answer of its port once probed.
    const std::vector<HiddenListener>& hiddenListeners() const { return hidden_; }
    const ProbeCache& probes() const { return probes_; }

    const std::optional<Toast>& toast() const { return toast_; }
    void setToast(const std::optional<Toast>& toast);
    ToastKind toastKind() const;
    qint64 toastPort() const { return toast_ ? toast_->port : 0; }
    QString toastText() const;
    qint64 toastSerial() const { return toastSerial_; }

    // Computed from the stored properties on every call.
    std::vector<ServiceProcess> focusedServices() const;
    std::vector<ServiceProcess> visibleServices() const;
    ServiceListModel* rows() { return &rows_; }
    int focusedCount() const { return focusedCount_; }
    int visibleCount() const { return rows_.rowCount(); }
    int hiddenCount() const { return focusedCount_ - rows_.rowCount(); }
    qint64 visibleProjectCount() const { return visibleProjectCount_; }
    qint64 visiblePortCount() const { return visiblePortCount_; }
    qint64 forgottenCount() const { return forgottenCount_; }
    QString projectCountText() const;
    QString processCountText() const;
    QString portCountText() const;
    QString forgottenCountText() const;
    QString hiddenCountText() const;
    QString liveText() const;
    QString liveDescription() const;

    EmptyKind emptyKind() const;
    QString emptyTitle() const { return emptyState().title; }
    QString emptyDetail() const { return emptyState().detail; }
    bool emptyHasAction() const { return emptyState().hasAction; }

    bool hasPendingKill() const { return confirmation_.isOpen(); }
    int pendingKillPid() const { return confirmation_.target() ? confirmation_.target()->pid : 0; }
    bool pendingKillHasGroup() const { return confirmation_.offersGroup(); }
    bool pendingKillHasUnit() const { return confirmation_.offersUnitStop(); }
    QString killTitle() const { return confirmation_.title(); }
    QString killMessage() const { return confirmation_.message(env_.home); }
    QString killMessageBeforeTree() const { return confirmation_.messageBeforeTree(env_.home); }
    QStringList killTreeLines() const { return confirmation_.treeLines(); }
    const std::optional<ServiceProcess>& pendingKill() const { return confirmation_.target(); }

    bool isTimerScheduled() const { return cycle_.isTimerScheduled(); }

    // Plays the outcome's sound (when sounds are on) and rescans: at once after a failure, 0.8 s after a
    // delivered signal, and again while the closed process is still listed (1.6 s later, then 3.2 s), so a
    // server that takes a moment to shut down leaves the list without waiting for the timer, or when
    // automatic rescans are off.
    void report(ProcessControl::Outcome outcome, bool force);
    // Puts the process's seven-line summary on the clipboard.
    void copyDetails(const ServiceProcess& service);

  public slots:
    // Starts a scan unless one is running; returns at once. A refresh asked for during a scan is dropped.
    void refresh();
    // Replaces the 5-second rescan timer according to autoRefresh.
    void rescheduleTimer();

  public:
    // Opens http://localhost:<port> in the browser; nothing when that is not a valid address.
    Q_INVOKABLE void open(qint64 port);
    // Opens the process's primary port, if it has one.
    Q_INVOKABLE void openPrimary(int pid);
    Q_INVOKABLE void copyDetails(int pid);
    // Shows the process's working directory in the file manager.
    Q_INVOKABLE void revealFolder(int pid);
    // A tovra-port:// link: a valid one sets the focus and clears the search; any other changes nothing.
    Q_INVOKABLE bool openLink(const QUrl& url);
    Q_INVOKABLE bool openLink(const QString& link);
    Q_INVOKABLE void clearFocus() { setFocus(std::nullopt); }
    // The empty state's "Show all" for hidden processes.
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void clearToast() { setToast(std::nullopt); }
    // Clears the toast only while `serial` is still the current one.
    Q_INVOKABLE void dismissToast(qint64 serial);

    // The close confirmation: capture the process, then one of the buttons (every one ends the dialog).
    Q_INVOKABLE bool beginClose(int pid);
    Q_INVOKABLE void finishClose(tovra::ScannerModel::CloseAction action);

  signals:
    void filterChanged();
    void sortOrderChanged();
    void searchChanged();
    void autoRefreshChanged();
    void soundEnabledChanged();
    void groupByProjectChanged();
    void focusChanged();
    void isScanningChanged();
    void lastScanChanged();
    void liveDescriptionChanged();
    void servicesChanged();
    void probesChanged();
    void scanFailedChanged();
    void toastChanged();
    void toastSerialChanged();
    void visibleListChanged();
    void emptyStateChanged();
    void pendingKillChanged();
    void timerChanged();

  private:
    void publish(ScanResult result);
    void setHiddenListeners(std::vector<HiddenListener> hidden);
    void probeHidden();
    static ProbeCache::Key hiddenKey(const HiddenListener& listener);
    void applyHiddenProbe(const HiddenListener& asked, const HTTPProbe& answer);
    bool takeLinkFocus(const std::optional<ViewFocus>& focus);
    void probeMissing();
    void setScanFailed(bool failed);
    void applyProbe(const ProbeCache::Key& key, const HTTPProbe& answer);
    void setServices(std::vector<ServiceProcess> services);
    // After services_ changed: what is derived from it, then the visible list.
    void servicesUpdated();
    void setLastScan(const QDateTime& when);
    std::vector<ServiceProcess> visibleOf(const std::vector<ServiceProcess>& focused) const;
    void updateVisibleList();
    EmptyState::Shown emptyState() const;
    void updateEmptyState();
    void playCue(Feedback::Cue cue);
    const ServiceProcess* service(int pid) const;
    void stopContainer(const Container& container, bool force);

    Environment env_;
    std::unique_ptr<SettingsFile> settings_;

    // The process the last close was for, while the rescans after it still list it.
    struct AfterClose {
        std::int32_t pid = 0;
        std::optional<ProcessIdentity> identity;
        int looks = 0;  // rescans asked for since the close
    };
    std::optional<AfterClose> closing_;     // chosen in the dialog, until its outcome is reported
    std::optional<AfterClose> afterClose_;  // delivered: looked for in the scans that follow
    void lookAgainAfterClose();

    std::vector<ServiceProcess> services_;
    CatalogFacts facts_;                    // of services_
    std::vector<ProbeCache::Key> askable_;  // the listeners of services_ the probes may ask
    std::vector<HiddenListener> hidden_;
    Filter filter_ = Filter::Development;
    SortOrder sortOrder_ = SortOrder::Port;
    QString search_;
    bool autoRefresh_ = true;
    std::optional<ViewFocus> focus_;
    std::optional<QDateTime> lastScan_;
    std::optional<Toast> toast_;
    qint64 toastSerial_ = 0;
    bool soundEnabled_ = true;
    bool groupByProject_ = true;
    ProbeCache probes_;
    ProbeSchedule schedule_;
    bool scanFailed_ = false;
    CloseConfirmation confirmation_;

    ServiceListModel rows_;
    int focusedCount_ = 0;
    qint64 visibleProjectCount_ = 0;
    qint64 visiblePortCount_ = 0;
    qint64 forgottenCount_ = 0;
    EmptyState::Shown lastEmptyState_;

    // Container stops under way; the pool waits for them when the window goes, the watchers' answers are
    // then dropped.
    std::list<std::unique_ptr<QFutureWatcher<ProcessControl::Outcome>>> stops_;
    QThreadPool stopPool_;

    // Last member: destroyed first, so a scan still running finishes before anything it could reach goes.
    RefreshCycle cycle_;
};

}  // namespace tovra
