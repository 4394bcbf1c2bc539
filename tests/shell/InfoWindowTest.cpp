// InfoWindow on its own (owned by a MainWindow): centring, layout, texts,
// the drawn frame, dragging, and close requests that only hide it.
#include "shell/InfoWindow.h"
#include "shell/AppIcon.h"
#include "shell/InfoWindowOpener.h"
#include "shell/MainWindow.h"
#include "shell/WindowStyle.h"

#include <QFontInfo>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace ferrolink {
namespace {

TEST(InfoWindowTest, CentredPositionTruncatesTowardZeroAndStopsAtTheOrigin)
{
    struct Row {
        const char* name;
        QRect owner;
        QSize own;
        QPoint position;
    };
    // Row 3 shows the truncation: (313 wide, 264 high) gives 400 + (−5)/2 = 398 and 200 + (−125)/2
    // = 138. The last row has both coordinates negative (−202, −161), so both clamp to 0.
    const Row rows[] = {
        {"start positions: larger window over the main window", {400, 200, 308, 139}, {312, 262}, {398, 139}},
        {"smaller window, even differences", {100, 100, 300, 200}, {100, 100}, {200, 150}},
        {"odd negative difference truncates toward zero", {400, 200, 308, 139}, {313, 264}, {398, 138}},
        {"odd positive difference truncates toward zero", {0, 0, 101, 101}, {50, 50}, {25, 25}},
        {"left would be negative", {0, 300, 100, 100}, {312, 100}, {0, 300}},
        {"top would be negative", {300, 10, 100, 50}, {100, 262}, {300, 0}},
        {"owner partly off screen", {-200, -100, 308, 139}, {312, 262}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(centredPosition(row.owner, row.own), row.position);
    }
}

// Before centring, the window sits at its constructed position. After centring, its frame matches
// the first row of the table above, so the owner's frame at start is the one that row uses.
TEST(InfoWindowTest, CentreOverOwnerAtStartPlacesItAt398And139)
{
    MainWindow owner;
    InfoWindow& info = owner.infoWindow();
    EXPECT_EQ(info.pos(), QPoint(35, 105));
    info.centreOverOwner();
    EXPECT_EQ(info.frameGeometry(), QRect(398, 139, 312, 262));

    // Centred once: moving the owner later leaves it where it is.
    owner.move(10, 10);
    // Centring runs only when called: the window does not follow its owner.
    EXPECT_EQ(info.pos(), QPoint(398, 139));
}

// The window is a separate top-level window parented to the main window. Its fixed size (minimum
// equal to maximum) and hidden start are checked here, along with a palette and icon matching the
// owner's at every size in kIconSizes.
TEST(InfoWindowTest, WindowIsAnOwnedFramelessWindowWithTheSameIcon)
{
    MainWindow owner;
    const InfoWindow& info = owner.infoWindow();
    EXPECT_EQ(info.parentWidget(), &owner);
    EXPECT_TRUE(info.isWindow());
    EXPECT_TRUE(info.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(info.windowTitle(), QStringLiteral("Info"));
    EXPECT_EQ(info.size(), QSize(312, 262));
    EXPECT_EQ(info.minimumSize(), info.maximumSize());
    EXPECT_FALSE(info.isVisible());
    EXPECT_EQ(info.palette().color(QPalette::Window), owner.palette().color(QPalette::Window));
    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(info.windowIcon().pixmap(QSize(size, size)).toImage(),
                  owner.windowIcon().pixmap(QSize(size, size)).toImage());
    }
}

TEST(InfoWindowTest, ControlsHaveTheirPlaceSizeAndFont)
{
    MainWindow owner;
    const InfoWindow& info = owner.infoWindow();
    const int dpiY = info.logicalDpiY();
    // The client area is inset by 5 pixels on each side: 312 − 2·5 = 302 and 262 − 2·5 = 252.
    EXPECT_EQ(info.clientArea()->geometry(), QRect(5, 5, 302, 252));

    struct Row {
        const char* name;
        const QWidget* control;
        QRect geometry;
        int points;
        QString family;
    };
    // An empty result means no family from the list is installed; the expected font then falls
    // back to the generic CSS-style family name.
    const QString sans = firstInstalledFamily(sansFamilies());
    const QString handwriting = firstInstalledFamily(handwritingFamilies());
    const Row rows[] = {
        {"credit text", info.creditLabel(), {10, 15, 290, 50}, 12, handwriting.isEmpty() ? "cursive" : handwriting},
        {"settings table", info.settingsLabel(), {60, 85, 205, 120}, 8, sans.isEmpty() ? "sans-serif" : sans},
        {"loss line", info.lossLabel(), {10, 63, 290, 15}, 8, sans.isEmpty() ? "sans-serif" : sans},
        {"Close button", info.closeButton(), {135, 215, 55, 20}, 8, sans.isEmpty() ? "sans-serif" : sans},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each geometry below is relative to the client area, not to the window.
        EXPECT_EQ(row.control->parentWidget(), info.clientArea());
        EXPECT_EQ(row.control->geometry(), row.geometry);
        // Pixel sizes are compared through fontPixelSize at the window's own vertical DPI, so the
        // check holds on any screen density.
        EXPECT_EQ(row.control->font().pixelSize(), fontPixelSize(row.points, dpiY));
        EXPECT_EQ(row.control->font().family(), row.family);
        EXPECT_EQ(row.control->font().weight(), QFont::Normal);
        EXPECT_TRUE(row.control->toolTip().isEmpty());
    }
    EXPECT_EQ(info.creditLabel()->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    EXPECT_EQ(info.settingsLabel()->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(info.creditLabel()->sizing(), StaticLabel::Sizing::Fixed);
    EXPECT_EQ(info.settingsLabel()->sizing(), StaticLabel::Sizing::Fixed);
    EXPECT_EQ(info.lossLabel()->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    EXPECT_EQ(info.lossLabel()->sizing(), StaticLabel::Sizing::Fixed);
    EXPECT_TRUE(info.lossLabel()->text().isEmpty()) << "empty until the first tick tells";
    EXPECT_EQ(info.closeButton()->text(), QStringLiteral("Close"));
    EXPECT_FALSE(info.closeButton()->isDefault());
    EXPECT_FALSE(info.closeButton()->autoDefault());
    // The family set on the font is only a request; QFontInfo confirms the handwriting family
    // actually resolved, checked only when one is installed.
    if (!handwriting.isEmpty()) {
        EXPECT_EQ(QFontInfo(info.creditLabel()->font()).family(), handwriting);
    }
}

// The table is spaced with runs of blanks and CRLF line ends. Its lines count 39, 2, 44, 40 and 44
// bytes, for 169 in all.
TEST(InfoWindowTest, SettingsTableIsThe169BytesWithItsRunsOfSpaces)
{
    const std::string crlf = "\r\n";
    const std::string expected = "HiQSDR" + std::string(25, ' ') + "SDR-IP" + crlf                          //
                                 + crlf                                                                     //
                                 + "IP 192.168.2.196" + std::string(12, ' ') + "IP 127.0.0.1" + crlf + crlf //
                                 + "Cntrl port 48248" + std::string(13, ' ') + "Port 50" + crlf + crlf      //
                                 + "Rx port" + std::string(4, ' ') + "48247" + std::string(13, ' ') + "Serial HIQSDR"
                                 + crlf;
    // The length is checked first, so a wrong run of spaces shows up as a size mismatch before the
    // text comparison.
    EXPECT_EQ(expected.size(), 169u);
    EXPECT_EQ(std::string(InfoWindow::kSettingsText), expected);

    MainWindow owner;
    EXPECT_EQ(owner.infoWindow().settingsLabel()->text().toStdString(), expected);
}

// The credit text is split on CRLF into exactly two lines. The first is indented by two spaces and
// is not blank; the second is the version string.
TEST(InfoWindowTest, CreditTextIsACreditLineThenTheVersion)
{
    MainWindow owner;
    const QString text = owner.infoWindow().creditLabel()->text();
    EXPECT_EQ(text, QString::fromLatin1(InfoWindow::kCreditText));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("  ")));
    EXPECT_GT(lines[0].trimmed().size(), 0);
    EXPECT_FALSE(lines[0].contains(QLatin1Char('\n')));
    EXPECT_EQ(lines[1], QStringLiteral("Ferrolink v. 0.9b"));
}

TEST(InfoWindowTest, CreditLinesAreDrawnOnTwoLinesEachCentred)
{
    // CR LF is one line break: the version is drawn on a line of its own,
    // centred in the label, and nothing is drawn on a third line.
    MainWindow owner;
    StaticLabel* credit = owner.infoWindow().creditLabel();
    const QImage image = credit->grab().toImage();
    const int line = QFontMetrics(credit->font()).lineSpacing();
    // This requires the label to be at least two lines tall, so both line bands scanned below lie
    // inside the image.
    ASSERT_LE(3 * line, image.height() + line);

    struct Ink {
        int left = -1;
        int right = -1;
    };
    // This scans rows [top, bottom) for pixels with lightness below 128 and returns the leftmost
    // and rightmost such columns, or −1 for both when no ink is found.
    auto inkIn = [&image](int top, int bottom) {
        Ink ink;
        for (int y = top; y < bottom && y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (QColor(image.pixel(x, y)).lightness() < 128) {
                    ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                }
            }
        }
        return ink;
    };
    // Looked for between each line's baseline and its x-height, clear of
    // the script's long descenders that reach into the next line.
    const QFontMetrics metrics(credit->font());
    const int firstBaseline = metrics.ascent();
    const int secondBaseline = line + metrics.ascent();
    const Ink first = inkIn(firstBaseline - metrics.xHeight(), firstBaseline);
    const Ink second = inkIn(secondBaseline - metrics.xHeight(), secondBaseline);
    // Everything from the start of a third line to the image bottom must stay blank.
    const Ink third = inkIn(2 * line, image.height());
    EXPECT_GE(first.left, 0);
    ASSERT_GE(second.left, 0);
    EXPECT_LT(third.left, 0);
    const int centre = image.width() / 2;
    // The version line's ink midpoint must be within 3 pixels of the label's centre.
    EXPECT_NEAR((second.left + second.right) / 2, centre, 3);
    // The credit line is wider than the version line.
    EXPECT_LT(first.left, second.left);
}

// The last pixel indices of the 312×262 grab are 311 and 261. Each check compares opposite sides
// of an edge instead of exact colours, so it holds for any style's shading.
TEST(InfoWindowTest, FrameIsRaisedOutsideAndSunkenInside)
{
    MainWindow owner;
    const QImage image = owner.infoWindow().grab().toImage();
    ASSERT_EQ(image.size(), QSize(312, 262));
    auto lightness = [&image](int x, int y) { return QColor(image.pixel(x, y)).lightness(); };
    const int last = 311;
    const int bottom = 261;
    // Raised dialog border: light top-left, dark bottom-right.
    EXPECT_GT(lightness(0, 100), lightness(last, 100));
    EXPECT_GT(lightness(100, 0), lightness(100, bottom));
    // Sunken client edge three pixels in: dark top-left, light bottom-right.
    EXPECT_LT(lightness(3, 100), lightness(last - 3, 100));
    EXPECT_LT(lightness(100, 3), lightness(100, bottom - 3));
    // Inside both, the face colour.
    EXPECT_EQ(QColor(image.pixel(6, 100)), owner.palette().color(QPalette::Window));
}

// Clicking Close hides the window but leaves its position and size untouched, so reopening it
// through the opener brings it back where it was.
TEST(InfoWindowTest, CloseButtonOnlyHides)
{
    MainWindow owner;
    InfoWindow& info = owner.infoWindow();
    info.move(120, 90);
    info.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));

