#include "TovraWindow.h"

#include <QtQml/qqml.h>
#include <QQmlEngine>

#include <memory>

#include "AppearanceSettings.h"
#include "ScannerModel.h"
#include "ServiceListModel.h"
#include "TooltipCenter.h"
#include "TovraIcons.h"
#include "TovraShadows.h"

namespace tovra::TovraWindow {

QUrl mainUrl() {
    return QUrl(QStringLiteral("qrc:/qt/qml/TovraPort/Main.qml"));
}

void registerModelTypes() {
    const char* uri = "TovraPort";
    const QString handedIn = QStringLiteral("The window is handed its instance.");
    qmlRegisterUncreatableType<ScannerModel>(uri, 1, 0, "ScannerModel", handedIn);
    qmlRegisterUncreatableType<ServiceListModel>(uri, 1, 0, "ServiceListModel",
                                                 QStringLiteral("The scanner model owns its rows."));
    qmlRegisterUncreatableType<AppearanceSettings>(uri, 1, 0, "AppearanceSettings", handedIn);
    qmlRegisterUncreatableType<TooltipCenter>(uri, 1, 0, "TooltipCenter", handedIn);
}

void prepare(QQmlEngine& engine, const QString& assetFolder) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine owns and deletes its image providers.
    auto provider = std::make_unique<TovraIconProvider>(assetFolder + QStringLiteral("/icons"));
    engine.addImageProvider(QString::fromLatin1(TovraIconProvider::providerId), provider.release());
    engine.addImageProvider(QString::fromLatin1(TovraShadowProvider::providerId),
                            std::make_unique<TovraShadowProvider>().release());
}

}  // namespace tovra::TovraWindow
