#include "fleet/poller.h"

#include "line/line.h"
#include "port/seriallink.h"
#include "protocol/frame.h"
#include "settings/settingsstore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace orvel::fleet {

using namespace std::chrono;

namespace {

constexpr double kJitterSpan = 0.2;

// How a line that would not open failed, from the link's why-line.
FailureReason openFailureReason(const QString &why)
{
    const QString text = why.toLower();
    // A lock of another program, a device already open, or a serial-device server
    // that turns a second user away ("Port's device already in use").
    if (text.contains(QLatin1String("held by")) || text.contains(QLatin1String("already open")) ||
        text.contains(QLatin1String("in use")) || text.contains(QLatin1String("locks the device")))
        return FailureReason::LineBusy;
    if (text.contains(QLatin1String("refused")))
        return FailureReason::Refused;
    return FailureReason::Connect;
}

// What a serial-device server says when another user holds its port, on a raw line before any reply.
bool saysInUse(QByteArrayView bytes)
{
    return QByteArray(bytes.data(), bytes.size()).toLower().contains("in use");
}

} // namespace

qint64 monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

Milliseconds backoffDelay(int failedCycles, Milliseconds first, Milliseconds most, double jitter)
{
    Milliseconds base = first;
    for (int i = 1; i < failedCycles && base < most; ++i)
        base *= 2;
    base = std::min(base, most);
    const double factor = 1.0 - kJitterSpan + 2 * kJitterSpan * std::clamp(jitter, 0.0, 1.0);
    return Milliseconds(std::max<qint64>(1, llround(double(base.count()) * factor)));
}

Waits::Waits()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Waits::fire);
}

void Waits::start(UnitPoller *poller, qint64 dueMs)
{
    if (poller->m_waiting)
        m_due.erase(poller->m_waitKey);
    // Waits end on the slot's boundary after their time, never before it: the loop wakes once
    // for all that end in one slot rather than once for each.
    const qint64 slot = kSlot.count();
    const qint64 slotEnd = (std::max<qint64>(0, dueMs) + slot - 1) / slot * slot;
    poller->m_waitKey = {slotEnd, m_started++};
    poller->m_waiting = true;
    m_due.emplace(poller->m_waitKey, poller);
    arm();
}

void Waits::stop(UnitPoller *poller)
{
    if (!poller->m_waiting)
        return;
    poller->m_waiting = false;
    m_due.erase(poller->m_waitKey);
    arm();
}

void Waits::fire()
{
    m_armedFor = -1;
    m_firing = true;
    const qint64 now = monotonicMs();
    // Only waits started before this turn: one started now for now ends on the next turn,
    // as a timer of its own would.
    const quint64 startedBefore = m_started;
    for (int ended = 0; ended < kMostAtOnce && !m_due.empty(); ++ended) {
        const auto first = m_due.begin();
        if (first->first.first > now || first->first.second >= startedBefore)
            break;
        UnitPoller *poller = first->second;
        poller->m_waiting = false;
        m_due.erase(first);
        poller->onTimer(); // may start or stop any wait, its own too
    }
    m_firing = false;
    arm();
}

void Waits::arm()
{
    if (m_firing)
        return; // once all that ends now has ended
    if (m_due.empty()) {
        m_timer.stop();
        m_armedFor = -1;
        return;
    }
    const qint64 due = m_due.begin()->first.first;
    if (due == m_armedFor && m_timer.isActive())
        return;
    m_armedFor = due;
    m_timer.start(Milliseconds(std::max<qint64>(0, due - monotonicMs())));
}

bool OpenGate::enter(UnitPoller *poller)
{
    if (poller->m_inGate || poller->m_queued)
        return poller->m_inGate;
    if (m_opening < m_most) {
        ++m_opening;
        poller->m_inGate = true;
        return true;
    }
    poller->m_queued = true;
    m_queue.push_back(poller);
    return false;
}

