// Any text in the Command List's box: what is cut from it and sent.

#include "rig.h"
#include "ui/cmdlist/form3.h"
#include "ui/main/commandlisthost.h"

#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

using namespace orvel;

namespace {

struct Host final : ui::CommandListHost
{
    void setStatusFrameVisible(bool) override {}
    void bringToFront() override {}
};

struct Rig : fuzz::MonitorRig
{
    Host host;
    ui::Form3 window{monitor, host};
    QLineEdit *text1 = window.findChild<QLineEdit *>(QStringLiteral("Text1"));
    QPushButton *send = window.findChild<QPushButton *>(QStringLiteral("Command1"));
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
    rig->text1->setText(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QByteArray box = rig->text1->text().toLatin1();
    const QByteArray &sent = rig->window.listCommand();
    // The text before the box's first "[", unchanged, and one CR.
    const qsizetype cut = box.indexOf('[');
    const QByteArray expected = (cut < 0 ? box : box.left(cut)) + '\r';
    if (sent != expected || sent.contains('['))
        std::abort();
    rig->send->click(); // the port is closed: shown, and marked unanswered later
    if (rig->monitor.txd().size() > 1 + 7 * std::min(sent.size(), monitor::kRenderLimit))
        std::abort();
    if (!rig->monitor.lastCommand().isEmpty())
        std::abort(); // the Command List never touches LastCommand
    return 0;
}
