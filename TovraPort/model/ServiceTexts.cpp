#include "ServiceTexts.h"

#include "tovra/Forwarders.h"

#include <algorithm>

#include <QCoreApplication>
#include <QStringList>

#include "tovra/CloseTexts.h"
#include "tovra/Forwarders.h"
#include "tovra/ServiceUnits.h"
#include "tovra/ServiceValues.h"
#include "tovra/UntrustedText.h"

namespace tovra::ServiceTexts {
namespace {

const QString separator = QStringLiteral("  \u00B7  ");
const QString emDash = QStringLiteral("\u2014");

QString text(const std::string& utf8) {
    return outside(utf8);
}

}  // namespace

QString outside(const std::string& utf8) {
    return QString::fromStdString(UntrustedText::isolated(utf8));
}

QString translated(const char* english) {
    return QCoreApplication::translate("TovraPort", english);
}
QString translated(const std::string& english) {
    return translated(english.c_str());
}

QString tagText(TerminationSafety safety) {
    return translated(std::string(CloseTexts::tagText(safety)));
}

QString explanation(TerminationSafety safety) {
    return translated(std::string(CloseTexts::explanation(safety)));
}

QString levelName(TerminationSafety safety) {
    return QString::fromUtf8(reportWord(safety).data(), reportWord(safety).size());
}

QString displayName(const ServiceProcess& service) {
    // Drawn on its own, so it needs no isolation, but a process name in it must not hide characters.
    return QString::fromStdString(UntrustedText::visible(translated(PortCatalog::label(service)).toStdString()));
}

QString details(const ServiceProcess& service) {
    QStringList ports;
    for (const ListeningSocket& socket : service.sockets) ports << QString::number(socket.port);
    const TerminationSafety safety = PortCatalog::safety(service);
    const QStringList lines{
        displayName(service),
        translated("Ports:") + u' ' + ports.join(QStringLiteral(", ")),
        QStringLiteral("PID: ") + QString::number(service.pid),
        translated("Command:") + u' ' + text(service.commandLine),
        translated("Folder:") + u' ' + (service.workingDirectory ? text(*service.workingDirectory) : emDash),
        translated("Project:") + u' ' + (service.projectRoot ? text(*service.projectRoot) : emDash),
        translated("Closing:") + u' ' + tagText(safety) + QStringLiteral(" \u2014 ") + explanation(safety),
    };
    return lines.join(u'\n');
}

QString processLine(const ServiceProcess& service) {
    QStringList items{service.commandLine.empty() ? text(service.processName) : text(service.commandLine),
                      translated("PID %1").arg(service.pid)};
    if (const auto uptime = ServiceValues::uptimeText(service)) items << translated("up %1").arg(text(*uptime));
    return items.join(separator);
}

QString hiddenOwner(const HiddenListener& listener) {
    return listener.user.empty() ? translated("uid %1").arg(listener.userID) : text(listener.user);
}

QString hiddenProcessLine(const HiddenListener& listener) {
    QStringList items{hiddenOwner(listener)};
    QStringList addresses;
    for (const std::string& address : listener.addresses) addresses << text(address);
    if (!addresses.isEmpty()) items << addresses.join(QStringLiteral(", "));
    return items.join(separator);
}

QString hiddenCloseTooltip(const HiddenListener& listener) {
    return translated("Another user's process: only %1 or root can close it").arg(hiddenOwner(listener));
}

std::optional<QString> contextLine(const ServiceProcess& service, bool showsPathInProject, const std::string& home) {
    QStringList items;
    const auto location = showsPathInProject ? ServiceValues::pathInProject(service)
                                             : ServiceValues::shortWorkingDirectory(service, home);
    if (location) items << text(*location);
    if (const auto unit = ownUnit(service)) items << text(unit->name);
    if (const auto probe = ServiceValues::probe(service)) {
        if (probe->title) items << QStringLiteral("\u201C") + text(*probe->title) + QStringLiteral("\u201D");
        items << translated("HTTP %1").arg(probe->statusCode);
        if (probe->server) items << text(*probe->server);
    }
    if (items.isEmpty()) return std::nullopt;
    return items.join(separator);
}

QString provenanceDescription(const Provenance& provenance) {
    QString description = provenance.project ? translated("Launched by %1 in %2.")
                                                   .arg(text(provenance.agent),
                                                        outside(lastPathComponent(*provenance.project).toStdString()))
                                             : translated("Launched by %1.").arg(text(provenance.agent));
    if (provenance.sessionEnded)
        description += u' ' + translated("Its session has ended, so nothing is watching this process.");
    return description;
}

QString provenanceTag(const Provenance& provenance) {
    return provenance.sessionEnded ? translated("%1, session ended").arg(text(provenance.agent))
                                   : text(provenance.agent);
}

QString portTooltip(const ListeningSocket& socket) {
    return ServiceValues::canOpenInBrowser(socket) ? translated("Open http://localhost:%1").arg(socket.port)
                                                   : translated("Port %1 does not speak HTTP").arg(socket.port);
}

QString killTitle(const std::optional<ServiceProcess>& service) {
    if (!service) return translated("Close process");
    QStringList ports;
    for (const ListeningSocket& socket : service->sockets) ports << QString::number(socket.port);
    const QString list = ports.join(QStringLiteral(", "));
    return service->sockets.size() == 1 ? translated("Close the process on port %1?").arg(list)
                                        : translated("Close the process on ports %1?").arg(list);
}

QString labelTooltip(const ServiceProcess& service) {
    if (service.container || !service.containerUnknownReason) return {};
    return translated("%1, so no more is known than where this container proxy forwards to.")
        .arg(text(*service.containerUnknownReason));
}

bool hasKnownSupervisorLeader(const ServiceProcess& service) {
    return CloseTexts::hasKnownSupervisorLeader(service);
}

QString killMessage(const ServiceProcess& service, const std::string& home) {
    const QString before = killMessageBeforeTree(service, home);
    return hasKnownSupervisorLeader(service) ? before + QStringLiteral("\n\n") + tree(*service.supervisor) : before;
}

QString killMessageBeforeTree(const ServiceProcess& service, const std::string& home) {
    QStringList summary{text(PortCatalog::label(service)), translated("PID %1").arg(service.pid)};
    if (const auto folder = ServiceValues::shortWorkingDirectory(service, home)) summary << text(*folder);
    if (const auto uptime = ServiceValues::uptimeText(service)) summary << translated("up %1").arg(text(*uptime));

    QStringList paragraphs{summary.join(separator), explanation(PortCatalog::safety(service))};
    if (service.provenance) paragraphs << provenanceDescription(*service.provenance);
    if (!service.container && Forwarders::isEngineProxy(service.processName)) {
        paragraphs << translated(
            "Without access to its container engine this container cannot be stopped from "
            "here, and ending its proxy would leave the container running with its port "
            "broken: nothing will be sent.");
    }
    if (service.container) {
        // Closing goes to the engine, not to the proxy process, which would only leave the port broken.
        const Container& container = *service.container;
        paragraphs << translated("Stops container %1 (image %2).").arg(text(container.name), text(container.image));
        if (!container.restartPolicy.empty()) {
            paragraphs << translated(
                              "Started by the container engine with restart policy \u201C%1\u201D, which may "
                              "start it again.")
                              .arg(text(container.restartPolicy));
        }
    }
    if (const auto unit = ownUnit(service)) paragraphs << unitDescription(*unit);
    if (hasKnownSupervisorLeader(service)) {
        const QString leader = text(CloseTexts::abbreviated(service.supervisor->leader.commandLine));
        paragraphs << translated("Started by %1, which may start it again if only this process closes.").arg(leader);
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString unitDescription(const ServiceUnit& unit) {
    const QString name = text(unit.name);
    if (!ServiceUnits::isService(unit)) return translated("Runs in %1.").arg(name);
    if (!unit.restarts) return translated("Started by %1, which may restart it if only this process closes.").arg(name);
    return *unit.restarts ? translated("Started by %1, which restarts it if only this process closes.").arg(name)
                          : translated("Started by %1, which does not restart it.").arg(name);
}

bool offersUnitStop(const ServiceProcess& service) {
    const auto unit = ownUnit(service);
    return unit && ServiceUnits::isService(*unit);
}

std::optional<ServiceUnit> ownUnit(const ServiceProcess& service) {
    // An engine's port proxy runs in the engine's unit: stopping that would stop every container.
    if (service.container || Forwarders::isEngineProxy(service.processName)) return std::nullopt;
    return service.unit;
}

QString tree(const SupervisedGroup& group) {
    return treeLines(group).join(u'\n');
}

QStringList treeLines(const SupervisedGroup& group) {
    constexpr std::size_t shown = 8;
    QStringList lines;
    for (std::size_t i = 0; i < std::min(shown, group.members.size()); ++i) {
        const SupervisedGroup::Member& member = group.members[i];
        QString line(static_cast<qsizetype>(4 * std::max<std::int64_t>(0, member.depth - 1)), u' ');
        if (member.depth != 0) line += QStringLiteral("\u2514 ");
        line += text(CloseTexts::abbreviated(member.process.commandLine));
        line += QStringLiteral("  \u00B7  PID ") + QString::number(member.process.pid);
        lines << line;
    }
    if (group.members.size() > shown)
        lines << translated("+%1 more").arg(static_cast<qint64>(group.members.size() - shown));
    return lines;
}

QString abbreviated(const QString& value) {
    return QString::fromStdString(CloseTexts::abbreviated(value.toStdString()));
}

QString projectCount(qint64 count) {
    return translated("%1 projects").arg(count);
}
QString processCount(qint64 count) {
    return translated("%1 processes").arg(count);
}
QString portCount(qint64 count) {
    return translated("%1 ports").arg(count);
}
QString forgottenCount(qint64 count) {
    return translated("%1 forgotten").arg(count);
}
QString hiddenCount(qint64 count) {
    return translated("%1 hidden by the filter").arg(count);
}

QString liveLabel(bool autoRefresh) {
    return autoRefresh ? translated("Live") + QStringLiteral(" \u00B7") : translated("Updated");
}

QString homeAbbreviated(const std::string& path, const std::string& home) {
    return QString::fromStdString(ServiceValues::homeAbbreviated(path, home));
}

QString lastPathComponent(const std::string& path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? QString() : QStringLiteral("/");
    const std::size_t slash = path.rfind('/', end);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return QString::fromStdString(path.substr(begin, end + 1 - begin));
}

QString folderName(const std::string& path) {
    return path == "/" ? QStringLiteral("/") : lastPathComponent(path);
}

}  // namespace tovra::ServiceTexts