void OpenGate::leave(UnitPoller *poller)
{
    if (poller->m_queued) {
        poller->m_queued = false;
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), poller), m_queue.end());
    }
    if (!poller->m_inGate)
        return;
    poller->m_inGate = false;
    --m_opening;
    // The next in line is told on the next turn of the loop, so that one failure after another
    // never nests calls; a poller destroyed meanwhile leaves the gate in its destructor.
    while (m_opening < m_most && !m_queue.empty()) {
        UnitPoller *next = m_queue.front();
        m_queue.pop_front();
        next->m_queued = false;
        next->m_inGate = true;
        ++m_opening;
        QMetaObject::invokeMethod(next, &UnitPoller::gateOpened, Qt::QueuedConnection);
    }
}

UnitPoller::UnitPoller(UnitConfig config, const settings::SettingsStore &store, OpenGate &gate,
                       QObject *parent)
    : QObject(parent), m_store(store), m_gate(gate)
{
    m_record.config = std::move(config);
    m_jitter = [] { return QRandomGenerator::global()->generateDouble(); };
}

UnitPoller::~UnitPoller()
{
    stopWaiting();
    m_gate.leave(this);
    if (m_link)
        m_link->disconnect(this);
}

bool UnitPoller::isSharedLine() const
{
    return m_sharedLine;
}

void UnitPoller::wait(Step step, Milliseconds delay)
{
    m_step = step;
    const qint64 due = monotonicMs() + std::max<qint64>(0, delay.count());
    m_gate.waits().start(this, due);
    if (step == Step::Idle)
        m_nextCycleMs = due;
}

void UnitPoller::stopWaiting()
{
    m_gate.waits().stop(this);
}

void UnitPoller::start(Milliseconds firstDelay)
{
    m_stopped = false;
    m_once = false;
    m_nextStatusMs = m_nextLampMs = 0;
    wait(Step::Idle, firstDelay);
}

void UnitPoller::pollOnce()
{
    m_stopped = false;
    m_once = true;
    m_nextStatusMs = m_nextLampMs = 0;
    stopWaiting();
    beginCycle();
}

void UnitPoller::stop()
{
    m_stopped = true;
    stopWaiting();
    m_gate.leave(this);
    m_step = Step::Idle;
    m_nextCycleMs = -1;
    closeLine();
}

void UnitPoller::onTimer()
{
    switch (m_step) {
    case Step::Idle:
        beginCycle();
        break;
    case Step::Gap:
    case Step::RetryPause:
        writeFrame();
        break;
    case Step::Awaiting:
        // The reply's limit: what came is judged as it stands.
        if (!m_reply.isEmpty() && replyComplete(m_reply))
            answered(m_reply);
        else
            exchangeFailed(
                m_reply.isEmpty() ? FailureReason::Timeout : FailureReason::Garbled,
                m_reply.isEmpty()
                    ? QStringLiteral("no reply to %1").arg(QLatin1String(m_current.data(), 8))
                    : QStringLiteral("an incomplete reply to %1").arg(QLatin1String(m_current.data(), 8)));
        break;
    case Step::Gate:
    case Step::Opening:
        break;
    }
}

void UnitPoller::beginCycle()
{
    if (m_stopped)
        return;
    const qint64 now = monotonicMs();
    m_cycleStartMs = now;
    m_nextCycleMs = -1;
    m_cycleAnswered = false;
    m_cycleBusy = false;
    m_statusDue = m_once || now >= m_nextStatusMs;
    m_lampDue = m_once || m_lampDue || now >= m_nextLampMs;
    m_plan = {query::kPower};
    if (m_link && m_link->isOpen() && !m_closePending) {
        sendNext();
        return;
    }
    m_step = Step::Gate;
    if (m_gate.enter(this))
        openLine();
}

void UnitPoller::gateOpened()
{
    if (m_step == Step::Gate && !m_stopped)
        openLine();
    else
        m_gate.leave(this);
}

