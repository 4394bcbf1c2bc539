// MainWindow on its own: layout, fonts, the rate choices, the displays and
// the close handling, on the offscreen platform (no window frame there).
#include "shell/MainWindow.h"
#include "shell/AppIcon.h"
#include "shell/InfoWindow.h"
#include "shell/WindowStyle.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

// Casts to the two widget kinds the rows hold and reads their text; any other kind yields a marker
// string, so a wrong control type shows up as a text mismatch in the row's trace.
QString textOf(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    return QStringLiteral("<not a label or button>");
}

// Expects the first installed family from sansFamilies(), or the generic "sans-serif" name when
// none of them is installed, so the test holds on machines with or without those fonts.
QString expectedSansFamily()
{
    const QString family = firstInstalledFamily(sansFamilies());
    return family.isEmpty() ? QStringLiteral("sans-serif") : family;
}

// Each row names one child control, its expected geometry in window coordinates, its starting text
// and its size in points; the frequency, rate and status displays start empty.
TEST(MainWindowTest, EveryControlHasItsPlaceSizeTextAndFont)
{
    using Sizing = StaticLabel::Sizing;
    struct Row {
        const char* name;
        std::function<QWidget*(const MainWindow&)> control;
        QRect geometry;
        const char* text;
        int points;
    };
    const Row rows[] = {
        {"frequency caption", [](const MainWindow& w) { return w.frequencyCaption(); }, {30, 10, 30, 15}, "Freq", 8},
        {"frequency display", [](const MainWindow& w) { return w.frequencyDisplay(); }, {75, 10, 70, 15}, "", 8},
        {"stream caption", [](const MainWindow& w) { return w.streamCaption(); }, {160, 10, 37, 17}, "Stream", 8},
        {"rate display", [](const MainWindow& w) { return w.rateDisplay(); }, {200, 10, 59, 15}, "", 8},
        {"rate unit", [](const MainWindow& w) { return w.rateUnit(); }, {245, 10, 37, 20}, "s/sec", 10},
        {"sample-rate caption", [](const MainWindow& w) { return w.sampleRateCaption(); }, {30, 40, 23, 20}, "SR", 10},
        {"rate choice 1",
         [](const MainWindow& w) { return w.rateButton(RateChoice::Rate50kHz); },
         {80, 40, 55, 20},
         "50kHz",
         8},
        {"rate choice 2",
         [](const MainWindow& w) { return w.rateButton(RateChoice::Rate100kHz); },
         {140, 40, 55, 20},
         "100kHz",
         8},
        {"rate choice 3",
         [](const MainWindow& w) { return w.rateButton(RateChoice::Rate200kHz); },
         {205, 40, 70, 20},
         "200kHz",
         8},
        {"Info button", [](const MainWindow& w) { return w.infoButton(); }, {15, 70, 45, 20}, "Info", 8},
        {"status line", [](const MainWindow& w) { return w.statusLine(); }, {15, 95, 280, 15}, "", 8},
    };

    MainWindow window;
    // The expected pixel sizes depend on the window's own vertical resolution, so the same table
    // holds on screens of any dpi.
    const int dpiY = window.logicalDpiY();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QWidget* control = row.control(window);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget(), &window);
        EXPECT_EQ(control->geometry(), row.geometry);
        EXPECT_EQ(textOf(control), QString::fromLatin1(row.text));
        // Fonts are compared by pixel size, not by point size: at 96 dpi an 8 pt row expects 11
        // pixels and a 10 pt row 13.
        EXPECT_EQ(control->font().pixelSize(), fontPixelSize(row.points, dpiY));
        EXPECT_EQ(control->font().family(), expectedSansFamily());
        EXPECT_EQ(control->font().weight(), QFont::Normal);
        EXPECT_FALSE(control->font().italic());
        EXPECT_TRUE(control->toolTip().isEmpty());
        // Only StaticLabel controls have alignment and sizing, so the buttons skip these checks.
        if (const auto* label = qobject_cast<const StaticLabel*>(control)) {
            EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
            // The rate display and the status line keep their laid-out size; every other label
            // resizes to its text.
            const bool fixed = control == window.rateDisplay() || control == window.statusLine();
            EXPECT_EQ(label->sizing(), fixed ? Sizing::Fixed : Sizing::FollowsText);
        }
    }
}

