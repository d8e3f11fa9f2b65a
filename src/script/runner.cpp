#include "script/runner.h"

#include "line/line.h"
#include "monitor/tokens.h"
#include "protocol/frame.h"
#include "settings/settingsstore.h"

#include <QRegularExpression>

#include <cmath>

namespace orvel::script {

using namespace std::chrono;

QString UnitTarget::name() const
{
    return port > 0 ? QStringLiteral("COM%1").arg(port) : device;
}

namespace {

// The display clear stays behind the reply wait by as much as in the panel's own regimes.
constexpr milliseconds kDisplayClearAfterLimit = 200ms;
// A wait that goes on says so at least this often, so that a long cool-down does not look like a hang.
constexpr milliseconds kWaitingNewsInterval = 10s;

QString tokens(const QByteArray &bytes)
{
    return monitor::renderTokens(bytes).text;
}

QString describeStatus(const QString &status)
{
    return QStringLiteral("status \"%1\"").arg(status);
}

} // namespace

bool replyComplete(const QByteArray &reply)
{
    return !reply.isEmpty() && (reply.endsWith(protocol::kCR) || reply.endsWith(protocol::kACK));
}

bool judge(const Step &step, StepResult &result)
{
    const Expectation &expect = step.expect;
    const QByteArray &reply = result.reply;
    const QString received = reply.isEmpty() ? QString::fromLatin1(monitor::kNoReplyMarker) : tokens(reply);
    result.received = received;
    switch (expect.kind) {
    case Expect::Any:
        result.expected = QStringLiteral("a complete reply");
        return replyComplete(reply);
    case Expect::Ack:
        result.expected = tokens(QByteArray(1, protocol::kACK));
        return reply == QByteArray(1, protocol::kACK);
    case Expect::Nothing:
        result.expected = QStringLiteral("no reply");
        return reply.isEmpty();
    case Expect::Status:
        result.expected = (expect.negated ? QStringLiteral("not ") : QString()) + describeStatus(expect.text);
        result.received =
            (result.status.isNull() ? QStringLiteral("no status") : describeStatus(result.status)) +
            QStringLiteral(" from") + received;
        return !result.status.isNull() && (result.status == expect.text) != expect.negated;
    case Expect::Reply:
        result.expected = tokens(expect.bytes);
        return reply == expect.bytes;
    case Expect::Rxd:
        result.expected = u' ' + expect.words.join(u' ') + u' ';
        return !reply.isEmpty() && received.split(u' ', Qt::SkipEmptyParts) == expect.words;
    case Expect::Match: {
        result.expected = QStringLiteral("a reply matching \"%1\"").arg(expect.text);
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expect.text));
        return !reply.isEmpty() && pattern.match(QString::fromLatin1(reply)).hasMatch();
    }
    }
    return false;
}

Unit::Unit(UnitTarget target, const settings::SettingsStore &store, std::vector<const Script *> scripts,
           QObject *parent)
    : QObject(parent), m_target(std::move(target)), m_scripts(std::move(scripts)), m_link(store),
      m_monitor(m_link)
{
    for (const Script *script : m_scripts) {
        for (const Step &s : script->steps)
            m_plan.push_back({script, &s});
    }
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer);
    m_news.setInterval(kWaitingNewsInterval);
    m_news.setTimerType(Qt::PreciseTimer);
    connect(&m_news, &QTimer::timeout, this, &Unit::tellWaiting);
    // A step's limit is its frame's reply wait: never shorter than written, as a coarse timer may be.
    m_monitor.timer2().setTimerType(Qt::PreciseTimer);
    m_monitor.timer4().setTimerType(Qt::PreciseTimer);
    // The monitor takes each notification first, as in the panel; the step then reads what it made of it.
    connect(&m_link, &port::SerialLink::comm, &m_monitor, &monitor::TrafficMonitor::MSComm1_OnComm);
    connect(&m_link, &port::SerialLink::comm, this, &Unit::onComm);
    connect(&m_monitor.timer2(), &QTimer::timeout, this, &Unit::onReplyWaitEnded);
    connect(&m_monitor, &monitor::TrafficMonitor::statusChanged, this, [this](const QString &text) {
        if (m_awaiting) {
            m_current.status = text;
            m_statusSeen = true;
        }
    });
    connect(&m_link, &port::SerialLink::portLost, this, &Unit::onPortLost);
    connect(&m_link, &port::SerialLink::opened, this, [this] {
        if (m_opening)
            opened();
    });
    connect(&m_link, &port::SerialLink::openFailed, this, [this](const QString &why) {
        if (m_opening)
            notOpened(why);
    });
}

