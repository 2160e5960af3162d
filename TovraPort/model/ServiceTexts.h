// The texts the window shows about a process, built in one place so the views only lay them out. Every
// label is looked up with QCoreApplication::translate("TovraPort", <English text>) and falls back to the
// English text.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "ViewFocus.h"
#include "tovra/PortCatalog.h"
#include "tovra/Records.h"

namespace tovra::ServiceTexts {

// Text that comes from other processes (names, arguments, folders, page titles, unit names), as the window
// draws it: hidden and direction-changing characters made visible, isolated from the words around it.
QString outside(const std::string& utf8);

QString translated(const char* english);
QString translated(const std::string& english);

// The tag and explanation of a termination rating ("take care", "May hold data …").
QString tagText(TerminationSafety safety);
QString explanation(TerminationSafety safety);
// "safe", "caution", "risky", "unknown": the level's name for the views.
QString levelName(TerminationSafety safety);

// The catalog label, else the process name, as a localisation key.
QString displayName(const ServiceProcess& service);

// The seven lines put on the clipboard by "Copy details".
QString details(const ServiceProcess& service);

// "<command or name>  ·  PID <pid>  ·  up <uptime>"
QString processLine(const ServiceProcess& service);
// "<location>  ·  “<title>”  ·  HTTP <status>  ·  <server>"; nothing when there is no item.
std::optional<QString> contextLine(const ServiceProcess& service, bool showsPathInProject, const std::string& home);

// "Launched by <agent> in <folder>." and the session sentence.
QString provenanceDescription(const Provenance& provenance);
QString provenanceTag(const Provenance& provenance);

// "Open http://localhost:<port>" or "Port <port> does not speak HTTP".
QString portTooltip(const ListeningSocket& socket);

// What the service manager's unit does with the process: "Started by <unit>, which restarts it if only this
// process closes.", "…, which does not restart it.", "…, which may restart it …" while the manager has not
// said; "Runs in <scope>." for a scope, which starts nothing again.
QString unitDescription(const ServiceUnit& unit);
// Whether the confirmation offers "Stop the unit": only a service is stopped as a whole.
bool offersUnitStop(const ServiceProcess& service);
// The unit the process itself runs in; nothing for an engine's port proxy, whose unit is the engine's.
std::optional<ServiceUnit> ownUnit(const ServiceProcess& service);
// A listener whose process the scan may not see: its owner, the login or else "uid <n>"; the process line
// "<owner>  ·  <addresses>"; and why it has no Close: "Another user's process: only <owner> or root can close
// it".
QString hiddenOwner(const HiddenListener& listener);
QString hiddenProcessLine(const HiddenListener& listener);
QString hiddenCloseTooltip(const HiddenListener& listener);
// The label's tooltip: for an engine's proxy whose container is not known, why not; otherwise empty.
QString labelTooltip(const ServiceProcess& service);

// The close confirmation.
QString killTitle(const std::optional<ServiceProcess>& service);
QString killMessage(const ServiceProcess& service, const std::string& home);
// The message without its last paragraph, the member tree, which the dialog draws one line per member.
QString killMessageBeforeTree(const ServiceProcess& service, const std::string& home);
QString tree(const SupervisedGroup& group);
QStringList treeLines(const SupervisedGroup& group);
// Fewer than 57 user-perceived characters: unchanged; longer: first 27, "…", last 27.
QString abbreviated(const QString& text);
bool hasKnownSupervisorLeader(const ServiceProcess& service);

// The counts of the status bar and the project headers: "<n> projects", "<n> processes", "<n> ports",
// "<n> forgotten", "<n> hidden by the filter".
QString projectCount(qint64 count);
QString processCount(qint64 count);
QString portCount(qint64 count);
QString forgottenCount(qint64 count);
QString hiddenCount(qint64 count);
// "Live ·" while the list rescans by itself, else "Updated"; the time of the last scan follows it.
QString liveLabel(bool autoRefresh);

// ServiceValues::homeAbbreviated as a text for the views.
QString homeAbbreviated(const std::string& path, const std::string& home);
// "/" for the root folder, else the last path component.
QString folderName(const std::string& path);
QString lastPathComponent(const std::string& path);

}  // namespace tovra::ServiceTexts