    QTest::mouseClick(info.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(info.isVisible());
    EXPECT_EQ(info.pos(), QPoint(120, 90));
    EXPECT_EQ(info.size(), QSize(312, 262));

    InfoWindowOpener opener(info);
    opener.showInfo();
    EXPECT_TRUE(info.isVisible());
    EXPECT_EQ(info.pos(), QPoint(120, 90));
}

// The close is queued, not immediate: after the start handler the window is visible. It hides only
// once qWaitFor spins the event loop.
TEST(InfoWindowTest, QueuedCloseHidesWhenTheEventLoopRuns)
{
    MainWindow owner;
    InfoWindow& info = owner.infoWindow();
    InfoWindowOpener opener(info);
    opener.closeInfo();
    info.runStartHandler();
    EXPECT_TRUE(info.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !info.isVisible(); }, 2000));
}

// A second showInfo on a window already visible neither moves nor re-centres it.
TEST(InfoWindowTest, ShowingAVisibleWindowKeepsItWhereItIs)
{
    MainWindow owner;
    InfoWindow& info = owner.infoWindow();
    InfoWindowOpener opener(info);
    info.move(250, 60);
    opener.showInfo();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
    opener.showInfo();
    EXPECT_TRUE(info.isVisible());
    EXPECT_EQ(info.pos(), QPoint(250, 60));
}

