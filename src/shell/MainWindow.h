// MainWindow: the one window the user normally sees.
//
// Shows the last requested frequency and the stream rate, offers the three
// sample rates and opens the Info window, which it owns. Its place and size
// are the same at every start: the frame's top-left corner at 400,200 and
// an outer size of 308 x 139, frame and title bar included, so the client
// area is whatever the window system's frame leaves of that.
//
// Inputs:  showFrequency, showRate, chooseRate (as a click would),
//          markRate (shows a rate chosen elsewhere; fires nothing),
//          enableRateChoices, showStatus (a line along the foot of the
//          window, empty until given).
// Outputs: created (start handler, before the window is shown),
//          rateChosen (each click on a rate choice, also on the marked one),
//          infoPressed, closeRequested (after the child windows are hidden;
//          once, however often a close is asked for).
#pragma once

#include "base/Output.h"
#include "radio/RateChoice.h"
#include "shell/StaticLabel.h"

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QButtonGroup;
class QPushButton;
class QRadioButton;

namespace ferrolink {

class InfoWindow;

// The client size that makes a window with the given frame margins come out
// at the given outer size (never below zero).
QSize clientSizeForOuter(const QSize& outer, const QMargins& frame);

class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QPoint kPosition{400, 200};
    static constexpr QSize kOuterSize{308, 139};

    MainWindow();
    ~MainWindow() override;

    Output<> created;
    Output<RateChoice> rateChosen;
    Output<> infoPressed;
    Output<> closeRequested;

    // The frequency as decimal digits, "-" in front when negative.
    void showFrequency(std::int32_t frequencyHz);
    // The rate text as it comes; the display keeps its size and clips.
    void showRate(const std::string& text);
    // As a user click: marks the choice, then fires rateChosen.
    void chooseRate(RateChoice choice);
    // Marks the choice, or none when the rate in force is not one of the
    // three; rateChosen is not fired.
    void markRate(std::optional<RateChoice> choice);
    // Whether the rate choices take clicks (not while the radio serves
    // several programs' streams, which a click would move under them).
    void enableRateChoices(bool enabled);
    // The status line's text, as it comes.
    void showStatus(const std::string& text);

    // Fires created, then shows the window.
    void runStartHandler();

    InfoWindow& infoWindow() { return *m_infoWindow; }

    StaticLabel* frequencyCaption() const { return m_frequencyCaption; }
    StaticLabel* frequencyDisplay() const { return m_frequencyDisplay; }
    StaticLabel* streamCaption() const { return m_streamCaption; }
    StaticLabel* rateDisplay() const { return m_rateDisplay; }
    StaticLabel* rateUnit() const { return m_rateUnit; }
    StaticLabel* sampleRateCaption() const { return m_sampleRateCaption; }
    StaticLabel* statusLine() const { return m_statusLine; }
    QRadioButton* rateButton(RateChoice choice) const;
    QPushButton* infoButton() const { return m_infoButton; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Once the window system reports its frame, shrinks the client area so
    // that frame and client together keep the outer size.
    void fitFrame();

    StaticLabel* m_frequencyCaption = nullptr;
    StaticLabel* m_frequencyDisplay = nullptr;
    StaticLabel* m_streamCaption = nullptr;
    StaticLabel* m_rateDisplay = nullptr;
    StaticLabel* m_rateUnit = nullptr;
    StaticLabel* m_sampleRateCaption = nullptr;
    StaticLabel* m_statusLine = nullptr;
    std::array<QRadioButton*, 3> m_rateButtons = {};
    QButtonGroup* m_rateGroup = nullptr;
    QPushButton* m_infoButton = nullptr;
    InfoWindow* m_infoWindow = nullptr; // owned window, deleted with this one
    bool m_closeHandled = false;
};

} // namespace ferrolink
