// The settings store as a whole file, as a hand edit, another program or a damaged
// disk may leave it: sections, keys, quoting, typed values, line ends and sizes,
// read by start-up and rewritten by the port dialog's OK.

#include "app/startup.h"
#include "port/portmap.h"
#include "port/serialdevices.h"
#include "port/storedport.h"
#include "rig.h"
#include "settings/initext.h"
#include "ui/comport/form2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <unistd.h>

using namespace orvel;

namespace {

using fuzz::Choices;

[[noreturn]] void fail(const char *what, const QByteArray &file = {})
{
    std::fprintf(stderr, "%s\n--- store ---\n%s\n", what, file.left(2000).constData());
    std::abort();
}

class NullHost final : public app::StartUpHost
{
public:
    void setOuterHeightTwips(int) override {}
    void applyStartUpTimerIntervals() override {}
    QSize screenSizeTwips() const override { return {15360, 11520}; }
    int outerWidthTwips() const override { return 10000; }
    void setOuterLeftTwips(int) override {}
    void setOuterTopTwips(int) override {}
    void selectKeystoneEntry(int) override {}
    void enableResizeButtons() override {}
    void resetReplyAndRepeatState() override {}
    void showComPortDialogModal() override {}
};

struct Rig : fuzz::LinkRig
{
    // On a memory file system where there is one: the store is written, and synced, on every input.
    QTemporaryDir folder{
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz_store-XXXXXX") : QString()};
    QString terminal; // a pseudo-terminal that opens
    int master = -1;
    int slave = -1;
    NullHost host;
    const port::SerialDeviceList devices;
    port::PortMap portMap{store, devices};
    std::unique_ptr<ui::Form2> dialog;
    QPushButton *ok = nullptr;

    Rig()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            fail("no pseudo-terminal");
        terminal = QString::fromLocal8Bit(name);
        // Another program's lock, when an input leaves one, is waited for only briefly.
        store.setLockWait(std::chrono::milliseconds(20));
        dialog = std::make_unique<ui::Form2>(choice, link, store, portMap);
        ok = dialog->findChild<QPushButton *>(QStringLiteral("Command1"));
    }
};

Rig *rig = nullptr;

QByteArray oneLine(QByteArray bytes)
{
    return bytes.replace('\n', ' ');
}

// A value the way people and programs write them.
QByteArray value(Choices &in)
{
    static const char *const kDevices[] = {
        "/dev/orvel-fuzz-absent", "<img src=\"/dev/zero\">", "<b>x</b>", "relative/tty", "", "   "};
    switch (in.pick(14)) {
    case 0:
        return QByteArray::number(int(in.pick(40)) - 8);
    case 1:
        return '"' + QByteArray::number(in.pick(20)) + (in.pick(2) ? "\"" : "");
    case 2:
        return rig->terminal.toUtf8();
    case 3:
        return '"' + rig->terminal.toUtf8() + '"';
    case 4:
        return kDevices[in.pick(std::size(kDevices))];
    case 5: {
        const int depth = 1 + int(in.pick(255)) * int(in.pick(255));
        return QByteArray("@Variant(").repeated(depth) + QByteArray("\x00\xff", 2) +
               QByteArray(")").repeated(in.pick(2) ? depth : 0);
    }
    case 6:
        return "@ByteArray(" + QByteArray::number(in.pick(20)) + (in.pick(2) ? ")" : "");
    case 7:
        return "@@" + oneLine(in.bytes(8));
    case 8:
        return QByteArray("\"").repeated(1 + in.pick(5)) + oneLine(in.bytes(6));
    case 9:
        return "\"\\\"\\\\" + oneLine(in.bytes(6)) + '"';
    case 10:
        return QByteArray::number(in.pick(20)) + ", " + QByteArray::number(in.pick(20));
    case 11:
        return QByteArray(1 + in.pick(255) * 16, '9');
    case 12:
        return "  " + QByteArray::number(in.pick(20)) + "." + QByteArray::number(in.pick(10)) + "  ";
    default:
        return oneLine(in.bytes(16));
    }
}

QByteArray key(Choices &in)
{
    static const char *const kKeys[] = {"ComPort", "comport", " ComPort ", "COM1",  "COM3",       "COM9",
                                        "COM15",   "COM0",    "COM16",     "Other", "Ports/COM1", "%General"};
    return kKeys[in.pick(std::size(kKeys))];
}

QByteArray section(Choices &in)
{
    static const char *const kSections[] = {"StartUP", "Ports",    "General", "startup", " StartUP ",
                                            "Other",   "StartUP]", "[Ports",  "",        "Notes"};
    return kSections[in.pick(std::size(kSections))];
}

// Raw bytes under a section of their own, unable to start another.
QByteArray junk(Choices &in)
{
    QByteArray bytes = in.bytes(24);
    bytes.replace('[', '(');
    return "\n[Junk]\n" + bytes;
}

struct Built
{
    QByteArray file;
    QList<QByteArray> markers; // Notes/MarkN=vN lines that must always read back
    bool huge = false;
};

Built build(Choices &in)
{
    Built built;
    const char *const kEnds[] = {"\n", "\r\n", "\n\n", "\r"};
    const QByteArray end = kEnds[in.pick(std::size(kEnds))];
    int markers = 0;
    while (!in.empty()) {
        switch (in.pick(8)) {
        case 0:
            built.file += '[' + section(in) + ']' + end;
            break;
        case 1:
        case 2:
        case 3:
            built.file += key(in) + (in.pick(2) ? "=" : " = ") + value(in) + end;
            break;
        case 4:
            built.file += (in.pick(2) ? "; " : "# ") + in.bytes(12).replace('\n', ' ') + end;
            break;
        case 5:
            built.file += junk(in) + end;
            break;
        case 6: {
            // A marker, in a section of its own, that every later reading must find.
            const QByteArray name = "Mark" + QByteArray::number(markers++);
            built.file += "\n[Notes]\n" + name + "=v" + name + "\n";
            built.markers.append(name);
            break;
        }
        default:
            if (in.pick(64) == 0)
                built.file += QByteArray(int(settings::SettingsStore::kMaxBytes), '#') + end;
            break;
        }
    }
    // Deeply nested values alone can make it one.
    built.huge = built.file.size() > settings::SettingsStore::kMaxBytes;
    return built;
}

void checkMarkers(const Built &built, const char *when)
{
    const settings::SettingsStore store;
    for (const QByteArray &name : built.markers) {
        const QString text = store.readText(QStringLiteral("Notes"), QString::fromLatin1(name), QString());
        if (text != QString::fromLatin1("v" + name))
            fail(when, built.file);
    }
}

// `after` is `before` with at most one line changed, and any number of lines added
// in one place: what is the same at the start and the end leaves at most one old line.
bool keptAllButOneLine(const QByteArray &before, const QByteArray &after)
{
    const QList<QByteArray> old = before.split('\n');
    const QList<QByteArray> now = after.split('\n');
    qsizetype head = 0;
    while (head < old.size() && head < now.size() && old[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    return old.size() - head - tail <= 1;
}

// What another program may have left beside the store while OK is pressed: nothing
// (most inputs), or a lock file naming this live program, a process that is gone, or
// anything at all. Empty when none.
QByteArray lockLeft(const uint8_t *data, size_t size)
{
    if (size < 2)
        return {};
    switch (data[1] % 8) {
    case 5:
        return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "\n\n";
    case 6:
        return "2147483646\norvel-panel\n\n"; // no such process
    case 7:
        return QByteArray(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 64))) + '\n';
    default:
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startWidgets(argc, argv);
    // A store that is not used is told on stderr at every start: quiet here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    rig = new Rig;
    // The message boxes OK has shown have windows, which the application object cannot take down
    // once Qt's own statics are gone at exit: the run ends here instead (a fault ends it long before).
    std::atexit([] {
        std::fflush(nullptr);
        std::_Exit(0);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Choices in(data, size);
    const Built built = build(in);
    const QString path = settings::SettingsStore::filePath();
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(built.file) != built.file.size())
            fail("cannot write the store");
    }

    // Start-up reads it.
    rig->choice = {};
    app::runStartUp(rig->host, rig->choice, rig->store, rig->link);
    if (built.huge && rig->link.isOpen())
        fail("a store far too large was read", built.file);
    if (!built.huge)
        checkMarkers(built, "a marker was lost on reading");
    rig->link.close();

    // The dialog's OK on the terminal that opens, as port 1 to 15.
    const qint16 port = qint16(1 + (size ? data[0] % 15 : 0));
    settings::SettingsStore().writeText(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(port),
                                        rig->terminal);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray before = file.readAll();
    file.close();
    const QString lockPath = path + QStringLiteral(".lock");
    const QByteArray lock = lockLeft(data, size);
    if (!lock.isEmpty()) {
        QFile lockFile(lockPath);
        if (!lockFile.open(QIODevice::WriteOnly | QIODevice::NewOnly) || lockFile.write(lock) != lock.size())
            fail("cannot leave a lock file");
    }
    rig->choice.ComPortNo = port;
    rig->ok->click();
    rig->dialog->retryMessage()->hide();
    file.open(QIODevice::ReadOnly);
    const QByteArray after = file.readAll();
    file.close();
    QFile lockFile(lockPath);
    const bool lockKept = lockFile.open(QIODevice::ReadOnly);
    if (lockKept && lockFile.readAll() != lock)
        fail("a lock file was left behind, or another program's changed", built.file);
    lockFile.close();
    if (lockKept) {
        // Another program writes the store: OK changed nothing, and said so when it opened its port.
        QFile::remove(lockPath);
        if (after != before)
            fail("the store was written while another program held its lock", built.file);
        if (rig->link.isOpen() && rig->store.writeFailure().isEmpty())
            fail("a store left as it was was reported as written", built.file);
    } else if (built.huge) {
        if (after != built.file)
            fail("a store far too large was overwritten");
    } else {
        if (!rig->link.isOpen())
            fail("the terminal did not open", built.file);
        if (port::storedPortNumber(rig->store) != port)
            fail("OK did not store its port", built.file);
        if (!keptAllButOneLine(before, after))
            fail("OK changed more than its line", built.file);
        checkMarkers(built, "a marker was lost on writing");
    }
    rig->link.close();
    // What OK leaves on the screen goes.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"PortNotRemembered")
            delete widget;
    }
    return 0;
}
