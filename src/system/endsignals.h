#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace orvel::system {

// SIGTERM, SIGINT and SIGHUP, delivered as a Qt signal on the event loop's thread, so that
// the program ends by its own END step (the port closed, its lock removed, the line restored)
// rather than where the signal happened to find it. The handler only writes the signal's
// number to a pipe. A second end while the first still waits (the loop is stuck) ends the
// program at once, as if nothing were installed.
class EndSignals final : public QObject
{
    Q_OBJECT

public:
    // What SIGHUP asks for: the end, as when the terminal went away, or, for a service,
    // that it read its configuration again (as many hang-ups as come coalesce into one).
    enum class HangUp
    {
        Ends,
        Reloads,
    };

    explicit EndSignals(QObject *parent = nullptr) : EndSignals(HangUp::Ends, parent) {}
    explicit EndSignals(HangUp hangUp, QObject *parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals &) = delete;
    EndSignals &operator=(const EndSignals &) = delete;

    // The signal that asked the program to end; 0 while none has.
    int received() const { return m_received; }

Q_SIGNALS:
    void endRequested(int signalNumber);
    // SIGHUP, where it asks for a reload; not once the program has been asked to end.
    void reloadRequested();

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_received = 0;
};

} // namespace orvel::system
