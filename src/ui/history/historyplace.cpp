/*
 * Turns the Traffic History's kept size and column widths into the settings store's texts and
 * back. Reading is tolerant: a text over the length limit gives nothing, any item without a
 * positive number is skipped, and every figure kept is held within the HistoryPlace bounds.
 */
#include "ui/history/historyplace.h"

#include <QStringList>

#include <algorithm>

namespace orvel::ui {

namespace {

// The store's texts are small; anything longer is not a place this window wrote.
constexpr qsizetype kTextLimit = 1024;
// Caps how many distinct column names one text can add, so a long list of made-up names stops
// growing the map here.
constexpr std::size_t kColumnsLimit = 64;

// Spaces around the figure are allowed; an empty text or one such as "12a" gives nullopt.
std::optional<int> number(QStringView text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

std::optional<QSize> sizeFromText(QStringView text)
{
    if (text.size() > kTextLimit)
        return std::nullopt;
    // The first x in either case splits the text, so "1000 X 480" reads as 1000 by 480.
    // Out-of-range figures are pulled in, not refused: "100x50000" becomes 320 by 8192.
    const qsizetype x = text.indexOf(u'x', 0, Qt::CaseInsensitive);
    if (x < 0)
        return std::nullopt;
    const std::optional<int> width = number(text.first(x));
    const std::optional<int> height = number(text.sliced(x + 1));
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return QSize(*width, *height)
        .expandedTo(HistoryPlace::kMinimumSize)
        .boundedTo(HistoryPlace::kMaximumSize);
}

QString sizeToText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

std::map<QString, int> widthsFromText(QStringView text)
{
    std::map<QString, int> widths;
    if (text.size() > kTextLimit)
        return widths;
    for (QStringView item : text.split(u',')) {
        item = item.trimmed();
        // The last space splits name from figure, so a name may itself hold spaces. An item with
        // no space is skipped, and so is one whose only space was trimmed away.
        const qsizetype space = item.lastIndexOf(u' ');
        if (space <= 0)
            continue;
        const QString name = item.first(space).trimmed().toString().toLower();
        const std::optional<int> width = number(item.sliced(space + 1));
        if (name.isEmpty() || !width || *width <= 0)
            continue;
        // Once the cap is reached, a name already present may still be overwritten; for a repeated
        // name, the later item wins.
        if (widths.size() >= kColumnsLimit && !widths.count(name))
            continue;
        widths[name] = std::clamp(*width, HistoryPlace::kMinimumWidth, HistoryPlace::kMaximumWidth);
    }
    return widths;
}

QString widthsToText(const std::map<QString, int> &widths)
{
    QStringList items;
    for (const auto &[name, width] : widths)
        items << QStringLiteral("%1 %2").arg(name).arg(width);
    return items.join(QStringLiteral(", "));
}

} // namespace orvel::ui