TEST(MainWindowTest, FontsAreWhatTheWindowSystemRenders)
{
    // The chosen family is one the font system really has, so the pixel
    // size asked for is the one drawn.
    MainWindow window;
    // QFontInfo reports the font the system actually resolved, whereas QFont only echoes what was
    // requested.
    const QFontInfo info(window.frequencyCaption()->font());
    // With no listed family installed, the generic family resolves to a platform-chosen name, so
    // only the pixel size is checked in that case.
    if (!firstInstalledFamily(sansFamilies()).isEmpty()) {
        EXPECT_EQ(info.family(), expectedSansFamily());
    }
    EXPECT_EQ(info.pixelSize(), fontPixelSize(8, window.logicalDpiY()));
}

TEST(MainWindowTest, WindowHasItsCaptionIconPlaceSizeAndFrame)
{
    MainWindow window;
    window.show();
    // The window is shown and exposed first so that its frame geometry is final before it is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ferrolink"));
    // The offscreen platform draws no frame: the client area is the outer size.
    EXPECT_EQ(window.frameGeometry(), QRect(QPoint(400, 200), QSize(308, 139)));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // The window keeps its title bar, system menu, minimise and close buttons and a frame, but has
    // no maximise button.
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));

    // The background is the application's button face colour; autoFillBackground must be set, or
    // that palette colour is never painted.
    const QColor face = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(window.palette().color(QPalette::Window), face);
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_EQ(window.palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(window.frequencyCaption()->palette().color(QPalette::WindowText), QColor(Qt::black));

    // The window icon must offer every size listed in kIconSizes.
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (const int size : kIconSizes)
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

// clientSizeForOuter subtracts the frame margins from the outer size of 308 by 139. For example, a
// 3,22,3,3 frame gives 308-3-3 = 302 wide and 139-22-3 = 114 high, and a frame larger than the
// window clamps the result to 0 by 0 rather than going negative.
TEST(MainWindowTest, ClientSizeLeavesRoomForTheFrame)
{
    struct Row {
        const char* name;
        QMargins frame;
        QSize client;
    };
    const Row rows[] = {
        {"no frame (offscreen, no window manager)", {0, 0, 0, 0}, {308, 139}},
        {"classic dialog frame with caption", {3, 22, 3, 3}, {302, 114}},
        {"thin frame with a 20-pixel title bar", {1, 20, 1, 1}, {306, 118}},
        {"frame larger than the window", {200, 100, 200, 100}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(clientSizeForOuter(MainWindow::kOuterSize, row.frame), row.client);
    }
}

// The rows match points * dpi / 72 rounded half up: 8 * 96 / 72 = 10.67 becomes 11, 10 * 90 / 72 =
// 12.5 becomes 13, and 10 * 89 / 72 = 12.36 becomes 12.
TEST(MainWindowTest, PointsBecomePixelsByTheScreensResolution)
{
    struct Row {
        const char* name;
        int points;
        int dpiY;
        int pixels;
    };
    const Row rows[] = {
        {"8 pt at 96 dpi", 8, 96, 11},
        {"10 pt at 96 dpi", 10, 96, 13},
        {"12 pt at 96 dpi", 12, 96, 16},
        {"8 pt at 120 dpi", 8, 120, 13},
        {"8 pt at 144 dpi", 8, 144, 16},
        {"8 pt at 72 dpi", 8, 72, 8},
        {"half rounds up: 10 pt at 90 dpi", 10, 90, 13},
        {"below half rounds down: 10 pt at 89 dpi", 10, 89, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fontPixelSize(row.points, row.dpiY), row.pixels);
    }
}

TEST(MainWindowTest, RateChoicesAreOneExclusiveGroupWithNothingMarkedAtFirst)
{
    MainWindow window;
    std::vector<RateChoice> fired;
    // A snapshot of all three marks is taken inside the handler, which shows what a listener sees
    // at the moment rateChosen fires.
    std::vector<std::vector<bool>> markedWhenFired;
    auto marks = [&window] {
        return std::vector<bool>{window.rateButton(RateChoice::Rate50kHz)->isChecked(),
                                 window.rateButton(RateChoice::Rate100kHz)->isChecked(),
                                 window.rateButton(RateChoice::Rate200kHz)->isChecked()};
    };
    window.rateChosen.connect([&](RateChoice choice) {
        fired.push_back(choice);
        markedWhenFired.push_back(marks());
    });

    // No rate is marked on a new window.
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));

    // chooseRate acts like a user's choice: it marks the rate and fires rateChosen, in the order
    // given.
    window.chooseRate(RateChoice::Rate100kHz);
    window.chooseRate(RateChoice::Rate50kHz);
    window.chooseRate(RateChoice::Rate200kHz);
    EXPECT_EQ(fired, (std::vector<RateChoice>{RateChoice::Rate100kHz, RateChoice::Rate50kHz, RateChoice::Rate200kHz}));
    // Each choice is marked, and the others cleared, before its output fires.
    EXPECT_EQ(markedWhenFired,
              (std::vector<std::vector<bool>>{{false, true, false}, {true, false, false}, {false, false, true}}));
}

