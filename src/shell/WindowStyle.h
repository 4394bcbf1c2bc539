// WindowStyle: the fonts and colours both windows share.
//
// Fonts are asked for by name and point size, as the windows were laid out
// with them, and sized in pixels from the screen's vertical resolution, so a
// control shows the same character height wherever it runs. Where a named
// font is missing, the nearest installed one of the same kind stands in.
#pragma once

#include <QFont>
#include <QStringList>

class QObject;
class QStyle;
class QWidget;

namespace ferrolink {

// Points to pixels: points * dpiY / 72, halves rounded away from zero
// (8 pt at 96 dpi: 11 px).
int fontPixelSize(int points, int dpiY);

// Families tried in order for the controls' "MS Sans Serif" and for the
// handwritten credit line; the first one installed is used.
const QStringList& sansFamilies();
const QStringList& handwritingFamilies();

// The first installed family of the list, or an empty text when none is
// (the font then falls back on its style hint).
QString firstInstalledFamily(const QStringList& families);

// Regular, upright fonts of the given point size, in pixels for dpiY.
QFont sansFont(int points, int dpiY);
QFont handwritingFont(int points, int dpiY);

// Gives a top-level window the face colour of 3D controls as its
// background and black text for the window and all its controls.
void applyFaceColours(QWidget& window);

// The application's style with the text of radio buttons 3 pixels after
// their indicator, about where classic Windows controls put it, so captions
// laid out for those controls fit their width. Deleted with `owner`: create
// it after the widgets that use it, so it outlives them.
QStyle* makeCompactChoiceStyle(QObject* owner);

} // namespace ferrolink
