#include "ServiceListModel.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "ServiceTexts.h"
#include "tovra/PortCatalog.h"
#include "tovra/ServiceValues.h"

namespace tovra {
namespace {

constexpr int firstRole = ServiceListModel::PidRole;
constexpr int lastRole = ServiceListModel::ProcessHiddenRole;
constexpr int roleCount = lastRole - firstRole + 1;

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A row's identity across updates.
std::string processKey(std::int32_t pid) {
    return "pid " + std::to_string(pid);
}

std::string hiddenKey(const HiddenListener& listener) {
    return "hidden " + std::to_string(listener.port) + " " + std::to_string(listener.userID);
}

struct GroupPlace {
    const ProjectGroup* group;
    bool grouping;
    bool showsHeader;
    bool first;
};

QVariantMap groupValues(const ProjectGroup& group, const std::string& home) {
    return {
        {QStringLiteral("key"), text(group.identity())},
        {QStringLiteral("hasRoot"), group.root.has_value()},
        {QStringLiteral("title"),
         group.root ? ServiceTexts::outside(ServiceTexts::lastPathComponent(*group.root).toStdString())
                    : ServiceTexts::translated("No project")},
        {QStringLiteral("path"),
         group.root ? ServiceTexts::outside(ServiceValues::homeAbbreviated(*group.root, home)) : QString()},
        {QStringLiteral("paletteIndex"), group.paletteIndex},
        {QStringLiteral("processCount"), static_cast<qint64>(group.services.size())},
        {QStringLiteral("portCount"), QVariant::fromValue<qint64>(group.portCount())},
        {QStringLiteral("processCountText"), ServiceTexts::processCount(static_cast<qint64>(group.services.size()))},
        {QStringLiteral("portCountText"), ServiceTexts::portCount(group.portCount())},
    };
}

// The roles that show how long the process has run: between two rescans of a process that did not change,
// the only ones that can.
constexpr int ageRoles[] = {ServiceListModel::ProcessLineRole, ServiceListModel::UptimeTextRole,
                            ServiceListModel::ShowsForgottenRole, ServiceListModel::ForgottenTooltipRole};

const QVariant& valueOf(const QVector<QVariant>& values, int role) {
    return values.at(role - firstRole);
}

// Writes only what differs, so that the values a row keeps stay shared with the row's earlier ones.
void assign(QVector<QVariant>& values, int role, const QVariant& value) {
    if (valueOf(values, role) != value) values[role - firstRole] = value;
}

void setAgeValues(QVector<QVariant>& values, const ServiceProcess& service, bool development) {
    const auto uptime = ServiceValues::uptimeText(service);
    const QString uptimeText = uptime ? text(*uptime) : QString();
    const bool forgotten = ServiceValues::isForgotten(service, development) && uptime.has_value();
    // Every age role follows from these two and the rest of the record: a row that shows them already is
    // left as it is.
    const QVariant& shown = valueOf(values, ServiceListModel::UptimeTextRole);
    if (shown.isValid() && shown.toString() == uptimeText &&
        valueOf(values, ServiceListModel::ShowsForgottenRole).toBool() == forgotten)
        return;
    assign(values, ServiceListModel::ProcessLineRole, ServiceTexts::processLine(service));
    assign(values, ServiceListModel::UptimeTextRole, uptimeText);
    assign(values, ServiceListModel::ShowsForgottenRole, forgotten);
    assign(values, ServiceListModel::ForgottenTooltipRole,
           forgotten ? ServiceTexts::translated("Running for %1").arg(uptimeText) : QString());
}

// The roles that say where in the list the row stands: its section and its place in it.
constexpr int placeRoles[] = {ServiceListModel::GroupKeyRole,          ServiceListModel::GroupHasRootRole,
                              ServiceListModel::GroupTitleRole,        ServiceListModel::GroupPathRole,
                              ServiceListModel::GroupPaletteIndexRole, ServiceListModel::GroupProcessCountRole,
                              ServiceListModel::GroupPortCountRole,    ServiceListModel::ShowsSectionHeaderRole,
                              ServiceListModel::FirstInGroupRole,      ServiceListModel::ChipPaletteIndexRole,
                              ServiceListModel::ShowsPathInProjectRole};

bool inProject(const GroupPlace& place) {
    return place.grouping && place.group->root.has_value();
}

void setPlaceValues(QVector<QVariant>& values, const GroupPlace& place, const QVariantMap& group) {
    const auto set = [&](int role, const QVariant& value) { assign(values, role, value); };
    set(ServiceListModel::GroupKeyRole, group.value(QStringLiteral("key")));
    set(ServiceListModel::GroupHasRootRole, group.value(QStringLiteral("hasRoot")));
    set(ServiceListModel::GroupTitleRole, group.value(QStringLiteral("title")));
    set(ServiceListModel::GroupPathRole, group.value(QStringLiteral("path")));
    set(ServiceListModel::GroupPaletteIndexRole, group.value(QStringLiteral("paletteIndex")));
    set(ServiceListModel::GroupProcessCountRole, group.value(QStringLiteral("processCount")));
    set(ServiceListModel::GroupPortCountRole, group.value(QStringLiteral("portCount")));
    set(ServiceListModel::ShowsSectionHeaderRole, place.showsHeader);
    set(ServiceListModel::FirstInGroupRole, place.first);
    set(ServiceListModel::ChipPaletteIndexRole, inProject(place) ? place.group->paletteIndex : -1);
    set(ServiceListModel::ShowsPathInProjectRole, inProject(place));
}

// Every role but the age and place roles, built from the record without its age, so that none of them can
// depend on it.
QVector<QVariant> agelessRowValues(const ServiceProcess& service, const CatalogFacts::Facts& facts, bool inProject,
                                   const std::string& home) {
    QVector<QVariant> values(roleCount);
    const auto set = [&](int role, QVariant value) { values[role - firstRole] = std::move(value); };
    const TerminationSafety safety = facts.safety;
    const auto primary = ServiceValues::primarySocket(service);
    const auto probe = ServiceValues::probe(service);

    set(ServiceListModel::PidRole, service.pid);
    set(ServiceListModel::LabelRole, ServiceTexts::displayName(service));
    set(ServiceListModel::ProcessNameRole, ServiceTexts::outside(service.processName));
    set(ServiceListModel::CommandLineRole, ServiceTexts::outside(service.commandLine));
    set(ServiceListModel::UserRole, ServiceTexts::outside(service.user));
    set(ServiceListModel::ContextLineRole, ServiceTexts::contextLine(service, inProject, home).value_or(QString()));
    set(ServiceListModel::WorkingDirectoryRole,
        service.workingDirectory ? ServiceTexts::outside(*service.workingDirectory) : QString());
    set(ServiceListModel::HasWorkingDirectoryRole, service.workingDirectory.has_value());

    QVariantList ports;
    for (const ListeningSocket& socket : service.sockets) ports << QVariant::fromValue<qint64>(socket.port);
    set(ServiceListModel::PortsRole, ports);

    const ListeningSocket* chip = nullptr;
    if (primary) {
        for (const ListeningSocket& socket : service.sockets)
            if (socket.port == primary->port) chip = &socket;
    }
    if (!chip && !service.sockets.empty()) chip = &service.sockets.front();
    set(ServiceListModel::HasChipRole, chip != nullptr);
    set(ServiceListModel::ChipPortRole, QVariant::fromValue<qint64>(chip ? chip->port : 0));
    set(ServiceListModel::ChipCanOpenRole, chip && ServiceValues::canOpenInBrowser(*chip));
    set(ServiceListModel::ChipTooltipRole, chip ? ServiceTexts::portTooltip(*chip) : QString());

    QVariantList extras;
    std::int64_t extraCount = 0;
    for (const ListeningSocket& socket : service.sockets) {
        if (chip && socket.port == chip->port) continue;
        if (++extraCount > 2) continue;
        extras << QVariantMap{{QStringLiteral("port"), QVariant::fromValue<qint64>(socket.port)},
                              {QStringLiteral("canOpen"), ServiceValues::canOpenInBrowser(socket)},
                              {QStringLiteral("tooltip"), ServiceTexts::portTooltip(socket)}};
    }
    const std::int64_t more = std::max<std::int64_t>(0, extraCount - 2);
    set(ServiceListModel::ExtraPortsRole, extras);
    set(ServiceListModel::ExtraMoreCountRole, QVariant::fromValue<qint64>(more));
    set(ServiceListModel::ExtraMoreTextRole, more > 0 ? ServiceTexts::translated("+%1 more").arg(more) : QString());

    set(ServiceListModel::SafetyRole, ServiceTexts::levelName(safety));
    set(ServiceListModel::SafetyTagRole, ServiceTexts::tagText(safety));
    set(ServiceListModel::SafetyExplanationRole, ServiceTexts::explanation(safety));

    set(ServiceListModel::HasProvenanceRole, service.provenance.has_value());
    set(ServiceListModel::ProvenanceTagRole,
        service.provenance ? ServiceTexts::provenanceTag(*service.provenance) : QString());
    set(ServiceListModel::ProvenanceEndedRole, service.provenance && service.provenance->sessionEnded);
    set(ServiceListModel::ProvenanceDescriptionRole,
        service.provenance ? ServiceTexts::provenanceDescription(*service.provenance) : QString());

    set(ServiceListModel::ExposedRole, ServiceValues::isExposedToNetwork(service));

    set(ServiceListModel::HasPrimarySocketRole, primary.has_value());
    set(ServiceListModel::PrimaryPortRole, QVariant::fromValue<qint64>(primary ? primary->port : 0));
    set(ServiceListModel::OpenTooltipRole, primary
                                               ? ServiceTexts::translated("Open http://localhost:%1").arg(primary->port)
                                               : ServiceTexts::translated("No port on this process speaks HTTP"));
    const bool risky = safety == TerminationSafety::risky;
    set(ServiceListModel::KillQuietRole, risky);
    set(ServiceListModel::KillTooltipRole, risky ? ServiceTexts::explanation(TerminationSafety::risky)
                                                 : ServiceTexts::translated("Close the process and free its ports"));

    set(ServiceListModel::HasProbeRole, probe.has_value());
    set(ServiceListModel::ProbeStatusRole, QVariant::fromValue<qint64>(probe ? probe->statusCode : 0));
    set(ServiceListModel::ProbeTitleRole, probe && probe->title ? ServiceTexts::outside(*probe->title) : QString());
    set(ServiceListModel::ProbeServerRole, probe && probe->server ? ServiceTexts::outside(*probe->server) : QString());

    set(ServiceListModel::LabelTooltipRole, ServiceTexts::labelTooltip(service));
    set(ServiceListModel::ProcessHiddenRole, false);
    return values;
}

// The row of a hidden listener but for its place: its port is probed and opened like any other, but nothing of
// a process is known, so the process roles stay empty and it is never rated or closed.
QVector<QVariant> hiddenRowValues(const HiddenListener& listener, bool inProject) {
    ServiceProcess shown;
    shown.sockets.push_back(ListeningSocket{listener.port, listener.addresses, listener.probe});
    const CatalogFacts::Facts facts{PortCatalog::safety(shown), PortCatalog::isDevelopment(shown)};
    QVector<QVariant> values = agelessRowValues(shown, facts, inProject, std::string());
    setAgeValues(values, shown, facts.development);
    const auto set = [&](int role, QVariant value) { values[role - firstRole] = std::move(value); };
    set(ServiceListModel::PidRole, QVariant());
    set(ServiceListModel::LabelRole, ServiceTexts::translated("process hidden"));
    set(ServiceListModel::UserRole, ServiceTexts::hiddenOwner(listener));
    set(ServiceListModel::ProcessLineRole, ServiceTexts::hiddenProcessLine(listener));
    set(ServiceListModel::KillQuietRole, true);
    // The row has no Close; its label says why.
    set(ServiceListModel::KillTooltipRole, ServiceTexts::hiddenCloseTooltip(listener));
    set(ServiceListModel::LabelTooltipRole, ServiceTexts::hiddenCloseTooltip(listener));
    set(ServiceListModel::ProcessHiddenRole, true);
    return values;
}

}  // namespace

ServiceListModel::ServiceListModel(QObject* parent) : QAbstractListModel(parent) {}

int ServiceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(keys_.size());
}