Unit::~Unit() = default;

void Unit::start()
{
    if (m_started)
        return;
    m_started = true;
    m_index = 0;
    m_clock.start();
    // A device opens here, at once; a network line ends its open later, in opened() or openFailed().
    // Either way the run begins a turn later, so that whoever started the unit is ready for its end.
    m_opening = true;
    if (m_target.port > 0) {
        m_link.setPortNumber(m_target.port);
        m_device = m_link.device();
        m_link.open();
    } else {
        m_device = m_target.device;
        m_link.openDevicePath(m_target.device);
    }
}

void Unit::opened()
{
    m_opening = false;
    // The regime of a successful start-up: the reply wait is what a step's limit defaults to.
    m_monitor.applyTimerRegime(monitor::TimerMoment::StartUp);
    m_monitor.resetReplyState();
    QMetaObject::invokeMethod(this, &Unit::nextStep, Qt::QueuedConnection);
}

void Unit::notOpened(const QString &why)
{
    m_opening = false;
    if (m_stopReason.isEmpty()) {
        m_openFailure = why.isEmpty() ? QStringLiteral("%1: not opened").arg(m_device) : why;
        Q_EMIT openFailed();
    }
    QMetaObject::invokeMethod(this, &Unit::finish, Qt::QueuedConnection);
}

void Unit::stop(const QString &why)
{
    if (m_finished || !m_stopReason.isEmpty() || !m_started)
        return;
    m_stopReason = why;
    if (m_opening) {
        // Ends the open still going on; its failure ends the run.
        m_link.close();
        return;
    }
    m_wait.stop();
    m_news.stop();
    if (m_inStep) {
        m_awaiting = false;
        m_current.why = why;
        complete(StepResult::Outcome::Stopped);
    }
    // Otherwise the next step, already on its way, finds the run stopped.
}

void Unit::nextStep()
{
    if (skipRestOfFailedTest())
        return;
    if (m_index >= m_plan.size() || m_lost || !m_stopReason.isEmpty()) {
        finish();
        return;
    }
    m_inStep = true;
    m_current = StepResult{};
    m_current.script = m_plan[m_index].script;
    m_current.step = m_plan[m_index].step;
    m_current.number = int(m_index + 1);
    m_stepStart = now();
    const Step &s = step();
    if (s.kind == StepKind::Pause) {
        disconnect(&m_wait, &QTimer::timeout, nullptr, nullptr);
        connect(&m_wait, &QTimer::timeout, this, [this] { complete(StepResult::Outcome::Passed); });
        m_wait.start(duration_cast<milliseconds>(s.total));
        return;
    }
    if (s.kind == StepKind::WaitUntil) {
        m_answerTold = false;
        m_lastAnswer.clear();
        m_news.start();
    }
    sendWhenAllowed();
}

bool Unit::skipRestOfFailedTest()
{
    // A test block ends at its first failed step: what it would do next builds on what failed.
    // A run that ends altogether (a lost port, a stop) says so of every step left instead.
    if (m_lost || !m_stopReason.isEmpty())
        return false;
    const std::size_t first = m_index;
    while (m_index < m_plan.size() && m_failedScript && m_plan[m_index].script == m_failedScript &&
           m_plan[m_index].step->test == m_failedTest) {
        StepResult skipped;
        skipped.script = m_plan[m_index].script;
        skipped.step = m_plan[m_index].step;
        skipped.number = int(m_index + 1);
        skipped.outcome = StepResult::Outcome::NotRun;
        skipped.why = QStringLiteral("the test ended at its failed step, line %1").arg(m_failedLine);
        skipped.afterTestFailure = true;
        m_results.push_back(skipped);
        ++m_index;
        Q_EMIT stepFinished(m_results.back());
    }
    if (m_index == first)
        return false;
    QMetaObject::invokeMethod(this, &Unit::nextStep, Qt::QueuedConnection);
    return true;
}

