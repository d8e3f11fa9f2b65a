#include "app/startup.h"
#include "port/storedport.h"

#include "port/portchoice.h"
#include "port/seriallink.h"
#include "protocol/keystone.h"
#include "settings/settingsstore.h"

namespace orvel::app {

StartUpResult runStartUp(StartUpHost &host, port::PortChoice &choice, const settings::SettingsStore &store,
                         port::SerialLink &link)
{
    // 1. The compact view.
    host.setOuterHeightTwips(ui::kCompactOuterHeightTwips);

    // 2, 3. The stored number; a missing key reads as 0, a number too large for 16 bits is unusable.
    // A store that cannot be read at all (not a regular file, far too large) is as good as none;
    // the operator is told, and the panel works on without it.
    if (const QString why = store.readFailure(); !why.isEmpty())
        qWarning("The settings store is not used: %s", qPrintable(why));
    const std::optional<qint16> stored = port::storedPortNumber(store);
    if (stored)
        choice.ComPortNo = *stored;
    if (!stored || !port::isUsablePort(choice.ComPortNo)) {
        host.showComPortDialogModal();
        return StartUpResult::DialogShown;
    }

    // 4 to 6. The line settings, the port number, the open.
    link.setSettings(port::SerialLink::kLineSettings);
    link.setPortNumber(choice.ComPortNo);
    // A server on the network opens while the event loop runs on: start-up goes on at once
    // and the window shows, its title saying that the port is connecting.
    const bool opened = link.open();
    const bool opening = !opened && link.isOpening();
    if (!opened && !opening) {
        host.showComPortDialogModal();
        return StartUpResult::DialogShown;
    }

    // 7. Timer2 1000 ms and Timer4 1200 ms, both left disabled.
    host.applyStartUpTimerIntervals();

    // 8, 9. Centred across, lifted above the vertical centre; a short screen may give a negative top.
    const QSize screen = host.screenSizeTwips();
    host.setOuterLeftTwips((screen.width() - host.outerWidthTwips()) / 2);
    host.setOuterTopTwips((screen.height() - ui::kCompactOuterHeightTwips) / 2 - ui::kStartUpLiftTwips);

    // 10 to 12.
    host.selectKeystoneEntry(protocol::kKeystoneZeroEntry);
    host.enableResizeButtons();
    host.resetReplyAndRepeatState();
    return opening ? StartUpResult::PortOpening : StartUpResult::PortOpened;
}

} // namespace orvel::app
