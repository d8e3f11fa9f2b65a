#pragma once

#include "fleet/config.h"
#include "fleet/readings.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::port {
class SerialLink;
}
namespace orvel::settings {
class SettingsStore;
}

namespace orvel::fleet {

class UnitPoller;

// Milliseconds on the fleet's own monotonic clock, which every record's times use.
qint64 monotonicMs();

// A unit that did not answer waits `first` (1 s), twice that, four times... after its failed polls,
// never more than `most`, each pause moved by up to a fifth either way (`jitter` from 0 to 1) so
// that units that failed together do not come back together.
Milliseconds backoffDelay(int failedCycles, Milliseconds first, Milliseconds most, double jitter);
// For this long after it was seen warming up or cooling, a unit that leaves its power query
// unanswered is taken to be busy, not down.
inline constexpr Milliseconds kBusyTolerance = std::chrono::minutes(5);
// A reply longer than this is no answer to a query.
inline constexpr qsizetype kLongestReply = 64;
inline constexpr int kMostOpening = 64;

// Every poller's one wait (the next cycle, the gap, the reply limit, the retry pause) on one
// timer. Hundreds of pollers each restarting a timer of its own at every frame kept the event
// loop's list of timers, which it searches from end to end, busy for a tenth of the fleet's time;
// and waits that end in the same slot end together, so the loop wakes for them once.
class Waits final : public QObject
{
    Q_OBJECT

public:
    // At most this many waits end on one turn of the loop; the rest end on the next, so that
    // a scrape never queues behind hundreds of them.
    static constexpr int kMostAtOnce = 64;
    // Waits end in slots of this length, all of a slot on one turn of the loop, none early.
    static constexpr Milliseconds kSlot{20};

    Waits();
    // The poller's wait ends at `dueMs` (monotonic ms), in place of any it had.
    void start(UnitPoller *poller, qint64 dueMs);
    void stop(UnitPoller *poller);
    int size() const { return int(m_due.size()); }

private:
    using Key = std::pair<qint64, quint64>; // when it ends, and the order it was started in
    void fire();
    void arm();

    std::map<Key, UnitPoller *> m_due;
    quint64 m_started = 0;
    QTimer m_timer;
    qint64 m_armedFor = -1;
    bool m_firing = false;
};

// At most kMostOpening lines opening at once over the whole fleet; the rest wait their turn in order.
// The pollers that share it share one timer too.
class OpenGate
{
public:
    explicit OpenGate(int most = kMostOpening) : m_most(most) {}
    Waits &waits() { return m_waits; }

    // True when the poller may open now; otherwise it is told by gateOpened() later.
    bool enter(UnitPoller *poller);
    // The poller's opening ended, or it no longer waits.
    void leave(UnitPoller *poller);
    int opening() const { return m_opening; }
    int waiting() const { return int(m_queue.size()); }

private:
    int m_most;
    int m_opening = 0;
    std::deque<UnitPoller *> m_queue;
    Waits m_waits;
};

// Polls one unit on its own line: one frame in flight, a gap after every exchange, the
// status tier and the lamp tier at their intervals, back-off after failures. Everything it
// learns goes into its record, which the exposition and the status page read.
class UnitPoller final : public QObject
{
    Q_OBJECT

public:
    UnitPoller(UnitConfig config, const settings::SettingsStore &store, OpenGate &gate,
               QObject *parent = nullptr);
    ~UnitPoller() override;

    void setPoll(const PollSettings &poll) { m_poll = poll; }
    const PollSettings &poll() const { return m_poll; }
    // The first cycle after `firstDelay`, then on its own schedule.
    void start(Milliseconds firstDelay);
    // One full cycle (status and lamp) now, then nothing more.
    void pollOnce();
    // Stops polling and closes the line.
    void stop();

    const UnitRecord &record() const { return m_record; }
    const UnitConfig &config() const { return m_record.config; }
    // Whether a cycle is going on, and when the next one starts (monotonic ms, -1 when none).
    bool inCycle() const { return m_step != Step::Idle; }
    qint64 nextCycleAtMs() const { return m_nextCycleMs; }
    int failedCycles() const { return m_failedCycles; }
    // Replaces the source of the back-off's jitter (from 0 to 1), for tests.
    void setJitterSource(std::function<double()> source) { m_jitter = std::move(source); }

Q_SIGNALS:
    // A cycle ended: `answered` when the unit answered every query of it.
    void cycleEnded(bool answered);

private:
    friend class OpenGate;
    friend class Waits;

    enum class Step
    {
        Idle,       // between cycles
        Gate,       // waiting for a place to open the line
        Opening,    // a network line connecting
        Gap,        // the pause before the next frame
        Awaiting,   // a frame out, its reply coming in
        RetryPause, // a second chance after a failed exchange
    };

    void onTimer();
    void beginCycle();
    void gateOpened();
    void openLine();
    void lineOpened();
    void openFailed(const QString &why);
    void sendNext();
    void writeFrame();
    void onComm(int eventCode);
    void exchangeFailed(FailureReason reason, const QString &what);
    void answered(QByteArrayView reply);
    bool takeReply(std::string_view command, QByteArrayView reply);
    void powerSettled(PowerState state);
    void endCycle(bool answered);
    void lineLost(const QString &reason);
    // Keeps what a fresh connection said outside an exchange; true when it said the port is in use,
    // and the cycle has ended for it.
    bool takeStray(const QByteArray &bytes);
    void failCycle(FailureReason reason, const QString &what, bool down);
    void closeLine();
    bool isSharedLine() const;
    bool mayBeBusy(qint64 now) const;
    void wait(Step step, Milliseconds delay);

    const settings::SettingsStore &m_store;
    OpenGate &m_gate;
    std::unique_ptr<port::SerialLink> m_link;
    PollSettings m_poll;
    UnitRecord m_record;
    std::function<double()> m_jitter;

    // The one wait of this unit (the next cycle, the gap, the reply limit, the retry pause), on
    // the timer it shares with the other pollers of its gate.
    void stopWaiting();
    bool m_waiting = false;
    std::pair<qint64, quint64> m_waitKey;
    Step m_step = Step::Idle;
    bool m_inGate = false;
    bool m_queued = false;
    bool m_once = false;
    bool m_stopped = false;

    std::vector<std::string_view> m_plan; // the queries of this cycle still to send
    std::string_view m_current;
    QByteArray m_reply;
    bool m_retried = false;
    qint64 m_sentMs = 0;
    qint64 m_lastEndMs = -1;        // the last exchange's end, for the gap
    bool m_sharedLine = false;      // others reach its far end too, as the last open found the port
    bool m_closePending = false;    // the line is to be closed on the next turn of the loop
    quint64 m_lineGeneration = 0;   // counts opens, so that a late close never ends a newer line
    bool m_freshConnection = false; // no answer on this connection yet
    QByteArray m_stray;             // what a fresh connection said outside an exchange

    qint64 m_cycleStartMs = 0;
    qint64 m_nextCycleMs = -1;
    qint64 m_nextStatusMs = 0;
    qint64 m_nextLampMs = 0;
    bool m_statusDue = false;
    bool m_lampDue = false;
    bool m_cycleAnswered = false; // some query of this cycle was answered
    bool m_cycleBusy = false;     // an unanswered query was taken for a busy unit
    int m_failedCycles = 0;
    qint64 m_settlingSinceMs = -1; // when the unit was first seen warming up or cooling
    PowerState m_lampStatusPower = PowerState::Unknown;
    int m_lampHours = -1;
};

} // namespace orvel::fleet
