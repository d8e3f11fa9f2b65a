#pragma once

#include "fleet/config.h"
#include "fleet/exposition.h"
#include "fleet/http.h"
#include "fleet/poller.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::fleet {

// Every unit's poller, the cache they fill, and the pages served from it.
class Fleet final : public QObject
{
    Q_OBJECT

public:
    explicit Fleet(const settings::SettingsStore &store, QObject *parent = nullptr);
    ~Fleet() override;

    // Puts a configuration in force. A unit whose entry is unchanged keeps its poller, with its
    // state and counters; a new or changed one starts afresh, its first poll spread over the status
    // interval; one no longer listed stops. With `poll` false nothing is started.
    void apply(const Config &config, bool poll = true);
    const Config &config() const { return m_config; }

    // Polls every unit once at the same time (within the opening cap); onceDone says how it went.
    void pollOnce();

    // Serves the pages on the configured address (or `override`).
    bool listen(const ListenAddress &address);
    QString listenError() const { return m_server.errorString(); }
    HttpServer &server() { return m_server; }

    QByteArray metrics() const;
    // Nothing for an unknown unit.
    std::optional<QByteArray> probe(const QString &id) const;
    QByteArray statusPage() const;
    Response handle(const Request &request) const;

    const std::vector<std::unique_ptr<UnitPoller>> &pollers() const { return m_pollers; }
    const UnitPoller *poller(const QString &id) const { return m_byId.value(id, nullptr); }
    const OpenGate &gate() const { return m_gate; }

Q_SIGNALS:
    void onceDone(bool allAnswered);

private:
    RenderContext context(bool buildInfo) const;
    std::vector<const UnitRecord *> records() const;

    const settings::SettingsStore &m_store;
    OpenGate m_gate;
    Config m_config;
    std::vector<std::unique_ptr<UnitPoller>> m_pollers; // in the order of the configuration
    QHash<QString, UnitPoller *> m_byId;
    HttpServer m_server;
    // Each unit's lines of /metrics, brought up to date on a timer while the units are polled,
    // so that a scrape finds few to write.
    mutable MetricsCache m_metricsCache;
    QTimer m_metricsUpdate;
    int m_oncePending = 0;
    bool m_onceAllAnswered = true;
};

QString fleetVersion();

} // namespace orvel::fleet