// pressAt is in client-area coordinates. A row moves the window by `by` unless the control under
// the press consumes the mouse.
TEST(InfoWindowTest, DraggingTheBackgroundMovesTheWindow)
{
    struct Row {
        const char* name;
        QPoint pressAt; // in the client area
        QPoint by;
        bool moves;
    };
    const Row rows[] = {
        {"empty background", {20, 240}, {40, 25}, true},
        {"background to the upper left", {5, 75}, {-30, -20}, true},
        {"settings table lets the press through", {100, 120}, {15, 5}, true},
        {"Close button keeps the press", {160, 225}, {40, 25}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MainWindow owner;
        InfoWindow& info = owner.infoWindow();
        info.move(300, 200);
        info.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));

        // childAt returns null over empty background; the press then goes to the client area
        // itself at the same point.
        QWidget* target = info.clientArea()->childAt(row.pressAt);
        QPoint local = row.pressAt;
        if (target)
            local = target->mapFrom(info.clientArea(), row.pressAt);
        else
            target = info.clientArea();

        // The mouse moves in two steps on the screen; each event gives its
        // position relative to the pressed widget where that is now.
        const QPoint screenStart = target->mapToGlobal(local);
        QTest::mousePress(target, Qt::LeftButton, {}, local);
        // Each step is mapped from the screen point through the widget's current position, so the
        // half-way step already reflects any move made so far.
        QTest::mouseMove(target, target->mapFromGlobal(screenStart + row.by / 2));
        QTest::mouseMove(target, target->mapFromGlobal(screenStart + row.by));
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(screenStart + row.by));
        // A row that moves ends at (300, 200) plus its offset, for example (340, 225) for the
        // first row. The Close button row stays at (300, 200).
        const QPoint expected = row.moves ? QPoint(300, 200) + row.by : QPoint(300, 200);
        EXPECT_EQ(info.pos(), expected);
        EXPECT_TRUE(info.isVisible());
    }
}

} // namespace
} // namespace ferrolink