void UnitPoller::openLine()
{
    if (!m_link) {
        m_link = std::make_unique<port::SerialLink>(m_store);
        connect(m_link.get(), &port::SerialLink::opened, this, [this] {
            if (m_step == Step::Opening)
                lineOpened();
        });
        connect(m_link.get(), &port::SerialLink::openFailed, this, [this](const QString &why) {
            if (m_step == Step::Opening)
                openFailed(why);
        });
        connect(m_link.get(), &port::SerialLink::comm, this, &UnitPoller::onComm);
        connect(m_link.get(), &port::SerialLink::portLost, this,
                [this](const QString &, const QString &reason) { lineLost(reason); });
    }
    m_step = Step::Opening;
    ++m_lineGeneration; // a close still pending is for the line this open replaces
    m_closePending = false;
    const QString &port = m_record.config.port;
    bool opened = false;
    if (const int number = comPortNumber(port); number > 0) {
        m_link->setPortNumber(qint16(number));
        // A port number may name a serial-device server through [Ports].
        m_sharedLine = line::describeAddress(m_link->device()).shared;
        opened = m_link->open();
    } else {
        m_sharedLine = line::describeAddress(port).shared;
        opened = m_link->openDevicePath(port);
    }
    if (m_step != Step::Opening)
        return; // a signal of the open has settled it already
    if (opened)
        lineOpened();
    else if (!m_link->isOpening())
        openFailed(m_link->openFailure());
}

void UnitPoller::lineOpened()
{
    m_gate.leave(this);
    m_freshConnection = true;
    m_lastEndMs = monotonicMs(); // the first frame keeps the gap after the open too
    m_stray.clear();
    sendNext();
}

void UnitPoller::openFailed(const QString &why)
{
    m_gate.leave(this);
    const FailureReason reason = openFailureReason(why);
    // Someone else's port is busy, not down: the unit is left as it was and tried at its usual time.
    failCycle(reason, why, reason != FailureReason::LineBusy);
}

void UnitPoller::sendNext()
{
    if (m_plan.empty()) {
        endCycle(true);
        return;
    }
    m_current = m_plan.front();
    m_plan.erase(m_plan.begin());
    m_retried = false;
    const qint64 earliest = m_lastEndMs < 0 ? 0 : m_lastEndMs + m_poll.gap.count();
    const qint64 now = monotonicMs();
    if (now >= earliest)
        writeFrame();
    else
        wait(Step::Gap, Milliseconds(earliest - now));
}

void UnitPoller::writeFrame()
{
    if (!m_link || !m_link->isOpen()) {
        failCycle(FailureReason::Connect, QStringLiteral("the line closed"), true);
        return;
    }
    // Whatever came between two exchanges belongs to neither; a server's words on a fresh
    // connection may say that someone else holds its port.
    if (takeStray(m_link->readAll()))
        return;
    m_reply.clear();
    const std::string frame = protocol::makeFrame(m_current);
    ++m_record.commands;
    m_sentMs = monotonicMs();
    if (!m_link->write(QByteArray(frame.data(), qsizetype(frame.size())))) {
        failCycle(FailureReason::Connect, QStringLiteral("the line takes no frame"), true);
        return;
    }
    wait(Step::Awaiting, m_poll.replyTimeout);
}

void UnitPoller::onComm(int eventCode)
{
    if (eventCode != port::SerialLink::kReceiveEvent || !m_link)
        return;
    const QByteArray arrived = m_link->readAll();
    if (m_step != Step::Awaiting) {
        takeStray(arrived); // late or unasked: never taken for the next reply
        return;
    }
    // Copied, never shared: what the line read may sit in a block of many kilobytes, which a
    // shared copy would keep alive in every unit's record of its last reply.
    const qsizetype room = kLongestReply + 1 - std::min(m_reply.size(), kLongestReply + 1);
    m_reply.append(arrived.constData(), std::min(room, arrived.size()));
    if (m_freshConnection && saysInUse(m_reply)) {
        stopWaiting();
        closeLine();
        failCycle(FailureReason::LineBusy, QString::fromLatin1(m_reply).simplified(), false);
        return;
    }
    if (m_reply.size() > kLongestReply) {
        stopWaiting();
        exchangeFailed(FailureReason::Garbled,
                       QStringLiteral("a reply of more than %1 bytes").arg(kLongestReply));
        return;
    }
    if (replyComplete(m_reply)) {
        stopWaiting();
        answered(m_reply);
    }
}

bool UnitPoller::mayBeBusy(qint64 now) const
{
    return (m_record.power == PowerState::Warming || m_record.power == PowerState::Cooling) &&
           m_settlingSinceMs >= 0 && now - m_settlingSinceMs < kBusyTolerance.count();
}

