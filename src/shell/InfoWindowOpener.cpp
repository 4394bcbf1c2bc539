/*
 * Shows the Info window and brings it forward at once; a close is only queued, for the event loop
 * to run later.
 */
#include "shell/InfoWindowOpener.h"

#include "shell/InfoWindow.h"

#include <QMetaObject>

namespace ferrolink {

void InfoWindowOpener::showInfo()
{
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void InfoWindowOpener::closeInfo()
{
    QMetaObject::invokeMethod(&m_window, &QWidget::close, Qt::QueuedConnection);
}

} // namespace ferrolink
