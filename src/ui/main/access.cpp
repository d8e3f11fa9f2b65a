#include "ui/main/form1.h"

#include "ui/common/access.h"
#include "ui/common/look.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace orvel::ui {

namespace {

// What a screen reader says of each control of the main window. Buttons, options
// and labels are named by their captions unless a name is given here; frames by
// their headings; the three displays by the text they show.
constexpr access::Row kAccess[] = {
    {"Form1", nullptr, "Projector control panel. Ctrl+H switches between the compact and the full view."},
    // Top row.
    {"Frame1", "POWER", nullptr},
    {"Command17", nullptr, "Power on"},
    {"Command18", nullptr, "Power off"},
    {"Frame2", "Input Change", nullptr},
    {"Frame16", "VOLUME", nullptr},
    {"Command48", "Volume up",
     "Acts on the mouse only: a press raises the volume by ten steps, holding it repeats one step every "
     "100 ms. From the keyboard: Ctrl+H, Command Table, then \"Volume up/down\" with VOUD +10."},
    {"Command49", "Volume down",
     "Acts on the mouse only: a press lowers the volume by ten steps, holding it repeats one step every "
     "100 ms. From the keyboard: Ctrl+H, Command Table, then \"Volume up/down\" with VOUD -10."},
    {"Frame5", "AV Mute", nullptr},
    {"Command24", nullptr, "AV Mute on"},
    {"Command32", nullptr, "AV Mute off"},
    {"Frame19", "Inside SP", nullptr},
    {"Command1", nullptr, "Inside speaker on"},
    {"Command2", nullptr, "Inside speaker off"},
    // Second row.
    {"Frame6", "Resize", nullptr},
    {"Option1", nullptr, "Resize commands for the Computer input"},
    {"Option4", nullptr, "Resize commands for the DVI input"},
    {"Option2", nullptr, "Resize commands for the S-Video input"},
    {"Option3", nullptr, "Resize commands for the Video input"},
    {"Line1", "Divider", nullptr},
    {"Command23", nullptr, "Resize normal"},
    {"Command5", nullptr, "Resize stretch"},
    {"Command7", nullptr,
     "Resize dot by dot. Acts on the mouse only: sends the moment a mouse button goes down on it. From the "
     "keyboard: Ctrl+H, Command Table, then \"Resize Computer Dot by Dot\" or \"Resize DVI Dot by Dot\"."},
    {"Command8", nullptr, "Resize full"},
    {"Command14", nullptr, "Resize border"},
    {"Command15", nullptr, "Resize area zoom"},
    {"Command19", nullptr, "Resize vertical stretch"},
    {"Frame17", "Fan Mode", nullptr},
    {"Command11", nullptr, "Fan mode normal"},
    {"Command12", nullptr, "Fan mode high"},
    {"Frame3", "Eco+Quiet", nullptr},
    {"Command6", nullptr, "Eco+Quiet on"},
    {"Command10", nullptr, "Eco+Quiet off"},
    {"Frame7", "FREEZE", nullptr},
    {"Command25", nullptr, "Freeze on"},
    {"Command26", nullptr, "Freeze off"},
    {"Frame4", "OSD Display", nullptr},
    {"Command21", nullptr, "On-screen display on"},
    {"Command22", nullptr, "On-screen display off"},
    // Third row.
    {"Frame10", "KEYSTONE", nullptr},
    {"Combo1", "Keystone value", "Keystone value, from +80 to -80; SEND sends the value chosen here"},
    // The editable field inside the list: a reader that lands on it says what it sets.
    {"Combo1Text", "Keystone value", "Keystone value, from +80 to -80; SEND sends the value chosen here"},
    {"Command4", nullptr, "Sends the keystone value"},
    {"Command16", nullptr, "Closes the port and ends the program"},
    // Out of view in the compact view.
    {"Frame9", "Traffic", nullptr},
    {"Label11", nullptr, "Sent (TxD)"},
    {"Label12", nullptr, "Received (RxD)"},
    {"Frame15", "Status", nullptr},
    {"Label25", nullptr, "Status display"},
    {"Command74", nullptr, "Opens the Command List: every command of the projector, to edit and send"},
};

// Left to right, top to bottom, frame by frame; an option group is one stop, its
// options are walked with the arrow keys.
constexpr const char *kTabOrder[] = {
    "Command17", "Command18",                                        // POWER
    "Command27", "Command3",  "Command9",  "Command36",              // Input Change
    "Command37", "Command39", "Command38",                           //
    "Command48", "Command49",                                        // VOLUME
    "Command24", "Command32",                                        // AV Mute
    "Command1",  "Command2",                                         // Inside SP
    "Command13",                                                     // Auto Sync
    "Option1",   "Option4",   "Option2",   "Option3",                // Resize
    "Command23", "Command5",  "Command7",                            //
    "Command8",  "Command14", "Command15", "Command19",              //
    "Command11", "Command12",                                        // Fan Mode
    "Command6",  "Command10",                                        // Eco+Quiet
    "Command25", "Command26",                                        // FREEZE
    "Command21", "Command22",                                        // OSD Display
    "Combo1",    "Command4",                                         // KEYSTONE
    "Command16",                                                     // END
    "Command44", "Command46", "Command30", "Command45", "Command20", // queries
    "Command31", "Command54", "Command28", "Command34", "Command47", //
    "Command29", "Command35",                                        //
    "Command33", "Command74",                                        // COM, Command Table
};

// The panel opens on POWER "On": switching the projector on is where a session starts.
constexpr auto kFirstFocus = "Command17";

} // namespace

void Form1::buildAccess()
{
    access::describe(this, kAccess);
    // The keystone list is labelled by its frame's heading, as a reader names a list on Linux.
    findChild<QLabel *>(QStringLiteral("Label13"))->setBuddy(m_keystone);
    access::orderTabs(this, kTabOrder);
    access::activateButtonsOnReturn(this);
    showFocusRing(this);
    if (auto *first = findChild<QPushButton *>(QString::fromLatin1(kFirstFocus)))
        first->setFocus();
}

} // namespace orvel::ui