void UnitPoller::exchangeFailed(FailureReason reason, const QString &what)
{
    const qint64 now = monotonicMs();
    m_lastEndMs = now;
    const bool busy = reason == FailureReason::Timeout && mayBeBusy(now);
    if (!busy)
        ++m_record.failures[std::size_t(reason)];
    if (!m_retried) {
        m_retried = true;
        wait(Step::RetryPause, std::max(m_poll.retryPause, m_poll.gap));
        return;
    }
    if (busy) {
        // A unit busy warming up or cooling down: asked again at the settling pace.
        m_cycleBusy = true;
        m_record.problem = QStringLiteral("busy (%1)").arg(what);
        endCycle(true);
        return;
    }
    failCycle(reason, what, true);
}

void UnitPoller::answered(QByteArrayView reply)
{
    const qint64 now = monotonicMs();
    m_lastEndMs = now;
    m_record.replies.add(double(now - m_sentMs) / 1000.0);
    if (!takeReply(m_current, reply)) {
        // Counted as garbled by exchangeFailed, and tried once more.
        exchangeFailed(FailureReason::Garbled,
                       QStringLiteral("an unexpected reply to %1").arg(QLatin1String(m_current.data(), 8)));
        return;
    }
    m_freshConnection = false;
    if (!m_cycleAnswered) {
        // The first answer ends any back-off.
        m_cycleAnswered = true;
        m_failedCycles = 0;
    }
    m_record.up = true;
    m_record.lineBusy = false;
    m_record.lastAnswerMs = now;
    m_record.lastSuccessWallMs = QDateTime::currentMSecsSinceEpoch();
    sendNext();
}

bool UnitPoller::takeReply(std::string_view command, QByteArrayView reply)
{
    const qint64 now = monotonicMs();
    UnitRecord &r = m_record;
    if (command == query::kPower) {
        const std::optional<PowerState> power = readPower(reply);
        if (!power)
            return false;
        if (*power == PowerState::On)
            powerSettled(PowerState::On);
        else
            m_plan.insert(m_plan.begin(), query::kLampStatus); // standby, warming up or cooling?
        return true;
    }
    if (command == query::kLampStatus) {
        const std::optional<PowerState> power = readLampStatus(reply);
        if (!power)
            return false;
        // The power query said the unit is not on; a lamp still lit says no more than that.
        powerSettled(*power == PowerState::On ? PowerState::Standby : *power);
        return true;
    }
    if (command == query::kCondition) {
        const std::optional<int> bits = readCondition(reply);
        if (!bits)
            return false;
        r.conditionBits = *bits;
        r.conditionAtMs = now;
        return true;
    }
    if (command == query::kLampHours) {
        const std::optional<int> hours = readLampHours(reply);
        if (!hours)
            return false;
        m_lampHours = *hours;
        return true;
    }
    if (command == query::kLampMinutes) {
        const std::optional<int> minutes = readLampMinutes(reply);
        if (!minutes)
            return false;
        if (m_lampHours >= 0) {
            r.lampUsedSeconds = qint64(m_lampHours) * 3600 + qint64(*minutes) * 60;
            r.lampUsedAtMs = now;
        }
        return true;
    }
    if (command == query::kLampLife) {
        const std::optional<int> percent = readLampLife(reply);
        if (!percent)
            return false;
        r.lampLifePercent = *percent;
        r.lampLifeAtMs = now;
        return true;
    }
    if (command == query::kInput) {
        const std::optional<Input> input = readInput(reply);
        if (!input)
            return false;
        r.input = *input;
        r.inputAtMs = now;
        // The lamp tier is complete.
        m_lampDue = false;
        m_nextLampMs = m_cycleStartMs + m_poll.lamp.count();
        return true;
    }
    return false;
}

void UnitPoller::powerSettled(PowerState state)
{
    const qint64 now = monotonicMs();
    UnitRecord &r = m_record;
    const bool known = r.powerAtMs >= 0;
    const bool changed = known && r.power != state;
    if (state == PowerState::Warming || state == PowerState::Cooling) {
        if (!known || r.power != state || m_settlingSinceMs < 0)
            m_settlingSinceMs = now;
    } else {
        m_settlingSinceMs = -1;
    }
    r.power = state;
    r.powerAtMs = now;
    // Lamp hours and input are asked at once after any change of power.
    if (changed)
        m_lampDue = true;
    if (state == PowerState::Warming || state == PowerState::Cooling) {
        if (!m_once)
            return; // only power until it settles
    }
    if (m_statusDue) {
        m_plan.push_back(query::kCondition);
        m_nextStatusMs = m_cycleStartMs + m_poll.status.count();
    }
    if (m_lampDue) {
        m_lampHours = -1;
        m_plan.insert(m_plan.end(),
                      {query::kLampHours, query::kLampMinutes, query::kLampLife, query::kInput});
    }
}

