#include "shell/StaticLabel.h"

#include <QPainter>

namespace ferrolink {

StaticLabel::StaticLabel(const QString& text, const QRect& geometry, Sizing sizing, QWidget* parent)
    : QLabel(text, parent)
    , m_sizing(sizing)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setGeometry(geometry);
}

void StaticLabel::showText(const QString& text)
{
    setText(text);
    if (m_sizing == Sizing::FollowsText)
        resize(textSize());
}

QSize StaticLabel::textSize() const
{
    return fontMetrics().size(0, shownText());
}

QString StaticLabel::shownText() const
{
    // The stored text keeps CR LF; the painter breaks lines at LF alone and
    // would draw the CR as a blank.
    QString shown = text();
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

void StaticLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), static_cast<int>(alignment().toInt()), shownText());
}

} // namespace ferrolink
