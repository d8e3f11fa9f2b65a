#pragma once

#include "settings/initext.h"
#include "settings/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <csignal>
#include <unistd.h>

namespace orvel::test {

// The per-user settings store, redirected to a folder of the test's own through
// XDG_CONFIG_HOME (which programs the test starts inherit); the old value comes back at the end.
class TempStore
{
public:
    TempStore() : m_saved(qgetenv("XDG_CONFIG_HOME")), m_wasSet(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        // The session log, on by default, goes to the test's folder too.
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateFolder()));
    }

    ~TempStore()
    {
        if (m_wasSet)
            qputenv("XDG_CONFIG_HOME", m_saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    TempStore(const TempStore &) = delete;
    TempStore &operator=(const TempStore &) = delete;

    // Where the session log goes: its files are under ORVEL/log.
    QString stateFolder() const { return m_dir.path() + QStringLiteral("/state"); }

    // "Section/Key".
    void set(const QString &key, const QString &value)
    {
        settings::SettingsStore().writeText(key.section(u'/', 0, 0), key.section(u'/', 1), value);
    }

    // Invalid when the key is missing or holds no text.
    QVariant value(const QString &key) const
    {
        QFile file(filePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const std::optional<QString> text =
            settings::IniText(file.readAll()).value(key.section(u'/', 0, 0), key.section(u'/', 1));
        return text ? QVariant(*text) : QVariant();
    }

    QString folder() const { return m_dir.path(); }
    QString filePath() const { return m_dir.path() + QStringLiteral("/ORVEL/ORVEL.conf"); }

    QByteArray readRaw() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Puts these exact bytes in the store's file, as a hand edit or a damaged disk would.
    void writeRaw(const QByteArray &bytes)
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/ORVEL"));
        QFile file(filePath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet;
};

// Ends the test run at once if what it guards blocks: a FIFO or a device at the
// store's path must never hang the start.
class HangGuard
{
public:
    explicit HangGuard(unsigned seconds)
    {
        std::signal(SIGALRM, [](int) {
            constexpr char kWhy[] = "FAIL: blocked on the settings store\n";
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
            ::_exit(1);
        });
        ::alarm(seconds);
    }
    ~HangGuard() { ::alarm(0); }

    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;
};

} // namespace orvel::test
