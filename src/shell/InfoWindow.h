// InfoWindow: the small window with the credit line and the table of the
// fixed network settings of both sides.
//
// Below the credit line, one line may tell how many of the radio's
// datagrams were lost on the way in since start (showLoss; empty until
// then).
//
// An owned window of MainWindow with no title bar: its frame is drawn here,
// a raised dialog border around a sunken client edge, so it looks the same
// on every window system. Pressing a mouse button on its background (or on
// a label, which lets the press through) moves the window as dragging a
// title bar would. Every close request, its own Close button included, only
// hides it: it keeps its place and controls and fires nothing, so showing it
// again shows it where it was last.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <string>

class QPushButton;

namespace ferrolink {

class StaticLabel;

// Where a window of the given size lands when centred over its owner:
// truncating toward zero, never left of or above the screen's origin.
QPoint centredPosition(const QRect& owner, const QSize& own);

class InfoWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{312, 262};
    static constexpr QPoint kInitialPosition{35, 105};
    // A dialog frame (raised 3D edge plus one pixel of face) around a
    // sunken client edge; the client area starts inside both.
    static constexpr int kDialogFrameWidth = 3;
    static constexpr int kClientEdgeWidth = 2;
    static constexpr int kBorderWidth = kDialogFrameWidth + kClientEdgeWidth;

    static const char kCreditText[];
    static const char kSettingsText[];

    explicit InfoWindow(QWidget* owner);

    void centreOverOwner();
    // Shows the window (the start sequence's step for this window).
    void runStartHandler();
    // The loss line's text, as it comes.
    void showLoss(const std::string& text);

    // The area inside the borders that holds the controls.
    QWidget* clientArea() const { return m_clientArea; }
    StaticLabel* creditLabel() const { return m_credit; }
    StaticLabel* settingsLabel() const { return m_settings; }
    StaticLabel* lossLabel() const { return m_loss; }
    QPushButton* closeButton() const { return m_closeButton; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_clientArea = nullptr;
    StaticLabel* m_credit = nullptr;
    StaticLabel* m_settings = nullptr;
    StaticLabel* m_loss = nullptr;
    QPushButton* m_closeButton = nullptr;
    // Set while this window moves itself because the window system offers
    // no move of its own: the press point relative to the window's corner.
    bool m_dragging = false;
    QPoint m_dragOffset;
};

} // namespace ferrolink