// A second click on an already checked exclusive radio button leaves it checked and does not
// toggle it, yet rateChosen must fire for each click.
TEST(MainWindowTest, ClickingTheMarkedChoiceAgainFiresAgain)
{
    MainWindow window;
    window.show();
    // The clicks need a shown, exposed window to land on the button.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<RateChoice> fired;
    window.rateChosen.connect([&](RateChoice choice) { fired.push_back(choice); });

    QRadioButton* choice3 = window.rateButton(RateChoice::Rate200kHz);
    QTest::mouseClick(choice3, Qt::LeftButton);
    QTest::mouseClick(choice3, Qt::LeftButton);
    EXPECT_EQ(fired, (std::vector<RateChoice>{RateChoice::Rate200kHz, RateChoice::Rate200kHz}));
    EXPECT_TRUE(choice3->isChecked());
}

// markRate only reflects a rate set from elsewhere; it moves the marks but must never fire
// rateChosen.
TEST(MainWindowTest, MarkingARateFromElsewhereFiresNothing)
{
    MainWindow window;
    std::vector<RateChoice> fired;
    window.rateChosen.connect([&](RateChoice choice) { fired.push_back(choice); });
    auto marks = [&window] {
        return std::vector<bool>{window.rateButton(RateChoice::Rate50kHz)->isChecked(),
                                 window.rateButton(RateChoice::Rate100kHz)->isChecked(),
                                 window.rateButton(RateChoice::Rate200kHz)->isChecked()};
    };
    window.chooseRate(RateChoice::Rate100kHz);
    // The earlier choice gives a marked starting state; clearing fired leaves only markRate's
    // effect to check.
    fired.clear();

    window.markRate(RateChoice::Rate50kHz);
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false}));
    window.markRate(std::nullopt); // a rate none of the three shows
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
    window.markRate(RateChoice::Rate200kHz);
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(fired.empty());

    // Still one exclusive group: a click afterwards marks only its choice.
    window.markRate(std::nullopt);
    window.chooseRate(RateChoice::Rate100kHz);
    window.chooseRate(RateChoice::Rate50kHz);
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(fired, (std::vector<RateChoice>{RateChoice::Rate100kHz, RateChoice::Rate50kHz}));
}

