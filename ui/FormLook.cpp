// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormLook.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QSvgRenderer>

namespace {

// The indicators the window was laid out for; the rest is the application's style.
class TIndicatorStyle : public QProxyStyle {
public:
    TIndicatorStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight:
                return IndicatorSize;
            case PM_CheckBoxLabelSpacing:
            case PM_RadioButtonLabelSpacing:
                return IndicatorLabelSpacing;
            default:
                return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

}  // namespace

QFont FormFont()
{
    QFont font(QString::fromLatin1(FormFontFamily));
    font.setStyleHint(QFont::SansSerif);  // where the face is missing, another sans
    font.setPixelSize(FormFontPixelSize);
    return font;
}

QStyle* IndicatorStyle()
{
    if (auto* style = qApp->findChild<TIndicatorStyle*>(QString(), Qt::FindDirectChildrenOnly))
        return style;
    auto* style = new TIndicatorStyle;
    style->setParent(qApp);
    return style;
}

QIcon MainIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(RenderPicture(MainIconPicture, QSize(size, size), 1.0));
    return icon;
}

QPixmap RenderPicture(const char* picture, QSize size, qreal devicePixelRatio)
{
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QString::fromLatin1(picture));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}
