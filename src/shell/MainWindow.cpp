/*
 * Builds the main window's labels, three exclusive rate buttons and Info button at fixed client
 * coordinates, with fonts sized from one vertical resolution, and owns the Info window. Clicks
 * reach the outside only through the outputs. chooseRate uses the same click path as the user,
 * while markRate sets marks directly and fires nothing. fitFrame shrinks the client area once a
 * show or move reveals the frame, keeping the outer size. A close hides the owned windows, then
 * fires closeRequested once.
 */
#include "shell/MainWindow.h"

#include "base/Text.h"
#include "shell/AppIcon.h"
#include "shell/InfoWindow.h"
#include "shell/StaticLabel.h"
#include "shell/WindowStyle.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace ferrolink {

namespace {

using Sizing = StaticLabel::Sizing;

// Client-area geometry of the controls, with their texts and point sizes.
struct LabelLayout {
    const char* text;
    QRect geometry;
    int points;
    // FollowsText labels resize to each new text from their top-left corner; Fixed ones keep this
    // box and clip.
    Sizing sizing;
};

constexpr LabelLayout kFrequencyCaption = {"Freq", {30, 10, 30, 15}, 8, Sizing::FollowsText};
constexpr LabelLayout kFrequencyDisplay = {"", {75, 10, 70, 15}, 8, Sizing::FollowsText};
constexpr LabelLayout kStreamCaption = {"Stream", {160, 10, 37, 17}, 8, Sizing::FollowsText};
constexpr LabelLayout kRateDisplay = {"", {200, 10, 59, 15}, 8, Sizing::Fixed};
constexpr LabelLayout kRateUnit = {"s/sec", {245, 10, 37, 20}, 10, Sizing::FollowsText};
constexpr LabelLayout kSampleRateCaption = {"SR", {30, 40, 23, 20}, 10, Sizing::FollowsText};
constexpr LabelLayout kStatusLine = {"", {15, 95, 280, 15}, 8, Sizing::Fixed};

struct ChoiceLayout {
    const char* text;
    QRect geometry;
};

// A button's group id is its index plus one, 1 to 3; the idClicked handler and rateButton rely on
// RateChoice having those values.
constexpr std::array<ChoiceLayout, 3> kRateChoices = {{
    {"50kHz", {80, 40, 55, 20}},
    {"100kHz", {140, 40, 55, 20}},
    {"200kHz", {205, 40, 70, 20}},
}};

constexpr QRect kInfoButton = {15, 70, 45, 20};
constexpr int kControlPoints = 8;

} // namespace

// Takes the margins off each side and clamps at zero: an outer 308 x 139 with margins 4, 23, 4, 4
// gives 300 x 112.
QSize clientSizeForOuter(const QSize& outer, const QMargins& frame)
{
    return {std::max(0, outer.width() - frame.left() - frame.right()),
            std::max(0, outer.height() - frame.top() - frame.bottom())};
}

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("Ferrolink"));
    setWindowIcon(appIcon());
    // CustomizeWindowHint limits the title bar to the buttons listed here, so there is no maximise
    // button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    applyFaceColours(*this);
    // Read once, so every control's font is sized from the same resolution.
    const int dpiY = logicalDpiY();
    setFont(sansFont(kControlPoints, dpiY));
    // No frame is known before the window is first shown; fitFrame() then
    // takes the frame off the client area.
    setFixedSize(kOuterSize);
    move(kPosition);

    auto addLabel = [this, dpiY](const LabelLayout& layout) {
        auto* label = new StaticLabel(QString::fromLatin1(layout.text), layout.geometry, layout.sizing, this);
        label->setFont(sansFont(layout.points, dpiY));
        return label;
    };
    m_frequencyCaption = addLabel(kFrequencyCaption);
    m_frequencyDisplay = addLabel(kFrequencyDisplay);
    m_streamCaption = addLabel(kStreamCaption);
    m_rateDisplay = addLabel(kRateDisplay);
    m_rateUnit = addLabel(kRateUnit);
    m_sampleRateCaption = addLabel(kSampleRateCaption);
    m_statusLine = addLabel(kStatusLine);

    // Exclusive, and nothing marked until the start sequence chooses.
    m_rateGroup = new QButtonGroup(this);
    m_rateGroup->setExclusive(true);
    for (std::size_t i = 0; i < kRateChoices.size(); ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(kRateChoices[i].text), this);
        button->setGeometry(kRateChoices[i].geometry);
        button->setFont(sansFont(kControlPoints, dpiY));
        m_rateGroup->addButton(button, static_cast<int>(i) + 1);
        m_rateButtons[i] = button;
    }
    // Made after the buttons and parented to the window, as makeCompactChoiceStyle requires, so it
    // outlives them.
    QStyle* choiceStyle = makeCompactChoiceStyle(this);
    for (QRadioButton* button : m_rateButtons)
        button->setStyle(choiceStyle);
    // idClicked comes after the button is marked, and also for a click on
    // the choice that is already marked.
    QObject::connect(m_rateGroup, &QButtonGroup::idClicked, this,
                     [this](int id) { rateChosen.fire(static_cast<RateChoice>(id)); });

    m_infoButton = new QPushButton(QStringLiteral("Info"), this);
    m_infoButton->setGeometry(kInfoButton);
    m_infoButton->setFont(sansFont(kControlPoints, dpiY));
    m_infoButton->setAutoDefault(false);
    m_infoButton->setDefault(false);
    QObject::connect(m_infoButton, &QPushButton::clicked, this, [this] { infoPressed.fire(); });

    m_infoWindow = new InfoWindow(this);
}

