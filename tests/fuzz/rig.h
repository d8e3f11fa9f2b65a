#pragma once

#include "monitor/trafficmonitor.h"
#include "port/portchoice.h"
#include "port/seriallink.h"
#include "settings/settingsstore.h"

#include <QApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What the fuzz targets build once and feed input after input: the port choice and the
// serial link (never opened: sends go nowhere).
namespace orvel::fuzz {

// A broken invariant ends the run as a crash, which the fuzzer keeps with its input.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

struct LinkRig
{
    port::PortChoice choice; // for the targets that drive start-up or the port dialog
    settings::SettingsStore store;
    port::SerialLink link{store};
};

struct MonitorRig : LinkRig
{
    monitor::TrafficMonitor monitor{link};
};

// Reads the fuzzer's bytes as a sequence of choices, for the targets that build a
// structured input (a store file, a command line) from them.
class Choices
{
public:
    Choices(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    unsigned pick(unsigned count) { return empty() ? 0 : m_data[m_at++] % count; }
    QByteArray bytes(unsigned most)
    {
        const size_t n = std::min<size_t>(pick(most + 1), m_size - m_at);
        QByteArray out(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    QString text(unsigned most) { return QString::fromUtf8(bytes(most)); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Widgets on the offscreen platform, for the targets that drive a window.
inline void startWidgets(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: destroyed among the exit handlers, after the
    // toolkit's own thread storage has begun to go, the application crashes in its cleanup.
    static QApplication *application = new QApplication(*argc, *argv);
    Q_UNUSED(application);
}

} // namespace orvel::fuzz
