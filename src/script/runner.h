#pragma once

#include "monitor/trafficmonitor.h"
#include "port/seriallink.h"
#include "script/script.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::script {

// One projector the scripts run on: a port number read through the store's
// [Ports] mapping, as the panel opens it, or a device named directly.
struct UnitTarget
{
    qint16 port = 0; // 1 to 15, or 0 with a device
    QString device;

    // "COM3" or the device's path: how reports name the unit.
    QString name() const;
};

// What one step came to.
struct StepResult
{
    enum class Outcome
    {
        Passed,
        Failed,
        NotRun,  // the port was lost or the run stopped before it, or its test block had already failed
        Stopped, // in flight when the run was told to stop: an error, not a verdict on the projector
    };

    const Script *script = nullptr;
    const Step *step = nullptr;
    int number = 0; // 1 to total, across every script of the unit
    Outcome outcome = Outcome::NotRun;
    std::chrono::microseconds elapsed{}; // from the step's start to its end
    // After the frame's last byte left the port, as the traffic record times it; the last frame of a wait.
    std::optional<std::chrono::microseconds> firstByte;
    std::optional<std::chrono::microseconds> lastByte;
    QByteArray reply;              // everything received after the last frame
    QString status;                // the status text the reply was interpreted as; null when none
    QString expected;              // in tokens, for a failure
    QString received;              // in tokens, for a failure
    int polls = 0;                 // frames a wait sent
    QString why;                   // NotRun and Stopped: why the step did not run or did not end
    bool afterTestFailure = false; // NotRun: an earlier step of its test block failed
};

// Runs scripts on one projector: its own SerialLink and TrafficMonitor,
// so a frame, its display and its status text are exactly the panel's. Steps run
// one after another on the event loop; the next frame never goes out before the
// last reply is complete or its time limit has passed, nor within the gap after it.
class Unit final : public QObject
{
    Q_OBJECT

public:
    Unit(UnitTarget target, const settings::SettingsStore &store, std::vector<const Script *> scripts,
         QObject *parent = nullptr);
    ~Unit() override;

    // Opens the port, waits for a network line to connect, then runs the steps; done() at the end.
    // A port that does not open leaves every step not run, with openFailure() saying why.
    void start();
    QString openFailure() const { return m_openFailure; }
    // Ends the run early: the step in flight ends as stopped, the rest are not run, done() follows.
    void stop(const QString &why);
    bool stopped() const { return !m_stopReason.isEmpty(); }
    QString stopReason() const { return m_stopReason; }

    const UnitTarget &target() const { return m_target; }
    QString device() const { return m_device; }
    int total() const { return int(m_plan.size()); }
    const std::vector<StepResult> &results() const { return m_results; }
    const std::vector<const Script *> &scripts() const { return m_scripts; }
    bool lost() const { return m_lost; }
    QString lossReason() const { return m_lossReason; }
    bool finished() const { return m_finished; }

    port::SerialLink &serialLink() { return m_link; }
    monitor::TrafficMonitor &monitor() { return m_monitor; }
    const monitor::TrafficRecord &record() const { return m_monitor.record(); }

Q_SIGNALS:
    void stepFinished(const orvel::script::StepResult &result);
    // A wait's news while it lasts: what was polled, what it answered, the time left.
    void waiting(const orvel::script::StepResult &result, const QString &news);
    // The port did not open; openFailure() says why.
    void openFailed();
    void done();

private:
    struct Planned
    {
        const Script *script;
        const Step *step;
    };

    const Step &step() const { return *m_plan[m_index].step; }
    std::chrono::microseconds now() const { return std::chrono::microseconds(m_clock.nsecsElapsed() / 1000); }
    void opened();
    void notOpened(const QString &why);
    void nextStep();
    bool skipRestOfFailedTest();
    void sendWhenAllowed();
    void sendFrame();
    void onComm(int eventCode);
    void onReplyWaitEnded();
    void exchangeEnded(bool timedOut);
    void afterPoll(bool matched);
    void tellWaiting();
    void complete(StepResult::Outcome outcome);
    void onPortLost(const QString &device, const QString &reason);
    void finish();
    void takeReplyTimesFromRecord();

    UnitTarget m_target;
    std::vector<const Script *> m_scripts;
    std::vector<Planned> m_plan;
    port::SerialLink m_link;
    monitor::TrafficMonitor m_monitor;
    QString m_device;
    QString m_openFailure;

    std::vector<StepResult> m_results;
    std::size_t m_index = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_lost = false;
    QString m_lossReason;
    bool m_opening = false;
    QString m_stopReason;
    // The test block whose step failed last: its remaining steps do not run.
    const Script *m_failedScript = nullptr;
    int m_failedTest = -1;
    int m_failedLine = 0;

    QElapsedTimer m_clock;
    QTimer m_wait; // pauses, gaps and the intervals between polls
    StepResult m_current;
    std::chrono::microseconds m_stepStart{};
    std::chrono::microseconds m_sentAt{};
    quint64 m_sentSerial = 0;                           // the frame's entry in the traffic record
    std::optional<std::chrono::microseconds> m_lastEnd; // of the last exchange
    bool m_inStep = false;
    bool m_awaiting = false;
    bool m_statusSeen = false;
    QTimer m_news;        // while a wait lasts: a line at least this often
    QString m_lastAnswer; // what the last poll of the wait answered, as told
    bool m_answerTold = false;
};

// A lost line in the user's terms (the line hung up, the adapter was removed, the server
// closed the connection), the system's words after them: "/dev/ttyUSB0: lost: ...".
QString lossInPlainWords(const QString &device, const QString &systemWords);

// Whether a reply has come to its end: a value field closes with CR, an accepted command is one ACK.
bool replyComplete(const QByteArray &reply);
// Whether `result`'s reply and status meet the step's expectation; fills expected and received.
bool judge(const Step &step, StepResult &result);

} // namespace orvel::script