MainWindow::~MainWindow() = default;

QRadioButton* MainWindow::rateButton(RateChoice choice) const
{
    // RateChoice values 1 to 3 map to indices 0 to 2.
    return m_rateButtons[static_cast<std::size_t>(choice) - 1];
}

void MainWindow::showFrequency(std::int32_t frequencyHz)
{
    m_frequencyDisplay->showText(QString::fromStdString(integerToText(frequencyHz)));
}

void MainWindow::showRate(const std::string& text)
{
    // Latin-1 turns each byte into one character, so nothing is decoded as UTF-8, unlike the
    // status line.
    m_rateDisplay->showText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void MainWindow::showStatus(const std::string& text)
{
    m_statusLine->showText(QString::fromStdString(text));
}

void MainWindow::chooseRate(RateChoice choice)
{
    // click() marks the button and emits clicked synchronously, so rateChosen fires before this
    // returns; on a disabled button it does nothing.
    rateButton(choice)->click();
}

void MainWindow::enableRateChoices(bool enabled)
{
    for (QRadioButton* button : m_rateButtons)
        button->setEnabled(enabled);
}

void MainWindow::markRate(std::optional<RateChoice> choice)
{
    // setChecked, unlike a click, fires nothing. An exclusive group keeps one
    // button marked, so it lets go for a moment to mark none.
    if (choice) {
        rateButton(*choice)->setChecked(true);
        return;
    }
    m_rateGroup->setExclusive(false);
    for (QRadioButton* button : m_rateButtons)
        button->setChecked(false);
    m_rateGroup->setExclusive(true);
}

void MainWindow::runStartHandler()
{
    // created fires first, so its handlers can set texts and marks before the window appears.
    created.fire();
    show();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Owned windows are asked to close first, which hides them.
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Only direct children that are windows, such as the Info window, whose close only hides it.
    for (QWidget* child : children) {
        if (child->isWindow())
            child->close();
    }
    // Later closes still hide the children and are accepted, but closeRequested stays silent.
    if (!m_closeHandled) {
        m_closeHandled = true;
        closeRequested.fire();
    }
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitFrame();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // A window manager that adds its frame after mapping moves the client
    // area into it: the margins are known from then on.
    fitFrame();
}

void MainWindow::fitFrame()
{
    const QRect outer = frameGeometry();
    const QRect client = geometry();
    // Both rectangles use the same inclusive right and bottom, so the differences are margins: a
    // frame at 400,200 of 308 x 139 around a client at 404,223 of 300 x 112 gives 4, 23, 4, 4.
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                         outer.bottom() - client.bottom());
    // A negative margin means the frame is not known yet; the size stays as it is.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return;
    const QSize wanted = clientSizeForOuter(kOuterSize, frame);
    // Only on a change, so later shows and moves with the same margins do not resize again.
    if (wanted != size())
        setFixedSize(wanted);
}

} // namespace ferrolink
