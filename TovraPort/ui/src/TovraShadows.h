// Shadows as images every scene-graph renderer draws, the software one included (it draws no shader
// effects): QML asks for image://tovra-shadow/<radius>/<corner radius>/<aarrggbb> and stretches the image
// as a nine-patch around its shape. Each image is made once and kept by Qt's pixmap cache, so a shadow
// costs nothing while it stays on screen.
#pragma once

#include <QImage>
#include <QQuickImageProvider>

namespace tovra {

// One layer's image: a rounded rectangle of corner `cornerRadius` blurred by `radius` (a layer under one
// point reads as a thin ring), with `extent(radius)` of soft edge on each side and one stretchable pixel in
// the middle.
QImage shadowImage(qreal radius, qreal cornerRadius, const QColor& color);

// How far past its shape a layer of this radius reaches.
int shadowExtent(qreal radius);

class TovraShadowProvider : public QQuickImageProvider {
  public:
    static constexpr const char* providerId = "tovra-shadow";

    TovraShadowProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tovra
