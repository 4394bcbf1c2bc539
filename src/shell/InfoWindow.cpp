#include "shell/InfoWindow.h"

#include <QLabel>
#include <QPushButton>

namespace ferrolink {

const char InfoWindow::kSettingsText[] =
    "HiQSDR                         SDR-IP\r\n"
    "\r\n"
    "IP 192.168.2.196            IP 127.0.0.1\r\n"
    "\r\n"
    "Cntrl port 48248             Port 50\r\n"
    "\r\n"
    "Rx port    48247             Serial HIQSDR\r\n";

QPoint centredPosition(const QRect& owner, const QSize& own)
{
    const int left = owner.left() + (owner.width() - own.width()) / 2;
    const int top = owner.top() + (owner.height() - own.height()) / 2;
    return {left < 0 ? 0 : left, top < 0 ? 0 : top};
}

InfoWindow::InfoWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Info"));
    setFixedSize(312, 262);
    move(35, 105);

    m_credit = new QLabel(QStringLiteral("  Made by the Ferrolink developers\r\nFerrolink v. 0.9b"), this);
    m_credit->setGeometry(10, 15, 290, 50);
    m_credit->setAlignment(Qt::AlignCenter);

    m_settings = new QLabel(QString::fromLatin1(kSettingsText), this);
    m_settings->setGeometry(60, 85, 205, 120);

    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setGeometry(135, 215, 55, 20);
    closeButton->setAutoDefault(false);
    QObject::connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

void InfoWindow::centreOverOwner()
{
    move(centredPosition(parentWidget()->frameGeometry(), frameGeometry().size()));
}

void InfoWindow::runStartHandler()
{
    show();
}

} // namespace ferrolink
