// InfoWindow: the small frameless window with the credit line and the
// table of fixed network settings. Owned by MainWindow; a close request
// only hides it, so it keeps its place between showings.
#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;

namespace ferrolink {

// Where a window of the given size lands when centred over its owner:
// truncating toward zero, never left of or above the screen's origin.
QPoint centredPosition(const QRect& owner, const QSize& own);

class InfoWindow : public QWidget {
    Q_OBJECT

public:
    static const char kSettingsText[];

    explicit InfoWindow(QWidget* owner);

    void centreOverOwner();
    // Shows the window (its creation event has no target).
    void runStartHandler();

private:
    QLabel* m_credit = nullptr;
    QLabel* m_settings = nullptr;
};

// Name of this window in the generated schema.
using TClassChildForm_1669EF0 = InfoWindow;

} // namespace ferrolink
