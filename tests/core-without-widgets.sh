#!/bin/sh
# The core library draws nothing: the programs on it alone load no Qt Gui or Widgets,
# and no header or source below the windows includes a toolkit header.
# Usage: core-without-widgets.sh SOURCE_DIR PROGRAM...
set -u
source_dir=$1
shift
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | grep NEEDED) || { echo "$program: no dynamic section"; status=1; continue; }
    if echo "$needed" | grep -E 'libQt6(Widgets|Gui)' ; then
        echo "$program: links Qt Gui or Widgets"
        status=1
    fi
    echo "$needed" | grep -q 'libQt6Core' || { echo "$program: no Qt Core among its libraries?"; status=1; }
done
for folder in protocol line port settings system monitor script fleet; do
    [ -d "$source_dir/src/$folder" ] || continue
    if grep -rnE '#include *[<"](Qt(Widgets|Gui)/|QWidget|QApplication|QGuiApplication|QPainter|QColor|QFont|QPixmap|QIcon|QImage|ui/|app/)' \
        "$source_dir/src/$folder"; then
        echo "src/$folder: includes from the windows or the toolkit above the core"
        status=1
    fi
done
[ $status -eq 0 ] && echo "the core and the programs on it are free of Qt Gui and Widgets"
exit $status
