#pragma once

#include <QObject>

#include <memory>

namespace orvel::line {

// Tells when what was written to a port has left it. The kernel knows: tcdrain returns
// once the driver's queue and the UART's shift register are empty (at 9600 baud a
// 9-byte frame takes 9.4 ms on the wire after write() returned). A pseudo-terminal has
// no wire and drains at once. The wait runs on a thread of its own, on a duplicate of
// the descriptor, so the panel never waits on the line and a port closed meanwhile
// cannot hand the wait to another file.
class DrainClock final : public QObject
{
    Q_OBJECT

public:
    explicit DrainClock(QObject *parent = nullptr);
    ~DrainClock() override;

    // Asks when everything written so far to the descriptor has left; drained() answers
    // with the same ticket. False when the descriptor cannot be watched (a closed port).
    bool request(int descriptor, quint64 ticket);

    // The clock of every answer: std::chrono::steady_clock in nanoseconds.
    static qint64 now();
    // A pseudo-terminal hands what is written to its far end at once: written is gone.
    // Asking it would only measure how soon the waiting thread got its turn.
    static bool drainsAtOnce(int descriptor);

Q_SIGNALS:
    // steadyNs is the moment the wait returned; a failed wait gives no answer.
    void drained(quint64 ticket, qint64 steadyNs);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace orvel::line
