// StaticLabel: a text label drawn the way a static text control draws it.
//
// CR LF (or a lone LF) breaks the line, so a text keeps its line ends as
// they are stored; nothing is elided; what does not fit is clipped at the
// label's edges. A label whose size follows its text resizes to fit each
// text it is given, keeping its left and top edges; a fixed label keeps its
// size whatever it shows.
#pragma once

#include <QLabel>

namespace ferrolink {

class StaticLabel : public QLabel {
    Q_OBJECT

public:
    enum class Sizing { Fixed, FollowsText };

    StaticLabel(const QString& text, const QRect& geometry, Sizing sizing, QWidget* parent);

    // Replaces the text at once; a label that follows its text then takes
    // the size the text needs.
    void showText(const QString& text);

    // The size the current text needs in the current font: the widest line
    // by the number of lines times the font's line height.
    QSize textSize() const;

    Sizing sizing() const { return m_sizing; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownText() const;

    Sizing m_sizing;
};

} // namespace ferrolink
