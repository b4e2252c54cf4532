#include "plv724/ui/StatusLamp.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>
#include <QtMath>

namespace ui {

namespace {

// A picture drawn for the screen's pixels: on a high-density screen (2x) it has twice the
// pixels in each direction and is drawn in the same logical coordinates, so it stays sharp.
QPixmap ScreenPixmap(int width, int height) {
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(qCeil(width * ratio), qCeil(height * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap LampPixmap(const QColor& colour, int size) {
    QPixmap pixmap = ScreenPixmap(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, size - 1.0, size - 1.0);
    // Lit from the upper left, like a lamp under glass.
    QRadialGradient light(disc.center() - QPointF(size / 5.0, size / 5.0), size * 0.7);
    light.setColorAt(0.0, colour.lighter(170));
    light.setColorAt(0.6, colour);
    light.setColorAt(1.0, colour.darker(160));
    p.setBrush(light);
    p.setPen(QPen(colour.darker(250), 1.0));
    p.drawEllipse(disc);
    return pixmap;
}

QPixmap LogoPixmap() {
    QPixmap pixmap = ScreenPixmap(kLogoWidth, kLogoHeight);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor navy(0x1F, 0x3A, 0x7A);
    // A slanted bar, then the series name in heavy italics.
    QPolygonF bar;
    bar << QPointF(2, 19) << QPointF(10, 2) << QPointF(28, 2) << QPointF(20, 19);
    QLinearGradient shade(0, 0, 0, kLogoHeight);
    shade.setColorAt(0, navy.lighter(150));
    shade.setColorAt(1, navy);
    p.setBrush(shade);
    p.setPen(Qt::NoPen);
    p.drawPolygon(bar);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(17);
    font.setBold(true);
    font.setItalic(true);
    p.setFont(font);
    p.setPen(navy);
    p.drawText(QRect(32, 0, kLogoWidth - 32, kLogoHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("QT-418 Series"));
    return pixmap;
}

void SetStatusLamp(const StatusLamps& lamps, int Code) {
    bool green = false;
    bool red = false;
    bool yellow = false;
    switch (Code) {
    case kLampGreen: green = true; break;
    case kLampRed: red = true; break;
    case kLampYellow: yellow = true; break;
    default: return;  // unknown codes leave the lamp as it is
    }
    lamps.green->setVisible(green);
    lamps.red->setVisible(red);
    lamps.yellow->setVisible(yellow);
}

void Picture::paintEvent(QPaintEvent* event) {
    const QPixmap picture = pixmap();
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(contentsRect().topLeft(), picture);
}

void KeepTextWhenDisabled(QWidget* widget) {
    QPalette p = widget->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text}) {
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    }
    widget->setPalette(p);
}

}  // namespace ui