QVariant ServiceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= values_.size()) return {};
    if (role == Qt::DisplayRole) role = LabelRole;
    if (role < firstRole || role > lastRole) return {};
    return values_[static_cast<std::size_t>(index.row())][role - firstRole];
}

QHash<int, QByteArray> ServiceListModel::roleNames() const {
    return {
        {PidRole, "pid"},
        {LabelRole, "label"},
        {ProcessNameRole, "processName"},
        {CommandLineRole, "commandLine"},
        {UserRole, "user"},
        {ProcessLineRole, "processLine"},
        {ContextLineRole, "contextLine"},
        {UptimeTextRole, "uptimeText"},
        {WorkingDirectoryRole, "workingDirectory"},
        {HasWorkingDirectoryRole, "hasWorkingDirectory"},
        {PortsRole, "ports"},
        {HasChipRole, "hasChip"},
        {ChipPortRole, "chipPort"},
        {ChipCanOpenRole, "chipCanOpen"},
        {ChipTooltipRole, "chipTooltip"},
        {ExtraPortsRole, "extraPorts"},
        {ExtraMoreCountRole, "extraMoreCount"},
        {ExtraMoreTextRole, "extraMoreText"},
        {SafetyRole, "safety"},
        {SafetyTagRole, "safetyTag"},
        {SafetyExplanationRole, "safetyExplanation"},
        {HasProvenanceRole, "hasProvenance"},
        {ProvenanceTagRole, "provenanceTag"},
        {ProvenanceEndedRole, "provenanceEnded"},
        {ProvenanceDescriptionRole, "provenanceDescription"},
        {ShowsForgottenRole, "showsForgotten"},
        {ForgottenTooltipRole, "forgottenTooltip"},
        {ExposedRole, "exposed"},
        {HasPrimarySocketRole, "hasPrimarySocket"},
        {PrimaryPortRole, "primaryPort"},
        {OpenTooltipRole, "openTooltip"},
        {KillQuietRole, "killQuiet"},
        {KillTooltipRole, "killTooltip"},
        {HasProbeRole, "hasProbe"},
        {ProbeStatusRole, "probeStatus"},
        {ProbeTitleRole, "probeTitle"},
        {ProbeServerRole, "probeServer"},
        {GroupKeyRole, "groupKey"},
        {GroupHasRootRole, "groupHasRoot"},
        {GroupTitleRole, "groupTitle"},
        {GroupPathRole, "groupPath"},
        {GroupPaletteIndexRole, "groupPaletteIndex"},
        {GroupProcessCountRole, "groupProcessCount"},
        {GroupPortCountRole, "groupPortCount"},
        {ShowsSectionHeaderRole, "showsSectionHeader"},
        {FirstInGroupRole, "isFirstInGroup"},
        {ChipPaletteIndexRole, "chipPaletteIndex"},
        {ShowsPathInProjectRole, "showsPathInProject"},
        {LabelTooltipRole, "labelTooltip"},
        {ProcessHiddenRole, "processHidden"},
    };
}

