#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace orvel::settings {

class IniText;

// The per-user settings store: $XDG_CONFIG_HOME/ORVEL/ORVEL.conf, or
// ~/.config/ORVEL/ORVEL.conf when XDG_CONFIG_HOME is unset, empty or relative.
// It holds texts and whole numbers only, in a file the operator may edit by
// hand: it is read as text (see IniText), only from a regular file of a sane
// size, and a write changes only the line it writes, replacing the file whole. Programs
// writing it at once (the panel, the simulator's --store) take turns through a lock
// file beside it, each reading the store afresh under the lock, so no key is lost.
class SettingsStore
{
public:
    // Far beyond any real store; a larger file is not read, and never overwritten.
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    // How long a write waits for another program's write to end; it fails after that.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    // The store's file; empty when there is no home folder to put it in.
    static QString filePath();

    // A missing key, an unreadable store, or a value that is no text gives the default.
    QString readText(const QString &section, const QString &key, const QString &defaultText) const;
    // False when the store could not be written; writeFailure() then says why.
    bool writeText(const QString &section, const QString &key, const QString &text);
    QString writeFailure() const { return m_writeFailure; }
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }

    // Why the store cannot be read at all (not a regular file, too large, no
    // permission), or nothing when it can, or when there is no store yet.
    QString readFailure() const;

private:
    QString m_writeFailure;
    std::chrono::milliseconds m_lockWait = kLockWait;
};

} // namespace orvel::settings
