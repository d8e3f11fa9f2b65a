#pragma once

#include <QSize>
#include <QString>
#include <QStringView>

#include <map>
#include <optional>

namespace orvel::ui {

// Where the Traffic History was left: its size and the widths of its columns, as the
// settings store keeps them in section "TrafficHistory": key "Size" ("1000x480") and key
// "Columns" ("time 96, since 80, direction 64"). The texts are read tolerantly: spaces
// anywhere, unknown column names and items that make no sense are passed over, and figures
// are held within sane bounds, so a hand-edited or older store never spoils the window.
struct HistoryPlace
{
    static constexpr QSize kMinimumSize{320, 200};
    static constexpr QSize kMaximumSize{8192, 8192};
    static constexpr int kMinimumWidth = 16;
    static constexpr int kMaximumWidth = 4096;

    std::optional<QSize> size;
    std::map<QString, int> widths; // column name -> pixels
};

std::optional<QSize> sizeFromText(QStringView text);
QString sizeToText(QSize size);
std::map<QString, int> widthsFromText(QStringView text);
QString widthsToText(const std::map<QString, int> &widths);

} // namespace orvel::ui
