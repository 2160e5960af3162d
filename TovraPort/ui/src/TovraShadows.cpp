#include "TovraShadows.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovra {

namespace {

// Past this a shadow would be a design change, not a token; bounds what an id can ask for.
constexpr qreal largestRadius = 64;
constexpr qreal largestCorner = 64;

// A blur of one axis of an alpha plane with a Gaussian of `sigma`, cut at `reach` pixels.
void blurAxis(std::vector<float>& plane, int width, int height, bool horizontal, double sigma, int reach) {
    std::vector<float> weights(static_cast<std::size_t>(reach) + 1);
    float total = 0;
    for (int i = 0; i <= reach; ++i) {
        weights[static_cast<std::size_t>(i)] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        total += i == 0 ? weights[0] : 2 * weights[static_cast<std::size_t>(i)];
    }
    for (auto& w : weights) w /= total;
    const std::vector<float> source = plane;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    for (int line = 0; line < lines; ++line) {
        for (int at = 0; at < length; ++at) {
            float sum = 0;
            for (int offset = -reach; offset <= reach; ++offset) {
                const int from = at + offset;
                if (from < 0 || from >= length) continue;
                const int index = horizontal ? line * width + from : from * width + line;
                sum += source[static_cast<std::size_t>(index)] * weights[static_cast<std::size_t>(std::abs(offset))];
            }
            plane[static_cast<std::size_t>(horizontal ? line * width + at : at * width + line)] = sum;
        }
    }
}

}  // namespace

int shadowExtent(qreal radius) {
    // A soft layer fades out about twice its radius past the edge; a ring takes one pixel.
    return radius < 1 ? 1 : static_cast<int>(std::ceil(2 * radius));
}

QImage shadowImage(qreal radius, qreal cornerRadius, const QColor& color) {
    radius = std::clamp(radius, 0.0, largestRadius);
    cornerRadius = std::clamp(cornerRadius, 0.0, largestCorner);
    const int extent = shadowExtent(radius);
    const int corner = static_cast<int>(std::ceil(cornerRadius));
    const int side = 2 * (extent + corner) + 1;

    QImage mask(side, side, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // A ring is the shape grown by one pixel, unblurred; a soft layer is the shape itself, blurred.
        const bool ring = radius < 1;
        const qreal grow = ring ? 1 : 0;
        const QRectF shape(extent - grow, extent - grow, side - 2 * extent + 2 * grow, side - 2 * extent + 2 * grow);
        painter.drawRoundedRect(shape, cornerRadius + grow, cornerRadius + grow);
    }
    std::vector<float> plane(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < side; ++x) plane[static_cast<std::size_t>(y * side + x)] = line[x] / 255.0f;
    }
    if (radius >= 1) {
        const double sigma = radius * 2 / 3;
        blurAxis(plane, side, side, true, sigma, extent);
        blurAxis(plane, side, side, false, sigma, extent);
    }

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    const float red = static_cast<float>(color.redF()), green = static_cast<float>(color.greenF()),
                blue = static_cast<float>(color.blueF()), alpha = static_cast<float>(color.alphaF());
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const float a = std::clamp(plane[static_cast<std::size_t>(y * side + x)], 0.0f, 1.0f) * alpha;
            auto channel = [a](float c) { return static_cast<int>(std::lround(c * a * 255)); };
            line[x] = qRgba(channel(red), channel(green), channel(blue), static_cast<int>(std::lround(a * 255)));
        }
    }
    return image;
}

TovraShadowProvider::TovraShadowProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage TovraShadowProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    const QStringList parts = id.split(QLatin1Char('/'));
    bool radiusRead = false, cornerRead = false;
    const qreal radius = parts.size() == 3 ? parts[0].toDouble(&radiusRead) : 0;
    const qreal corner = parts.size() == 3 ? parts[1].toDouble(&cornerRead) : 0;
    const QColor color = parts.size() == 3 ? QColor(QLatin1Char('#') + parts[2]) : QColor();
    QImage image;
    if (radiusRead && cornerRead && color.isValid() && std::isfinite(radius) && std::isfinite(corner)) {
        image = shadowImage(radius, corner, color);
    } else {
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size) *size = image.size();
    return image;
}

}  // namespace tovra
