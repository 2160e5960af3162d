// TovraPort: the window that shows, live, every process listening on a TCP port.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include "AppearanceSettings.h"
#include "ScannerModel.h"
#include "TooltipCenter.h"
#include "TovraAssets.h"
#include "TovraFonts.h"
#include "TovraWindow.h"

Q_IMPORT_QML_PLUGIN(TovraPortPlugin)

int main(int argc, char* argv[]) {
    // Every control is drawn from the design tokens; the Basic style is the one meant to be restyled.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("TovraPort"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("tovra.local"));
    QGuiApplication::setDesktopFileName(QStringLiteral("local.tovra.port"));

    const QString assets = tovra::TovraAssets::folder();
    tovra::TovraFonts::registerAndReport(assets);

    tovra::ScannerModel model(tovra::ScannerModel::defaultEnvironment());
    tovra::AppearanceSettings appearance;
    tovra::TooltipCenter tooltips;
    // A focus link given on the command line (the desktop file's %u).
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument.startsWith(QStringLiteral("tovra-port:"))) model.openLink(QUrl(argument));
    }

    tovra::TovraWindow::registerModelTypes();
    QQmlApplicationEngine engine;
    tovra::TovraWindow::prepare(engine, assets);
    engine.setInitialProperties({
        {QStringLiteral("model"), QVariant::fromValue(&model)},
        {QStringLiteral("appearance"), QVariant::fromValue(&appearance)},
        {QStringLiteral("tooltips"), QVariant::fromValue(&tooltips)},
    });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(tovra::TovraWindow::mainUrl());
    return QGuiApplication::exec();
}
