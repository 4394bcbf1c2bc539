/*
 * Supplies the shared fonts, colours and radio-button style: fonts take the first installed family
 * from an ordered list and a pixel size from points and vertical resolution, the face colours copy
 * the 3D button colour onto the window, and the choice style narrows only the gap after a radio
 * indicator.
 */
#include "shell/WindowStyle.h"

#include <QFontDatabase>
#include <QPalette>
#include <QProxyStyle>
#include <QWidget>

namespace ferrolink {

namespace {

QFont fontOf(const QStringList& families, QFont::StyleHint hint, const char* genericFamily, int points, int dpiY)
{
    const QString family = firstInstalledFamily(families);
    // With no listed family installed, the generic name and the style hint pick the font.
    QFont font(family.isEmpty() ? QString::fromLatin1(genericFamily) : family);
    font.setStyleHint(hint);
    // A pixel size rather than a point size, so the height follows only the dpiY passed in.
    font.setPixelSize(fontPixelSize(points, dpiY));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

class CompactChoiceStyle : public QProxyStyle {
public:
    static constexpr int kLabelSpacing = 3;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_RadioButtonLabelSpacing)
            return kLabelSpacing;
        // Every other metric comes from the base style, the application's own when none is given.
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

int fontPixelSize(int points, int dpiY)
{
    const int scaled = points * dpiY;
    // Adding or taking away half of 72 before the truncating division rounds halves away from
    // zero: 8 * 96 = 768, (768 + 36) / 72 = 11; -768 gives -11.
    return scaled >= 0 ? (scaled + 36) / 72 : (scaled - 36) / 72;
}

const QStringList& sansFamilies()
{
    // The bitmap face itself, its TrueType successor, then faces with
    // Arial's metrics, whose widths come closest on narrow controls.
    static const QStringList families = {
        QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Arial"),         QStringLiteral("Liberation Sans"),
        QStringLiteral("Arimo"),         QStringLiteral("Nimbus Sans"),
        QStringLiteral("Helvetica"),     QStringLiteral("DejaVu Sans"),
    };
    return families;
}

const QStringList& handwritingFamilies()
{
    // Casual pen scripts first, then the calligraphic and comic faces.
    static const QStringList families = {
        QStringLiteral("Viner Hand ITC"), QStringLiteral("Segoe Print"),    QStringLiteral("Dancing Script"),
        QStringLiteral("Kristi"),         QStringLiteral("Comic Neue"),     QStringLiteral("Comic Sans MS"),
        QStringLiteral("Z003"),           QStringLiteral("URW Chancery L"),
    };
    return families;
}

QString firstInstalledFamily(const QStringList& families)
{
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family))
            return family;
    }
    return {};
}

QFont sansFont(int points, int dpiY)
{
    return fontOf(sansFamilies(), QFont::SansSerif, "sans-serif", points, dpiY);
}

QFont handwritingFont(int points, int dpiY)
{
    return fontOf(handwritingFamilies(), QFont::Cursive, "cursive", points, dpiY);
}

void applyFaceColours(QWidget& window)
{
    QPalette palette = window.palette();
    const QColor face = palette.color(QPalette::Button);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, face);
        palette.setColor(group, QPalette::Button, face);
    }
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // Disabled text keeps the palette's own disabled colour.
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    window.setPalette(palette);
    // The window paints its Window colour behind its children.
    window.setAutoFillBackground(true);
}

QStyle* makeCompactChoiceStyle(QObject* owner)
{
    auto* style = new CompactChoiceStyle;
    // Parented, so the owner deletes it; setStyle does not take ownership.
    style->setParent(owner);
    return style;
}

} // namespace ferrolink
