// The rows the window's list shows: the visible processes, in section order when grouped by project, with
// everything a row, its chips and its section header draw, already worked out. Between two updates it
// emits inserts, removals, moves and dataChanged (with the changed roles) for what actually changed, keyed
// by process id (a hidden listener by its port and owner), so a rescan redraws rows, never the whole list.
// A row whose process is the same but for its age keeps the values worked out for it and has only its age and
// its place in the list looked at again, so a rescan that finds the machine as it was costs next to nothing.
//
// Owned by ScannerModel (its `rows` property); not creatable from QML.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QVariant>
#include <QVector>

#include "CatalogFacts.h"
#include "ProjectGroup.h"
#include "tovra/Records.h"

namespace tovra {

class ServiceListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // Grouping is on but every row lies outside any project: the rows are listed without a header.
    Q_PROPERTY(bool onlyLooseGroup READ onlyLooseGroup NOTIFY layoutInfoChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY layoutInfoChanged)

  public:
    enum Role {
        PidRole = Qt::UserRole + 1,
        LabelRole,  // catalog label, else the process name (localised)
        ProcessNameRole,
        CommandLineRole,
        UserRole,
        ProcessLineRole,       // "<command>  ·  PID <pid>  ·  up <uptime>"
        ContextLineRole,       // "<folder>  ·  “<title>”  ·  HTTP <status>  ·  <server>"; "" when absent
        UptimeTextRole,        // "" when unknown
        WorkingDirectoryRole,  // "" when unknown
        HasWorkingDirectoryRole,
        PortsRole,  // every port, in socket order
        HasChipRole,
        ChipPortRole,  // the primary socket's port, else the first socket's
        ChipCanOpenRole,
        ChipTooltipRole,
        ExtraPortsRole,      // the first two other ports: list of {port, canOpen, tooltip}
        ExtraMoreCountRole,  // other ports beyond those two
        ExtraMoreTextRole,   // "+<n> more", "" when none
        SafetyRole,          // "safe", "caution", "risky", "unknown"
        SafetyTagRole,       // "safe", "take care", "don't close", "unclassified" (localised)
        SafetyExplanationRole,
        HasProvenanceRole,
        ProvenanceTagRole,  // the agent, or "<agent>, session ended"
        ProvenanceEndedRole,
        ProvenanceDescriptionRole,
        ShowsForgottenRole,    // forgotten and the uptime is known
        ForgottenTooltipRole,  // "Running for <uptime>"
        ExposedRole,
        HasPrimarySocketRole,
        PrimaryPortRole,  // 0 when there is none
        OpenTooltipRole,  // "Open http://localhost:<port>" or "No port on this process speaks HTTP"
        KillQuietRole,    // rated risky: the Kill button is drawn quiet
        KillTooltipRole,
        HasProbeRole,
        ProbeStatusRole,  // 0 when no answer
        ProbeTitleRole,   // "" when none
        ProbeServerRole,  // "" when none
        GroupKeyRole,     // the section's identity: its root, "" for the processes of no project
        GroupHasRootRole,
        GroupTitleRole,  // last path component of the root, or "No project"
        GroupPathRole,   // the root with the home folder written "~"
        GroupPaletteIndexRole,
        GroupProcessCountRole,
        GroupPortCountRole,
        ShowsSectionHeaderRole,  // grouping on and not the only, rootless group
        FirstInGroupRole,
        ChipPaletteIndexRole,  // palette entry for chips and pills; -1 means the user's accent
        ShowsPathInProjectRole,
        LabelTooltipRole,  // why a container proxy's container is not known; "" otherwise
        // A listener whose process the scan may not see: no pid (the pid role is undefined), no process
        // facts, and no Close; the label's tooltip says who can close it.
        ProcessHiddenRole,
    };
    Q_ENUM(Role)

    explicit ServiceListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows by those of `visible` (already filtered and sorted), grouped when asked, followed by
    // a row for each of `hidden`, which belong to no project.
    void update(const std::vector<ServiceProcess>& visible, const std::vector<HiddenListener>& hidden,
                bool groupByProject, const std::string& home);
    // The same with the catalog's facts of `visible` already worked out.
    void update(std::vector<ServiceProcess> visible, const std::vector<HiddenListener>& hidden, bool groupByProject,
                const std::string& home, const CatalogFacts& facts);

    bool onlyLooseGroup() const { return onlyLooseGroup_; }
    int groupCount() const { return static_cast<int>(groupKeys_.size()); }

    // The processes of the rows in row order; the hidden listeners' rows have none.
    const std::vector<ServiceProcess>& services() const { return services_; }

    Q_INVOKABLE int indexOfPid(int pid) const;
    // Everything a section header shows for a group key: hasRoot, title, path, paletteIndex,
    // processCount, portCount and their texts processCountText, portCountText. Empty when no such group
    // is on screen.
    Q_INVOKABLE QVariantMap groupInfo(const QString& key) const;

  signals:
    void countChanged();
    void layoutInfoChanged();

  private:
    using RowValues = QVector<QVariant>;
    // What a row's values were built from, apart from its place in the list and its age.
    struct RowSource {
        std::uint64_t revision = 0;  // of a process's record (CatalogFacts::revision); 0 for a hidden listener
        std::optional<HiddenListener> hidden;
        bool inProject = false;

        bool operator==(const RowSource&) const = default;
    };

    std::vector<ServiceProcess> services_;
    std::vector<std::string> keys_;
    std::vector<RowValues> values_;
    std::vector<RowSource> sources_;  // of each row, as keys_
    std::string home_;
    std::vector<std::string> groupKeys_;
    QHash<QString, QVariantMap> groupInfo_;
    bool onlyLooseGroup_ = false;
};

}  // namespace tovra