void UnitPoller::failCycle(FailureReason reason, const QString &what, bool down)
{
    if (reason == FailureReason::LineBusy || reason == FailureReason::Refused ||
        reason == FailureReason::Connect) {
        // Failures of the line itself, counted once per attempt.
        ++m_record.failures[std::size_t(reason)];
    }
    m_record.problem = what;
    m_record.lineBusy = reason == FailureReason::LineBusy;
    if (down) {
        m_record.up = false;
        ++m_failedCycles;
    }
    if (down || reason == FailureReason::LineBusy) {
        // A line that failed is opened afresh next time.
        closeLine();
    }
    endCycle(false);
}

void UnitPoller::endCycle(bool answered)
{
    stopWaiting();
    m_step = Step::Idle;
    m_record.polled = true;
    if (answered && !m_cycleBusy)
        m_record.problem.clear();
    if (!m_record.config.hold && isSharedLine())
        closeLine(); // a technician's panel can get in between two cycles
    if (!m_once && !m_stopped) {
        const qint64 now = monotonicMs();
        Milliseconds next;
        if (!answered && m_record.up == false && m_failedCycles > 0)
            next = backoffDelay(m_failedCycles, m_poll.retryPause, m_poll.maxBackoff, m_jitter());
        else if (m_record.power == PowerState::Warming || m_record.power == PowerState::Cooling)
            next = m_poll.settling;
        else if (!answered)
            next = m_poll.status; // a busy line: tried again at the usual pace
        else
            next = Milliseconds(std::max<qint64>(0, std::min(m_nextStatusMs, m_nextLampMs) - now));
        wait(Step::Idle, next);
    } else {
        m_nextCycleMs = -1;
    }
    Q_EMIT cycleEnded(answered);
}

bool UnitPoller::takeStray(const QByteArray &bytes)
{
    if (!m_freshConnection || bytes.isEmpty())
        return false;
    const qsizetype room = kLongestReply - std::min(m_stray.size(), kLongestReply);
    m_stray.append(bytes.constData(), std::min(room, bytes.size()));
    if (saysInUse(m_stray) && m_step != Step::Idle && m_step != Step::Gate) {
        stopWaiting();
        closeLine();
        failCycle(FailureReason::LineBusy, QString::fromLatin1(m_stray).simplified(), false);
        return true;
    }
    return false;
}

void UnitPoller::lineLost(const QString &reason)
{
    // The link would watch for the line to come back and reopen it by itself; the fleet opens
    // it again at its own time. It is in the middle of its own notification here.
    closeLine();
    if (m_step == Step::Idle || m_step == Step::Gate)
        return;
    stopWaiting();
    const bool turnedAway = m_freshConnection && isSharedLine() && (saysInUse(m_reply) || saysInUse(m_stray));
    m_freshConnection = false;
    const QString what = QStringLiteral("line lost: %1").arg(reason);
    if (turnedAway) {
        failCycle(FailureReason::LineBusy, what, false);
        return;
    }
    m_gate.leave(this);
    m_record.problem = what;
    m_record.lineBusy = false;
    ++m_record.failures[std::size_t(FailureReason::Connect)];
    m_record.up = false;
    ++m_failedCycles;
    endCycle(false);
}

void UnitPoller::closeLine()
{
    if (!m_link || m_closePending)
        return;
    // Our own step, the open or the loss, may be inside the link's signal: closed a turn later,
    // unless a new open has come first (the open closes what was open itself). The link itself
    // is kept for the next cycle: made afresh every cycle, it cost a third of the fleet's time.
    m_closePending = true;
    const quint64 generation = m_lineGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != m_lineGeneration || !m_link)
                return;
            m_closePending = false;
            m_link->close();
        },
        Qt::QueuedConnection);
}

} // namespace orvel::fleet
