#pragma once

#include <QString>
#include <QTextDocument>

namespace orvel::ui {

// Tooltips and a message box's informative text are taken as rich text whenever
// Qt guesses that they "might be"; a text that comes from the store, the system
// or the line (a device name, a why-line) is shown as the characters it holds.
inline QString plainText(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace orvel::ui
