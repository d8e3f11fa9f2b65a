#pragma once

#include "ui/common/look.h"
#include "ui/common/twips.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

// How the main window makes its controls: each named as in the window
// definition, placed in twips, with a name for screen readers and test robots.
namespace orvel::ui::controls {

// A frame without a caption of its own, in the system button-face colour; a
// screen reader hears it as a grouping, named in the window's table.
QFrame *makeFrame(QWidget *parent, const char *name, const TwipsRect &place);

QLabel *makeLabel(QWidget *parent, const char *name, const char *text, const TwipsRect &place,
                  const QFont &font, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);

// A white display with a single border, for texts that come off the line. Its
// accessible name is the text it shows (see access::showOnDisplay).
QLabel *makeDisplay(QWidget *parent, const char *name, const TwipsRect &place, const QFont &font);

// A plain button in the system colours.
QPushButton *makeButton(QWidget *parent, const char *name, const char *caption, const TwipsRect &place,
                        const QFont &font);

// A button in a colour of its own.
QPushButton *makeColouredButton(QWidget *parent, const char *name, const char *caption,
                                const TwipsRect &place, const QFont &font, unsigned int colour);

template <typename Button>
Button *place(Button *button, const char *name, const char *caption, const TwipsRect &where,
              const QFont &font)
{
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    button->setAccessibleName(QString::fromLatin1(caption));
    button->setGeometry(toPixels(where));
    button->setFont(font);
    return button;
}

} // namespace orvel::ui::controls
