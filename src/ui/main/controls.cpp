/*
 * Builds the main window's controls: each gets its object name, a twips rectangle turned into
 * pixels by toPixels, and a font. makeDisplay is a makeLabel with a white sunken panel.
 * makeColouredButton is a makeButton with its own colour. makeButton names, captions and places
 * its button through the place template.
 */
#include "ui/main/controls.h"

#include "ui/common/access.h"

namespace orvel::ui::controls {

QFrame *makeFrame(QWidget *parent, const char *name, const TwipsRect &place)
{
    auto *frame = new access::Group(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(toPixels(place));
    useSystemFrameColours(frame);
    return frame;
}

QLabel *makeLabel(QWidget *parent, const char *name, const char *text, const TwipsRect &place,
                  const QFont &font, Qt::Alignment alignment)
{
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    // The accessible name is copied from the text only once, so a display made with empty text
    // starts with an empty name.
    label->setAccessibleName(label->text());
    // Plain text, so that markup-like characters are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(toPixels(place));
    label->setFont(font);
    label->setAlignment(alignment);
    return label;
}

QLabel *makeDisplay(QWidget *parent, const char *name, const TwipsRect &place, const QFont &font)
{
    QLabel *display = makeLabel(parent, name, "", place, font, Qt::AlignLeft | Qt::AlignVCenter);
    display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    display->setLineWidth(1);
    setBackground(display, fromBgr(kWhite));
    // The window's black, not the frame's text colour: the display is white under every theme.
    setForeground(display, fromBgr(kBlack));
    return display;
}

QPushButton *makeButton(QWidget *parent, const char *name, const char *caption, const TwipsRect &where,
                        const QFont &font)
{
    auto *button = place(new QPushButton(parent), name, caption, where, font);
    // Not auto-default, so taking focus does not make it a default button.
    button->setAutoDefault(false);
    useSystemButtonColours(button);
    return button;
}

QPushButton *makeColouredButton(QWidget *parent, const char *name, const char *caption,
                                const TwipsRect &where, const QFont &font, unsigned int colour)
{
    QPushButton *button = makeButton(parent, name, caption, where, font);
    // Applied after makeButton's system colours, so this BGR colour takes their place.
    setButtonColour(button, fromBgr(colour));
    return button;
}

} // namespace orvel::ui::controls