// The value is shown as a plain signed decimal with no grouping, so a request above the int32
// range appears negative, as the row names describe.
TEST(MainWindowTest, FrequencyDisplayShowsPlainDigitsWithAMinusForNegatives)
{
    struct Row {
        const char* name;
        std::int32_t frequencyHz;
        const char* text;
    };
    const Row rows[] = {
        {"zero", 0, "0"},
        {"14 MHz", 14'000'000, "14000000"},
        {"largest positive", std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {"minus one (a request of 2^32 - 1 Hz)", -1, "-1"},
        {"most negative (a request of 2^31 Hz)", std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {"negative 7.1 MHz", -7'100'000, "-7100000"},
    };
    MainWindow window;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.showFrequency(row.frequencyHz);
        EXPECT_EQ(window.frequencyDisplay()->text(), QString::fromLatin1(row.text));
    }
}

// The frequency display follows its text: its top-left stays at its laid-out position while its
// size tracks textSize, both growing and shrinking.
TEST(MainWindowTest, FrequencyDisplayGrowsAndShrinksKeepingLeftAndTop)
{
    MainWindow window;
    StaticLabel* display = window.frequencyDisplay();
    // The text is measured with the display's own font, matching how the display draws it.
    const QFontMetrics metrics(display->font());

    struct Step {
        const char* name;
        std::int32_t frequencyHz;
        const char* text;
    };
    const Step steps[] = {
        {"one digit", 0, "0"},
        {"ten digits with a sign", std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {"back to two digits", 50, "50"},
    };
    std::vector<int> widths;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        window.showFrequency(step.frequencyHz);
        EXPECT_EQ(display->pos(), QPoint(75, 10));
        EXPECT_EQ(display->size(), display->textSize());
        // The whole text fits, so nothing of it is clipped.
        EXPECT_GE(display->width(), metrics.horizontalAdvance(QString::fromLatin1(step.text)));
        EXPECT_GE(display->height(), metrics.height());
        widths.push_back(display->width());
    }
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_LT(widths[0], widths[1]);
    EXPECT_GT(widths[1], widths[2]);
    // Two digits are narrower than the 70 pixels of the layout, so the laid-out width is not a
    // minimum.
    EXPECT_LT(widths[2], 70); // narrower than laid out
}

// The rate display shows any text verbatim, even 19 digits, and never changes its geometry.
TEST(MainWindowTest, RateDisplayShowsTheTextUnchangedAndKeepsItsSize)
{
    MainWindow window;
    EXPECT_TRUE(window.rateDisplay()->text().isEmpty());
    for (const char* text : {"0", "48000", "192000", "9876543210987654321"}) {
        SCOPED_TRACE(text);
        window.showRate(text);
        EXPECT_EQ(window.rateDisplay()->text(), QString::fromLatin1(text));
        EXPECT_EQ(window.rateDisplay()->geometry(), QRect(200, 10, 59, 15));
    }
}

// The loss totals a long run can reach fit the status line and the Info
// window's loss line whole.
TEST(MainWindowTest, LossTotalsFitTheirLines)
{
    MainWindow window;
    for (const std::string text :
         {"Lost from the radio: none", "Lost from the radio: 1 datagram (0.3 ms)",
          "Lost from the radio: 16,388 datagrams (4.1 s)", "Lost from the radio: 9,999,999 datagrams (9999.9 s)"}) {
        SCOPED_TRACE(text);
        window.showStatus(text);
        window.infoWindow().showLoss(text);
        EXPECT_EQ(window.statusLine()->text().toStdString(), text);
        // Each line must be at least as wide as the text it shows, in both the status line and the
        // Info window's loss label, so the longest total is not clipped.
        EXPECT_LE(window.statusLine()->textSize().width(), window.statusLine()->width());
        EXPECT_LE(window.infoWindow().lossLabel()->textSize().width(), window.infoWindow().lossLabel()->width());
    }
}

TEST(MainWindowTest, WideRateIsClippedAtTheRightEdge)
{
    MainWindow window;
    // Sixteen digits are wider than the display's 59 pixels, which the assertion below confirms
    // before comparing images.
    const std::string wide = "1234567890123456";
    window.showRate(wide);
    StaticLabel* display = window.rateDisplay();
    ASSERT_GT(display->textSize().width(), display->width());

    // The same text in a label wide enough for it: the rate display must
    // show exactly its first 59 columns (left-aligned, cut, not elided).
    QWidget parent;
    // The reference label has the same palette and font but is 200 pixels wide, so it renders the
    // whole text at the same place.
    parent.setPalette(window.palette());
    StaticLabel reference(QString::fromStdString(wide), QRect(0, 0, 200, 15), StaticLabel::Sizing::Fixed, &parent);
    reference.setFont(display->font());
    reference.setPalette(display->palette());

    const QImage shown = display->grab().toImage();
    const QImage full = reference.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(59, 15));
    // Matching the reference pixel for pixel proves the text is cut off at the edge; eliding it
    // would draw a different glyph in the last columns.
    EXPECT_EQ(shown, full.copy(0, 0, 59, 15));
    // And there was text beyond the edge that is not shown.
    EXPECT_NE(full.copy(59, 0, 59, 15), full.copy(141, 0, 59, 15));
}

