/*
 * Holds one UnitPoller per configured unit and serves their records over HTTP. apply rebuilds the
 * poller list from a configuration, keeping each poller whose unit entry is unchanged. The
 * server's handler calls handle, which routes a request to metrics, probe or statusPage; all of
 * them render the pollers' records in configuration order. While units are polled, a timer keeps
 * the metrics cache current, and pollOnce counts the pollers' cycleEnded signals down to a single
 * onceDone.
 */
#include "fleet/fleet.h"

#include "fleet/statuspage.h"

#include <QHash>

namespace orvel::fleet {

QString fleetVersion()
{
#ifdef ORVEL_VERSION
    // When ORVEL_VERSION is defined at build time, it is used, so the version is fixed at compile
    // time.
    return QStringLiteral(ORVEL_VERSION);
#else
    return QStringLiteral("unknown");
#endif
}

namespace {

// How long a unit's changed lines of /metrics may wait to be written anew, if no scrape comes first.
constexpr auto kMetricsUpdate = std::chrono::milliseconds(200);

} // namespace

Fleet::Fleet(const settings::SettingsStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_server([this](const Request &request) { return handle(request); })
{
    m_metricsUpdate.setInterval(kMetricsUpdate);
    // Each tick rewrites the cached lines from the current records, with build info as a full
    // scrape has it.
    connect(&m_metricsUpdate, &QTimer::timeout, this,
            [this] { m_metricsCache.update(records(), context(true)); });
}

Fleet::~Fleet()
{
    // The pollers go before the gate they stand in.
    m_byId.clear();
    m_pollers.clear();
}

void Fleet::apply(const Config &config, bool poll)
{
    QHash<QString, UnitPoller *> kept;
    // The old pollers are moved out so that m_pollers can be rebuilt in the new configuration's
    // order; oldIndex maps each old id to its slot.
    std::vector<std::unique_ptr<UnitPoller>> old = std::move(m_pollers);
    m_pollers.clear();
    m_byId.clear();
    QHash<QString, std::size_t> oldIndex;
    for (std::size_t i = 0; i < old.size(); ++i)
        oldIndex.insert(old[i]->config().id, i);

    std::vector<UnitPoller *> fresh;
    for (const UnitConfig &unit : config.units) {
        std::unique_ptr<UnitPoller> poller;
        // A poller is reused only when its id matches and its whole entry compares equal. A slot
        // already moved out is null, so a second unit with a repeated id gets a new poller.
        if (const auto it = oldIndex.constFind(unit.id);
            it != oldIndex.cend() && old[*it] && old[*it]->config() == unit)
            poller = std::move(old[*it]);
        if (!poller) {
            poller = std::make_unique<UnitPoller>(unit, m_store, m_gate);
            connect(poller.get(), &UnitPoller::cycleEnded, this, [this](bool answered) {
                // The count runs only during pollOnce. With m_oncePending at zero, ordinary cycles
                // are ignored, and any unanswered cycle makes the final result false.
                if (m_oncePending <= 0)
                    return;
                m_onceAllAnswered = m_onceAllAnswered && answered;
                if (--m_oncePending == 0)
                    Q_EMIT onceDone(m_onceAllAnswered);
            });
            fresh.push_back(poller.get());
        }
        // Poll settings are handed to kept pollers as well as new ones.
        poller->setPoll(config.poll);
        m_byId.insert(unit.id, poller.get());
        m_pollers.push_back(std::move(poller));
    }
    // Units no longer listed, or changed, stop here; a changed one's line is free for its successor.
    for (std::unique_ptr<UnitPoller> &gone : old) {
        if (gone)
            gone->stop();
    }
    old.clear();
    m_config = config;
    // The cache is emptied because the set and order of records may have changed.
    m_metricsCache.clear();
    if (poll && !m_pollers.empty())
        m_metricsUpdate.start();
    else
        m_metricsUpdate.stop();
    if (!poll)
        return;
    // First polls spread over the status interval rather than all at once.
    const qint64 spread = config.poll.status.count();
    // For example, a 10000 ms status interval with four new pollers gives first polls at 0, 2500,
    // 5000 and 7500 ms.
    for (std::size_t i = 0; i < fresh.size(); ++i)
        fresh[i]->start(Milliseconds(qint64(double(spread) * double(i) / double(fresh.size()))));
}

void Fleet::pollOnce()
{
    // Every poller is expected to report one cycleEnded; the handler connected in apply emits
    // onceDone when the count reaches zero.
    m_oncePending = int(m_pollers.size());
    m_onceAllAnswered = true;
    if (m_pollers.empty()) {
        // With no units, the result still arrives through the event loop, as it would with units,
        // rather than inside this call.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT onceDone(true); }, Qt::QueuedConnection);
        return;
    }
    for (const auto &poller : m_pollers)
        poller->pollOnce();
}

bool Fleet::listen(const ListenAddress &address)
{
    return m_server.listen(address.host, address.port);
}

RenderContext Fleet::context(bool buildInfo) const
{
    RenderContext c;
    c.nowMs = monotonicMs();
    c.poll = m_config.poll;
    c.version = fleetVersion();
    c.buildInfo = buildInfo;
    return c;
}

std::vector<const UnitRecord *> Fleet::records() const
{
    std::vector<const UnitRecord *> out;
    out.reserve(m_pollers.size());
    for (const auto &poller : m_pollers)
        out.push_back(&poller->record());
    return out;
}

QByteArray Fleet::metrics() const
{
    return m_metricsCache.render(records(), context(true));
}

std::optional<QByteArray> Fleet::probe(const QString &id) const
{
    const UnitPoller *poller = m_byId.value(id, nullptr);
    if (!poller)
        return std::nullopt;
    // A single unit is rendered directly, bypassing the cache and without build info.
    return renderMetrics({&poller->record()}, context(false));
}

QByteArray Fleet::statusPage() const
{
    return renderStatusPage(records(), context(true));
}

Response Fleet::handle(const Request &request) const
{
    Pages pages;
    pages.metrics = [this] {
        Response response;
        response.contentType = kMetricsContentType;
        response.body = metrics();
        return response;
    };
    pages.probe = [this](const QString &id) -> std::optional<Response> {
        std::optional<QByteArray> body = probe(id);
        if (!body)
            return std::nullopt;
        Response response;
        response.contentType = kMetricsContentType;
        response.body = std::move(*body);
        return response;
    };
    pages.status = [this] {
        Response response;
        response.contentType = "text/html; charset=utf-8";
        response.body = statusPage();
        return response;
    };
    return route(request, pages);
}

} // namespace orvel::fleet
