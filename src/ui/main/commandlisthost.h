#pragma once

namespace orvel::ui {

// What the Command List window may do to the main window, and nothing more.
// Sending goes through the traffic monitor's Hyouji; the timers are the monitor's too.
class CommandListHost
{
public:
    virtual ~CommandListHost() = default;

    // Frame15, the STATUS frame: hidden while the Command List window is open.
    virtual void setStatusFrameVisible(bool visible) = 0;
    // Shows the main window and brings it to the front.
    virtual void bringToFront() = 0;
};

} // namespace orvel::ui
