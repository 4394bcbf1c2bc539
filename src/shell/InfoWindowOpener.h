// InfoWindowOpener: shows the Info window, or queues a close request for
// it that the event loop handles later.
#pragma once

namespace ferrolink {

class InfoWindow;

class InfoWindowOpener {
public:
    explicit InfoWindowOpener(InfoWindow& window)
        : m_window(window)
    {
    }

    // Shows the window where it was last and brings it to the front.
    void showInfo();
    // Queues a close request; handling it hides the window.
    void closeInfo();

private:
    InfoWindow& m_window;
};

} // namespace ferrolink
