// Qt Quick tests of the window's bindings and behaviour, over scripted scans (tests/qml/tst_*.qml).
#include <QtQml/qqmlextensionplugin.h>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include "TestWorld.h"
#include "TovraFonts.h"
#include "TovraWindow.h"

Q_IMPORT_QML_PLUGIN(TovraPortPlugin)

class Setup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        tovra::TovraFonts::registerAndReport(QStringLiteral(TOVRA_BUILD_ASSET_DIR));
        tovra::registerTestTypes();
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        tovra::TovraWindow::prepare(*engine, QStringLiteral(TOVRA_BUILD_ASSET_DIR));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tovra_ui_qml, Setup)

#include "QmlTests.moc"