void ServiceListModel::update(const std::vector<ServiceProcess>& visible, const std::vector<HiddenListener>& hidden,
                              bool groupByProject, const std::string& home) {
    CatalogFacts facts;
    facts.update(visible);
    update(std::vector<ServiceProcess>(visible), hidden, groupByProject, home, facts);
}

void ServiceListModel::update(std::vector<ServiceProcess> visible, const std::vector<HiddenListener>& hidden,
                              bool groupByProject, const std::string& home, const CatalogFacts& facts) {
    std::vector<ProjectGroup> groups;
    if (groupByProject) {
        groups = ProjectGroup::grouping(std::move(visible));
    } else if (!visible.empty()) {
        groups.push_back(ProjectGroup{std::nullopt, std::move(visible), 0});
    }
    // The hidden listeners belong to no project: they close the group of the processes without one.
    if (!hidden.empty() && (groups.empty() || groups.back().root)) groups.push_back(ProjectGroup{});
    const bool onlyLoose = groupByProject && groups.size() == 1 && !groups.front().root;

    // A row that shows the same process (or hidden listener) as before keeps its values and has only its
    // place and its age worked out again; only a row whose record changed is built anew.
    std::unordered_map<std::string, std::size_t> before;
    if (home == home_) {
        before.reserve(keys_.size());
        for (std::size_t row = 0; row < keys_.size(); ++row) before.emplace(keys_[row], row);
    }
    std::vector<ServiceProcess> services;
    std::vector<std::string> keys;
    std::vector<RowValues> values;
    std::vector<RowSource> sources;
    std::vector<bool> kept;
    std::vector<std::string> groupKeys;
    QHash<QString, QVariantMap> infos;
    const auto add = [&](std::string key, RowSource source, const GroupPlace& place, const QVariantMap& info,
                         const std::function<RowValues(const RowSource&)>& build) {
        const auto found = before.find(key);
        const bool identified = source.revision != 0 || source.hidden;
        const bool same = identified && found != before.end() && sources_[found->second] == source;
        RowValues row = same ? values_[found->second] : build(source);
        setPlaceValues(row, place, info);
        keys.push_back(std::move(key));
        values.push_back(std::move(row));
        sources.push_back(std::move(source));
        kept.push_back(same);
    };
    for (ProjectGroup& group : groups) {
        const QVariantMap info = groupValues(group, home);
        infos.insert(info.value(QStringLiteral("key")).toString(), info);
        groupKeys.push_back(group.identity());
        bool first = true;
        for (ServiceProcess& service : group.services) {
            const GroupPlace place{&group, groupByProject, groupByProject && !onlyLoose, first};
            first = false;
            const CatalogFacts::Facts known = facts.of(service);
            add(processKey(service.pid), RowSource{facts.revision(service), std::nullopt, inProject(place)}, place,
                info, [&](const RowSource& source) {
                    return agelessRowValues(withoutAge(service), known, source.inProject, home);
                });
            setAgeValues(values.back(), service, known.development);
            services.push_back(std::move(service));
        }
        if (group.root) continue;
        for (const HiddenListener& listener : hidden) {
            const GroupPlace place{&group, groupByProject, groupByProject && !onlyLoose, first};
            first = false;
            add(hiddenKey(listener), RowSource{0, listener, inProject(place)}, place, info,
                [](const RowSource& source) { return hiddenRowValues(*source.hidden, source.inProject); });
        }
    }

    const bool layoutInfoDiffers = onlyLoose != onlyLooseGroup_ || groupKeys != groupKeys_ || infos != groupInfo_;
    groupKeys_ = std::move(groupKeys);
    groupInfo_ = std::move(infos);
    onlyLooseGroup_ = onlyLoose;
    const int oldCount = rowCount();

    const std::unordered_set<std::string> newKeys(keys.begin(), keys.end());
    const std::unordered_set<std::string> oldKeys(keys_.begin(), keys_.end());
    if (newKeys.size() != keys.size() || oldKeys.size() != keys_.size()) {
        // A list that repeats a row's identity cannot be diffed row by row.
        beginResetModel();
        keys_ = std::move(keys);
        values_ = std::move(values);
        sources_ = std::move(sources);
        endResetModel();
    } else {
        // 1. Rows that are gone, removed in runs from the bottom up.
        for (int row = static_cast<int>(keys_.size()) - 1; row >= 0;) {
            if (newKeys.count(keys_[static_cast<std::size_t>(row)])) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && !newKeys.count(keys_[static_cast<std::size_t>(first - 1)])) --first;
            beginRemoveRows(QModelIndex(), first, row);
            keys_.erase(keys_.begin() + first, keys_.begin() + row + 1);
            values_.erase(values_.begin() + first, values_.begin() + row + 1);
            endRemoveRows();
            row = first - 1;
        }
        // 2. Rows that stay but changed place, moved into the new order.
        std::vector<std::string> staying;
        for (const std::string& key : keys)
            if (oldKeys.count(key)) staying.push_back(key);
        for (std::size_t i = 0; i < staying.size(); ++i) {
            if (keys_[i] == staying[i]) continue;
            const auto from = static_cast<std::size_t>(
                std::find(keys_.begin() + static_cast<std::ptrdiff_t>(i), keys_.end(), staying[i]) - keys_.begin());
            beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(),
                          static_cast<int>(i));
            const auto rotate = [&](auto& list) {
                std::rotate(list.begin() + static_cast<std::ptrdiff_t>(i),
                            list.begin() + static_cast<std::ptrdiff_t>(from),
                            list.begin() + static_cast<std::ptrdiff_t>(from) + 1);
            };
            rotate(keys_);
            rotate(values_);
            endMoveRows();
        }
        // 3. New rows inserted where they belong, in runs.
        for (std::size_t i = 0; i < keys.size();) {
            if (i < keys_.size() && keys_[i] == keys[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < keys.size() && !oldKeys.count(keys[end])) ++end;
            beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(end - 1));
            const auto at = static_cast<std::ptrdiff_t>(i);
            keys_.insert(keys_.begin() + at, keys.begin() + at, keys.begin() + static_cast<std::ptrdiff_t>(end));
            values_.insert(values_.begin() + at, values.begin() + at,
                           values.begin() + static_cast<std::ptrdiff_t>(end));
            endInsertRows();
            i = end;
        }
        // 4. Rows whose shown values changed, with exactly the roles that changed; a row that kept its values
        // can differ only in its place and age.
        for (std::size_t row = 0; row < keys.size(); ++row) {
            QList<int> roles;
            const auto compare = [&](int role) {
                if (valueOf(values_[row], role) != valueOf(values[row], role)) roles << role;
            };
            if (values_[row].constData() == values[row].constData()) {
                // Kept and nothing written since: still shared, so the same.
            } else if (kept[row]) {
                for (const int role : placeRoles) compare(role);
                if (!sources[row].hidden)
                    for (const int role : ageRoles) compare(role);
                std::sort(roles.begin(), roles.end());
            } else {
                for (int role = firstRole; role <= lastRole; ++role) compare(role);
            }
            if (roles.isEmpty()) continue;
            values_[row] = std::move(values[row]);
            const QModelIndex at = index(static_cast<int>(row));
            emit dataChanged(at, at, roles);
        }
        sources_ = std::move(sources);
    }
    home_ = home;
    services_ = std::move(services);
    if (rowCount() != oldCount) emit countChanged();
    if (layoutInfoDiffers) emit layoutInfoChanged();
}

int ServiceListModel::indexOfPid(int pid) const {
    const auto found = std::find(keys_.begin(), keys_.end(), processKey(pid));
    return found == keys_.end() ? -1 : static_cast<int>(found - keys_.begin());
}

QVariantMap ServiceListModel::groupInfo(const QString& key) const {
    return groupInfo_.value(key);
}

}  // namespace tovra
