#include "shell/MainWindow.h"

#include "net/Text.h"
#include "shell/InfoWindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace ferrolink {

namespace {

QLabel* makeLabel(QWidget* parent, const char* text, int left, int top, int width, int height)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setGeometry(left, top, width, height);
    return label;
}

} // namespace

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("Ferrolink"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(308, 139);
    move(400, 200);

    makeLabel(this, "Freq", 30, 10, 30, 15);
    m_frequencyDisplay = makeLabel(this, "", 75, 10, 70, 15);
    makeLabel(this, "Stream", 160, 10, 37, 17);
    m_rateDisplay = makeLabel(this, "", 200, 10, 59, 15);
    makeLabel(this, "s/sec", 245, 10, 37, 20);
    makeLabel(this, "SR", 30, 40, 23, 20);

    m_rateGroup = new QButtonGroup(this);
    m_rateGroup->setExclusive(true);
    const struct {
        const char* text;
        int left;
        int width;
    } choices[3] = {{"50kHz", 80, 55}, {"100kHz", 140, 55}, {"200kHz", 205, 70}};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(choices[i].text), this);
        button->setGeometry(choices[i].left, 40, choices[i].width, 20);
        m_rateGroup->addButton(button, i + 1);
        m_rateButtons[i] = button;
    }
    QObject::connect(m_rateGroup, &QButtonGroup::idClicked, this,
                     [this](int id) { rateChosen.fire(static_cast<RateChoice>(id)); });

    m_infoButton = new QPushButton(QStringLiteral("Info"), this);
    m_infoButton->setGeometry(15, 70, 45, 20);
    m_infoButton->setAutoDefault(false);
    QObject::connect(m_infoButton, &QPushButton::clicked, this, [this] { infoPressed.fire(); });

    m_infoWindow = new InfoWindow(this);
}

MainWindow::~MainWindow() = default;

QRadioButton* MainWindow::rateButton(RateChoice choice) const
{
    return m_rateButtons[static_cast<int>(choice) - 1];
}

void MainWindow::showFrequency(std::int32_t frequencyHz)
{
    m_frequencyDisplay->setText(QString::fromStdString(integerToText(frequencyHz)));
}

void MainWindow::showRate(const std::string& text)
{
    m_rateDisplay->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void MainWindow::chooseRate(RateChoice choice)
{
    rateButton(choice)->click();
}

void MainWindow::runStartHandler()
{
    created.fire();
    show();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    m_infoWindow->close();
    closeRequested.fire();
    event->accept();
}

} // namespace ferrolink
