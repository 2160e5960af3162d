#include "TovraIcons.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>

namespace tovra {

namespace {
// Symbols are dotted lower-case words; anything else never reaches the file system.
bool isSymbolName(const QString& symbol) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)*$"));
    return symbol.size() <= 64 && pattern.match(symbol).hasMatch();
}
}  // namespace

TovraIconProvider::TovraIconProvider(QString iconFolder)
    : QQuickImageProvider(QQuickImageProvider::Image), m_iconFolder(std::move(iconFolder)) {}

QByteArray TovraIconProvider::coloredSvg(const QString& symbol, const QColor& color) const {
    if (!isSymbolName(symbol)) return {};
    QFile file(m_iconFolder + QLatin1Char('/') + symbol + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return svg;
}

QImage TovraIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    QColor color(Qt::black);
    if (slash >= 0) {
        const QColor parsed(QLatin1Char('#') + id.mid(slash + 1));
        if (parsed.isValid()) color = parsed;
    }
    const QSize pixels(requestedSize.width() > 0 ? requestedSize.width() : 24,
                       requestedSize.height() > 0 ? requestedSize.height() : 24);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size) *size = pixels;

    // The symbols are drawn on a 24-unit grid with 2-unit strokes: at a tag's 11 pixels a stroke would be
    // thinner than a pixel and never reach its colour anywhere. Strokes keep a pixel and a quarter.
    QByteArray svg = coloredSvg(symbol, color);
    const int smallest = std::min(pixels.width(), pixels.height());
    const double strokeUnits = smallest > 0 ? 1.25 * 24.0 / smallest : 0;
    if (strokeUnits > 2)
        svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeUnits, 'f', 3) + "\"");
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return image;
}

}  // namespace tovra
