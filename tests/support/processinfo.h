#pragma once

#include <QFile>
#include <QString>

namespace orvel::test {

// Whether the resident size follows what the process holds live. Under AddressSanitizer it
// does not: freed memory waits in the sanitizer's quarantine (256 MiB by default) and stays
// resident, so a bound on the resident size holds only in builds without it; those builds
// check a line's own bounded quantities instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kRssFollowsLiveMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kRssFollowsLiveMemory = false;
#else
inline constexpr bool kRssFollowsLiveMemory = true;
#endif
#else
inline constexpr bool kRssFollowsLiveMemory = true;
#endif

// The resident memory of a process in kB (of this one without an id), or -1 where it cannot be read.
inline long rssKb(qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace orvel::test
