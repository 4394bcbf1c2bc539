// MainWindow: the one window the user normally sees.
//
// Shows the last requested frequency and the stream rate, offers the three
// sample rates and opens the Info window, which it owns.
//
// Inputs:  showFrequency, showRate, chooseRate (as a click would).
// Outputs: created (start handler, before the window is shown),
//          rateChosen (each click on a rate choice, also on the marked one),
//          infoPressed, closeRequested (after the child windows are hidden).
#pragma once

#include "net/Output.h"
#include "radio/RadioControl.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace ferrolink {

class InfoWindow;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    Output<> created;
    Output<RateChoice> rateChosen;
    Output<> infoPressed;
    Output<> closeRequested;

    void showFrequency(std::int32_t frequencyHz);
    void showRate(const std::string& text);
    void chooseRate(RateChoice choice);

    // Fires created, then shows the window.
    void runStartHandler();

    InfoWindow& infoWindow() { return *m_infoWindow; }

    QLabel* frequencyDisplay() const { return m_frequencyDisplay; }
    QLabel* rateDisplay() const { return m_rateDisplay; }
    QRadioButton* rateButton(RateChoice choice) const;
    QPushButton* infoButton() const { return m_infoButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_frequencyDisplay = nullptr;
    QLabel* m_rateDisplay = nullptr;
    QRadioButton* m_rateButtons[3] = {};
    QButtonGroup* m_rateGroup = nullptr;
    QPushButton* m_infoButton = nullptr;
    InfoWindow* m_infoWindow = nullptr; // child window, owned through Qt
};

} // namespace ferrolink
