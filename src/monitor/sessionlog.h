#pragma once

#include <QString>

#include <optional>

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::monitor {

struct Entry;

// Where the session log goes, as the settings store says: section "Log", key "Enabled"
// ("0", "false", "no" or "off" turn it off) and key "Folder" (another folder than the
// per-user state folder).
struct LogPlace
{
    bool enabled = true;
    QString folder; // empty: no folder to be had
};

// The session log: each entry of the traffic record as one line, appended to the file with
// one write(2) as it happens, so a crash or a kill loses nothing that was recorded. In a
// folder, the file is a daily one ("orvel-2026-12-12.log"), moving on to a further part
// of the day once the file holds kPartBytes; the folder's log files together stay within
// kFolderCapBytes, the oldest removed first, but never one another panel has open. Other
// files in the folder are never touched. Panels sharing a folder take turns line by line,
// and a line a full disk cuts short is taken back, so the file holds whole lines only.
class SessionLog
{
public:
    static constexpr qint64 kFolderCapBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kPartBytes = kFolderCapBytes / 4;

    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;
    ~SessionLog();

    // "$XDG_STATE_HOME/ORVEL/log", or "~/.local/state/ORVEL/log" when XDG_STATE_HOME is not
    // an absolute path.
    static QString defaultFolder();
    static LogPlace placeFromStore(const settings::SettingsStore &store);

    // Daily files in this folder, made when missing.
    static SessionLog inFolder(const QString &folder);
    // Every line into this one file, appended, whatever the day (a script's --log FILE).
    static SessionLog toFile(const QString &path);

    SessionLog(SessionLog &&other) noexcept;
    SessionLog &operator=(SessionLog &&other) noexcept;

    bool isOpen() const { return m_descriptor >= 0; }
    // Why the log is not open, or stopped: one sentence naming the folder or file.
    const QString &failure() const { return m_failure; }
    // The file written now.
    const QString &currentPath() const { return m_path; }

    // False when the line could not be written; the log is closed then and failure() says why.
    bool write(const Entry &entry);

private:
    SessionLog() = default;
    bool openPath(const QString &path);
    bool moveTo(const QString &day);
    void pruneFolder();
    void fail(const QString &why);
    void closeFile();

    int m_descriptor = -1;
    QString m_folder; // empty for a single file
    QString m_path;
    QString m_day; // "2026-12-12" of the file open now
    int m_part = 0;
    bool m_regular = false;  // a regular file: locked, measured, and a cut line taken back
    bool m_readable = false; // opened for reading too
    qint64 m_ourEnd = -1;    // where this log's last line ended; -1 unknown
    QString m_failure;
};

} // namespace orvel::monitor