TEST(MainWindowTest, InfoButtonIsNotTheDefaultAndFiresInfo)
{
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Because the button is neither default nor autoDefault, Return gives it no press; only a
    // click fires infoPressed.
    EXPECT_FALSE(window.infoButton()->isDefault());
    EXPECT_FALSE(window.infoButton()->autoDefault());

    int pressed = 0;
    window.infoPressed.connect([&] { ++pressed; });
    QTest::keyClick(window.infoButton(), Qt::Key_Return);
    EXPECT_EQ(pressed, 0);
    QTest::mouseClick(window.infoButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

TEST(MainWindowTest, CloseHidesOwnedWindowsFirstThenFiresOnce)
{
    MainWindow window;
    window.show();
    window.infoWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.infoWindow()));

    std::vector<bool> infoVisibleWhenFired;
    window.closeRequested.connect([&] { infoVisibleWhenFired.push_back(window.infoWindow().isVisible()); });
    // The second close() still returns true but must not fire closeRequested again. The recorded
    // value shows the Info window was already hidden when the first firing happened.
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(infoVisibleWhenFired, std::vector<bool>{false});
    EXPECT_FALSE(window.isVisible());
}

// Every size must be a 32-bit image with alpha, a transparent corner and an opaque centre, and
// appIcon must yield a pixmap of exactly that size.
TEST(MainWindowTest, IconHasThreeSizesOf32BitImagesWithTransparentCorners)
{
    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = drawIconImage(size);
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(image.depth(), 32);
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        const QImage fromIcon = appIcon().pixmap(QSize(size, size)).toImage();
        EXPECT_EQ(fromIcon.size(), QSize(size, size));
    }
}

// The icon theme's files (drawn by the build for the menu) are the window icon.
TEST(MainWindowTest, ThemeIconFilesShowTheWindowIcon)
{
    // Both images are converted to ARGB32 before comparing, so a difference in how the PNG is
    // loaded does not matter; only the pixels are compared.
    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        const QString file = QStringLiteral(FERROLINK_THEME_ICON_DIR "/%1x%1/ferrolink.png").arg(size);
        const QImage fromFile(file);
        ASSERT_FALSE(fromFile.isNull()) << qPrintable(file);
        EXPECT_EQ(fromFile.convertToFormat(QImage::Format_ARGB32),
                  drawIconImage(size).convertToFormat(QImage::Format_ARGB32));
    }
}

} // namespace
} // namespace ferrolink
