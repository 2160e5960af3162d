// Draws the window's symbols ("arrow.clockwise", "xmark.circle", ...) from the SVG icons in the asset
// folder, in any colour: QML asks for image://tovra-icon/<symbol>/<aarrggbb>. Rendering the SVG with its
// stroke set to the colour works under every scene-graph renderer, unlike a colourising shader.
#pragma once

#include <QQuickImageProvider>
#include <QString>

namespace tovra {

class TovraIconProvider : public QQuickImageProvider {
  public:
    static constexpr const char* providerId = "tovra-icon";

    explicit TovraIconProvider(QString iconFolder);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The SVG text of a symbol with its colour applied; empty when the symbol is unknown or unreadable.
    QByteArray coloredSvg(const QString& symbol, const QColor& color) const;

  private:
    QString m_iconFolder;
};

}  // namespace tovra