void Unit::sendWhenAllowed()
{
    const Step &s = step();
    const microseconds earliest = m_lastEnd ? *m_lastEnd + duration_cast<microseconds>(s.gap) : 0us;
    const microseconds at = now();
    if (at >= earliest) {
        sendFrame();
        return;
    }
    disconnect(&m_wait, &QTimer::timeout, nullptr, nullptr);
    connect(&m_wait, &QTimer::timeout, this, &Unit::sendFrame);
    m_wait.start(duration_cast<milliseconds>(ceil<milliseconds>(earliest - at)));
}

void Unit::sendFrame()
{
    if (m_lost || !m_stopReason.isEmpty())
        return;
    const Step &s = step();
    m_current.reply.clear();
    m_current.status = QString();
    m_current.firstByte.reset();
    m_current.lastByte.reset();
    m_statusSeen = false;
    // A step's time limit is the reply wait of its frame; the display clear follows it as in the panel.
    m_monitor.timer2().setInterval(s.limit);
    m_monitor.timer4().setInterval(s.limit + kDisplayClearAfterLimit);
    m_awaiting = true;
    m_sentAt = now();
    ++m_current.polls;
    // The record names each frame's sender by its place in the script.
    const QString source = QStringLiteral("%1:%2").arg(s.where.file).arg(s.where.line);
    if (s.kind == StepKind::Raw)
        m_monitor.Hyouji(s.bytes, monitor::TrafficMonitor::Mode::Send, source);
    else
        m_monitor.sendCommand(s.bytes, source);
    m_sentSerial = m_monitor.record().lastSerial();
    if (m_monitor.txdWritten())
        return;
    // Nothing reached the projector: no reply is awaited, and silence proves nothing.
    m_awaiting = false;
    m_monitor.Timer2_Timer();
    m_lastEnd = now();
    m_current.expected = QStringLiteral("the frame sent");
    m_current.received = QStringLiteral("not sent: ") + m_monitor.txdRefusal();
    m_news.stop();
    complete(StepResult::Outcome::Failed);
}

void Unit::onComm(int eventCode)
{
    if (eventCode != port::SerialLink::kReceiveEvent || !m_awaiting)
        return;
    m_current.reply = m_monitor.rxBuffer();
    if (replyComplete(m_current.reply))
        exchangeEnded(false);
}

void Unit::onReplyWaitEnded()
{
    if (m_awaiting)
        exchangeEnded(true);
}

void Unit::exchangeEnded(bool timedOut)
{
    m_awaiting = false;
    m_lastEnd = now();
    if (!m_statusSeen)
        m_current.status = QString();
    takeReplyTimesFromRecord();
    // A reply cut off by the limit is judged as it stands; only a complete one can pass "any".
    Q_UNUSED(timedOut)
    const Step &s = step();
    const bool passed = judge(s, m_current);
    if (s.kind == StepKind::WaitUntil) {
        afterPoll(passed);
        return;
    }
    complete(passed ? StepResult::Outcome::Passed : StepResult::Outcome::Failed);
}

void Unit::afterPoll(bool matched)
{
    const Step &s = step();
    if (matched) {
        m_news.stop();
        complete(StepResult::Outcome::Passed);
        return;
    }
    // A new answer is news at once; the same one is told again only when the news timer says so.
    const QString answer = m_current.status.isNull() ? m_current.received : describeStatus(m_current.status);
    if (!m_answerTold || answer != m_lastAnswer) {
        m_lastAnswer = answer;
        m_answerTold = true;
        tellWaiting();
        m_news.start();
    }
    // Poll again at the interval after this poll's frame, unless that is beyond the wait's limit.
    const microseconds next = std::max(m_sentAt + duration_cast<microseconds>(s.interval),
                                       *m_lastEnd + duration_cast<microseconds>(s.gap));
    if (next - m_stepStart > duration_cast<microseconds>(s.total)) {
        m_news.stop();
        complete(StepResult::Outcome::Failed);
        return;
    }
    disconnect(&m_wait, &QTimer::timeout, nullptr, nullptr);
    connect(&m_wait, &QTimer::timeout, this, &Unit::sendFrame);
    m_wait.start(ceil<milliseconds>(std::max(0us, next - now())));
}

