#include "ServiceManager.h"

#include <map>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileInfo>

#include "SessionBus.h"
#include "tovra/ServiceUnits.h"

namespace tovra::ServiceManager {
namespace {

const QString managerService = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

// A manager that answers at all answers within milliseconds; one that does not must not hold the scan.
constexpr int questionMilliseconds = 1000;
// Stopping may wait for the user to authorize it.
constexpr int stopMilliseconds = 5 * 60 * 1000;

bool systemBusAvailable() {
    return !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") ||
           QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket"));
}

// The bus of the unit's manager, or nothing when that bus is not there (asking would make libdbus try to
// start a session bus).
std::optional<QDBusConnection> busOf(const ServiceUnit& unit) {
    if (unit.manager == ServiceUnit::Manager::user) {
        if (!SessionBus::isAvailable()) return std::nullopt;
        return QDBusConnection::sessionBus();
    }
    if (!systemBusAvailable()) return std::nullopt;
    return QDBusConnection::systemBus();
}

QDBusMessage managerCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(managerService, managerPath, managerInterface, method);
    message.setArguments(arguments);
    return message;
}

std::optional<QDBusObjectPath> unitPath(QDBusConnection& bus, const QString& name) {
    // GetUnit knows only loaded units; LoadUnit also reads one that is not, which a stopped unit may be.
    for (const auto* method : {"GetUnit", "LoadUnit"}) {
        const QDBusMessage reply =
            bus.call(managerCall(QString::fromLatin1(method), {name}), QDBus::Block, questionMilliseconds);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            const auto path = reply.arguments().front().value<QDBusObjectPath>();
            if (!path.path().isEmpty()) return path;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> restartSetting(const ServiceUnit& unit) {
    if (!ServiceUnits::isService(unit)) return std::nullopt;
    auto bus = busOf(unit);
    if (!bus || !bus->isConnected()) return std::nullopt;
    const auto path = unitPath(*bus, QString::fromStdString(unit.name));
    if (!path) return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(
        managerService, path->path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("Restart")});
    const QDBusMessage reply = bus->call(get, QDBus::Block, questionMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void applyRestarts(std::vector<ServiceProcess>& services) {
    std::map<std::pair<ServiceUnit::Manager, std::string>, std::optional<bool>> answers;
    for (auto& service : services) {
        if (!service.unit || !ServiceUnits::isService(*service.unit)) continue;
        const auto key = std::pair(service.unit->manager, service.unit->name);
        auto answer = answers.find(key);
        if (answer == answers.end()) {
            const auto setting = restartSetting(*service.unit);
            answer =
                answers.emplace(key, setting ? std::optional(ServiceUnits::restartsFor(*setting)) : std::nullopt).first;
        }
        service.unit->restarts = answer->second;
    }
}

void stop(const ServiceUnit& unit, QObject* context, StopDone done) {
    auto bus = busOf(unit);
    if (!ServiceUnits::isService(unit) || !ServiceUnits::isValidName(unit.name) || !bus || !bus->isConnected()) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(ProcessControl::Outcome::refused); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage message =
        managerCall(QStringLiteral("StopUnit"), {QString::fromStdString(unit.name), QStringLiteral("replace")});
    // The manager asks polkit, which may ask the user; without this flag a system unit is refused outright.
    message.setInteractiveAuthorizationAllowed(true);
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(message, stopMilliseconds), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         finished->deleteLater();
                         done(reply.isError() ? ProcessControl::Outcome::refused : ProcessControl::Outcome::delivered);
                     });
}

}  // namespace tovra::ServiceManager
