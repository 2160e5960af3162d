// What every engine that shows the window needs, the application's and the tests' alike: the model's
// types registered under the TovraPort module, the module's import path and the icon provider.
#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

namespace tovra::TovraWindow {

// The main window's file in the module's resources.
QUrl mainUrl();

// Registers ScannerModel, ServiceListModel, AppearanceSettings and TooltipCenter (uncreatable: the
// window is handed its instances). Once per process, before the first engine imports the module: the
// module is closed to new types from then on.
void registerModelTypes();

// Import path and icon provider for one engine, over the asset folder's icons.
void prepare(QQmlEngine& engine, const QString& assetFolder);

}  // namespace tovra::TovraWindow