void Unit::tellWaiting()
{
    if (!m_inStep || step().kind != StepKind::WaitUntil)
        return;
    const Step &s = step();
    const microseconds left = std::max(0us, duration_cast<microseconds>(s.total) - (now() - m_stepStart));
    const QString polled = QStringLiteral("\"%1\"").arg(QString::fromLatin1(s.bytes));
    const QString answered =
        m_answerTold ? QStringLiteral("answered %1").arg(m_lastAnswer) : QStringLiteral("no answer yet");
    Q_EMIT waiting(m_current, QStringLiteral("waiting: %1 %2 (poll %3), %4 s left")
                                  .arg(polled, answered)
                                  .arg(m_current.polls)
                                  .arg(duration_cast<seconds>(left + 999ms).count()));
}

void Unit::complete(StepResult::Outcome outcome)
{
    m_inStep = false;
    m_news.stop();
    m_current.outcome = outcome;
    m_current.elapsed = now() - m_stepStart;
    m_results.push_back(m_current);
    ++m_index;
    const Step &done = *m_current.step;
    if (outcome == StepResult::Outcome::Failed && done.test >= 0) {
        m_failedScript = m_current.script;
        m_failedTest = done.test;
        m_failedLine = done.where.line;
    }
    Q_EMIT stepFinished(m_results.back());
    QMetaObject::invokeMethod(this, &Unit::nextStep, Qt::QueuedConnection);
}

void Unit::onPortLost(const QString &device, const QString &reason)
{
    if (m_lost)
        return;
    m_lost = true;
    m_lossReason = lossInPlainWords(device, reason);
    // A script does not wait for the device to come back: the run ends here. The link
    // starts its watch for the device after this signal, so it is closed a turn later.
    QMetaObject::invokeMethod(&m_link, &port::SerialLink::close, Qt::QueuedConnection);
    m_wait.stop();
    if (m_inStep) {
        m_awaiting = false;
        m_current.expected = QStringLiteral("the port open");
        m_current.received = m_lossReason;
        complete(StepResult::Outcome::Failed);
    }
}

void Unit::finish()
{
    if (m_finished)
        return;
    // Every step not run is reported as such, with the reason.
    const QString why = m_lost ? m_lossReason : !m_stopReason.isEmpty() ? m_stopReason : m_openFailure;
    for (std::size_t i = m_results.size(); i < m_plan.size(); ++i) {
        StepResult skipped;
        skipped.script = m_plan[i].script;
        skipped.step = m_plan[i].step;
        skipped.number = int(i + 1);
        skipped.outcome = StepResult::Outcome::NotRun;
        skipped.why = why;
        m_results.push_back(skipped);
        Q_EMIT stepFinished(m_results.back());
    }
    m_finished = true;
    m_wait.stop();
    m_news.stop();
    // The last reply wait ends now rather than at its tick, so that its exchange is counted.
    if (m_monitor.timer2().isActive())
        m_monitor.Timer2_Timer();
    m_link.close();
    Q_EMIT done();
}

void Unit::takeReplyTimesFromRecord()
{
    // The reply times are the record's: from the frame's last byte leaving the port to the
    // reply's first byte and to its CR or ACK, as the panel's history and figures count them.
    const monitor::TrafficRecord &record = m_monitor.record();
    for (std::size_t i = record.size(); i-- > 0;) {
        const monitor::Entry &entry = record.at(i);
        if (entry.serial <= m_sentSerial)
            break;
        if (entry.completes && entry.exchange == m_sentSerial && entry.endMs >= 0) {
            m_current.firstByte = microseconds(llround(entry.firstMs * 1000.0));
            m_current.lastByte = microseconds(llround(entry.endMs * 1000.0));
            return;
        }
    }
}

} // namespace orvel::script

namespace orvel::script {

QString lossInPlainWords(const QString &device, const QString &systemWords)
{
    const QString what = line::lossInWords(device, systemWords);
    if (systemWords.isEmpty() || systemWords == what)
        return QStringLiteral("%1: lost: %2").arg(device, what);
    return QStringLiteral("%1: lost: %2 (%3)").arg(device, what, systemWords);
}

} // namespace orvel::script
