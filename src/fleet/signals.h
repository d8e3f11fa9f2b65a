#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace orvel::fleet {

// SIGHUP (reload) and SIGTERM, SIGINT (end), delivered on the event loop: the handler only
// writes the signal's number to a pipe.
class FleetSignals final : public QObject
{
    Q_OBJECT

public:
    explicit FleetSignals(QObject *parent = nullptr);
    ~FleetSignals() override;
    FleetSignals(const FleetSignals &) = delete;
    FleetSignals &operator=(const FleetSignals &) = delete;

Q_SIGNALS:
    void reloadRequested();
    void endRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace orvel::fleet
