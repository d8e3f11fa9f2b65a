// Any text in the port dialog's box, as typed or pasted: the dialog's own handling.

#include "port/portmap.h"
#include "rig.h"
#include "ui/comport/form2.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

using namespace orvel;

namespace {

struct Rig : fuzz::LinkRig
{
    const port::SerialDeviceList devices;
    port::PortMap portMap{store, devices};
    ui::Form2 dialog{choice, link, store, portMap};
    QLineEdit *text1 = dialog.findChild<QLineEdit *>(QStringLiteral("Text1"));
};

Rig *rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startWidgets(argc, argv);
    rig = new Rig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qint16 before = rig->choice.ComPortNo;
    rig->text1->setText(typed);
    const QString shown = rig->text1->text();
    const qint16 after = rig->choice.ComPortNo;
    if (after < 0 || after > 15)
        std::abort(); // never a number outside the ports
    if (after != before && !port::isUsablePort(after))
        std::abort();
    // The box keeps what was typed (as the box itself takes it), or falls back to "0".
    QLineEdit plain;
    plain.setText(typed);
    if (shown != plain.text() && shown != QLatin1String("0")) {
        std::fprintf(stderr, "box shows \"%s\" after \"%s\"\n", qPrintable(shown), qPrintable(typed));
        std::abort();
    }
    // A whole number from 1 to 15 is taken as the port in force.
    static const QRegularExpression whole(QStringLiteral("^\\s*0*([0-9]{1,2})\\s*$"));
    const QRegularExpressionMatch match = whole.match(plain.text());
    if (match.hasMatch() && port::isUsablePort(match.captured(1).toInt()) &&
        after != match.captured(1).toInt())
        std::abort();
    return 0;
}
