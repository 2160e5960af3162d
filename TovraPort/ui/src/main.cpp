// TovraPort: the window that shows, live, every process listening on a TCP port.
//
// One window per user. A launch first offers its link (the desktop file's %u: a tovra-port:// link opened
// in a browser, by xdg-open, by another tool) to a window that is already running and exits when one took
// it; otherwise it becomes that window and listens for later launches.
#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

#include "AppearanceSettings.h"
#include "DescriptorLimit.h"
#include "RenderBackend.h"
#include "ScannerModel.h"
#include "SingleInstance.h"
#include "TooltipCenter.h"
#include "TovraAssets.h"
#include "TovraFonts.h"
#include "TovraWindow.h"
#include "VisibleStateDump.h"

Q_IMPORT_QML_PLUGIN(TovraPortPlugin)

namespace {

// Brings the window forward for a later launch, whatever its link says.
void present(QQuickWindow* window) {
    if (!window) return;
    if (window->windowStates() & Qt::WindowMinimized) window->showNormal();
    window->show();
    window->raise();
    window->requestActivate();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Every control is drawn from the design tokens; the Basic style is the one meant to be restyled.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Before anything opens a descriptor: scans, probes and the link socket all draw on them.
    tovra::DescriptorLimit::raiseToHardLimit();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("TovraPort"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("tovra.local"));
    QGuiApplication::setDesktopFileName(QStringLiteral("local.tovra.port"));

    // The link this launch was opened with, if any. It is outside input: only TovraPortLink decides what
    // it means, in whichever instance ends up with it.
    const QStringList arguments = QGuiApplication::arguments();
    const QString link = arguments.size() > 1 ? arguments.at(1) : QString();

    SingleInstance instance;
    // failed: no socket could be had; this launch runs on as a window of its own.
    if (instance.start(link) == SingleInstance::Role::handedOver) return 0;

    tovra::RenderBackend::chooseForThisMachine();
    const QString assets = tovra::TovraAssets::folder();
    tovra::TovraFonts::registerAndReport(assets);

    tovra::ScannerModel model(tovra::ScannerModel::defaultEnvironment());
    tovra::AppearanceSettings appearance;
    tovra::TooltipCenter tooltips;
    if (!link.isEmpty()) model.openLink(link);

    tovra::TovraWindow::registerModelTypes();
    QQmlApplicationEngine engine;
    tovra::TovraWindow::prepare(engine, assets);
    engine.setInitialProperties({
        {QStringLiteral("model"), QVariant::fromValue(&model)},
        {QStringLiteral("appearance"), QVariant::fromValue(&appearance)},
        {QStringLiteral("tooltips"), QVariant::fromValue(&tooltips)},
    });
    engine.load(tovra::TovraWindow::mainUrl());
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;

    // A later launch: the window comes forward, and a valid link focuses the list on what it names. An
    // invalid one changes nothing (openLink refuses it whole).
    QObject::connect(&instance, &SingleInstance::activationRequested, window, [window, &model](const QString& handed) {
        present(window);
        if (!handed.isEmpty()) model.openLink(handed);
    });

    const auto dump =
        tovra::VisibleStateDump::fromEnvironment(window, window->findChild<QQuickItem*>(QStringLiteral("contentView")));
    return QGuiApplication::exec();
}
