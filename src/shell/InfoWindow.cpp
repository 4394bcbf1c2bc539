/*
 * InfoWindow is a frameless top-level window over its owner showing a credit line, a fixed
 * settings table, a loss line and a Close button inside a double panel border. The constructor
 * lays every control out in a client area inset by the border, so all control geometries count
 * from inside it. centreOverOwner places the window with centredPosition, and showLoss replaces
 * the loss line's text. With no title bar, the mouse handlers let a left-button drag move the
 * window, by the platform's own move where possible and otherwise by tracking the cursor between
 * press and release.
 */
#include "shell/InfoWindow.h"

#include "shell/AppIcon.h"
#include "shell/StaticLabel.h"
#include "shell/WindowStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>
#include <qdrawutil.h>

namespace ferrolink {

namespace {

using Sizing = StaticLabel::Sizing;

// Client-area geometry of the controls.
constexpr QRect kCreditGeometry = {10, 15, 290, 50};
constexpr QRect kLossGeometry = {10, 63, 290, 15};
constexpr QRect kSettingsGeometry = {60, 85, 205, 120};
constexpr QRect kCloseGeometry = {135, 215, 55, 20};
constexpr int kCreditPoints = 12;
constexpr int kControlPoints = 8;

} // namespace

const char InfoWindow::kCreditText[] = "  Put together by the Ferrolink developers\r\n"
                                       "Ferrolink v. 0.9b";

// Seven lines, each ended by CR LF; the runs of spaces line the two
// columns up roughly in a proportional font. 169 bytes.
const char InfoWindow::kSettingsText[] = "HiQSDR                         SDR-IP\r\n"
                                         "\r\n"
                                         "IP 192.168.2.196            IP 127.0.0.1\r\n"
                                         "\r\n"
                                         "Cntrl port 48248             Port 50\r\n"
                                         "\r\n"
                                         "Rx port    48247             Serial HIQSDR\r\n";

QPoint centredPosition(const QRect& owner, const QSize& own)
{
    // Integer division truncates toward zero, also for a window larger
    // than its owner.
    const int left = owner.left() + (owner.width() - own.width()) / 2;
    const int top = owner.top() + (owner.height() - own.height()) / 2;
    // Each side is centred and then clamped at zero: an owner at left 0 and 200 wide with a
    // 300-wide window gives (200 - 300) / 2 = -50, so left becomes 0.
    return {left < 0 ? 0 : left, top < 0 ? 0 : top};
}

InfoWindow::InfoWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(appIcon());
    applyFaceColours(*this);
    const int dpiY = logicalDpiY();
    setFont(sansFont(kControlPoints, dpiY));
    setFixedSize(kSize);
    move(kInitialPosition);

    m_clientArea = new QWidget(this);
    // Inset by kBorderWidth on every side, so the painted border in paintEvent stays outside the
    // controls.
    m_clientArea->setGeometry(rect().adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth));

    m_credit = new StaticLabel(QString::fromLatin1(kCreditText), kCreditGeometry, Sizing::Fixed, m_clientArea);
    m_credit->setFont(handwritingFont(kCreditPoints, dpiY));
    m_credit->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_settings = new StaticLabel(QString::fromLatin1(kSettingsText), kSettingsGeometry, Sizing::Fixed, m_clientArea);
    m_settings->setFont(sansFont(kControlPoints, dpiY));

    m_loss = new StaticLabel(QString(), kLossGeometry, Sizing::Fixed, m_clientArea);
    m_loss->setFont(sansFont(kControlPoints, dpiY));
    m_loss->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_closeButton = new QPushButton(QStringLiteral("Close"), m_clientArea);
    m_closeButton->setGeometry(kCloseGeometry);
    m_closeButton->setFont(sansFont(kControlPoints, dpiY));
    // Neither flag is set, so the button never becomes the default one, not even when it takes
    // focus.
    m_closeButton->setAutoDefault(false);
    m_closeButton->setDefault(false);
    QObject::connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
}

void InfoWindow::centreOverOwner()
{
    // Both rectangles are frame geometries, so the owner's own frame counts in the centring;
    // parentWidget() is the owner given to the constructor.
    move(centredPosition(parentWidget()->frameGeometry(), frameGeometry().size()));
}

void InfoWindow::runStartHandler()
{
    show();
}

void InfoWindow::showLoss(const std::string& text)
{
    m_loss->showText(QString::fromStdString(text));
}

void InfoWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect outer = rect();
    // A raised panel first, then a sunken one inset by kDialogFrameWidth inside it.
    qDrawWinPanel(&painter, outer, palette(), false);
    qDrawWinPanel(&painter,
                  outer.adjusted(kDialogFrameWidth, kDialogFrameWidth, -kDialogFrameWidth, -kDialogFrameWidth),
                  palette(), true);
}

void InfoWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The window system's own move, where it has one, behaves exactly as a
    // title bar drag; elsewhere the window follows the mouse itself.
    QWindow* window = windowHandle();
    // startSystemMove returns false where the platform has no such move, and the manual drag below
    // takes over.
    if (window && window->startSystemMove())
        return;
    m_dragging = true;
    // The cursor's offset from the frame's corner: a press at (500, 300) on a frame at (450, 280)
    // gives (50, 20), so a move to (600, 400) puts the window at (550, 380).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void InfoWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    event->accept();
    move(event->globalPosition().toPoint() - m_dragOffset);
}

void InfoWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    event->accept();
    // After a system move m_dragging was never set, so these moves and this release are ignored.
    m_dragging = false;
}

} // namespace ferrolink
