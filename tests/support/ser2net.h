#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace orvel::test {

// Whether something listens on this loopback TCP port (IPv4 or IPv6), read from
// the kernel's tables, so that asking does not itself open a connection.
inline bool isListening(quint16 port)
{
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(":" + wanted) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

// A loopback TCP port that nobody listens on at this moment, for a server that cannot be
// told to take a port of its own choosing. The kernel's choice for port 0 comes from the
// range every other test (and every outgoing connection) draws from, so a port given up by
// one test could be handed to another running beside it before this one's server binds it.
// Ports are drawn instead from below that range, in an order of this process's own.
inline quint16 freeTcpPort()
{
    static quint32 next = quint32(QCoreApplication::applicationPid()) * 7919u;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const auto port = quint16(20000 + (next++ * 104729u) % 12000u);
        if (isListening(port))
            continue;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Debian's serial-device server, on loopback ports in front of a serial device
// (here the program's end of a pseudo-terminal), from a configuration of its own.
// Its own line settings for the device are 1200 baud: a client that asks for
// nothing gets those.
class Ser2Net
{
public:
    static QString program()
    {
        return QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin", "/usr/bin"});
    }

    Ser2Net(const QString &device) : m_device(device), m_rawPort(freeTcpPort()), m_telnetPort(freeTcpPort())
    {
        const QByteArray config = QStringLiteral("connection: &raw\n"
                                                 "  accepter: tcp,127.0.0.1,%1\n"
                                                 "  connector: serialdev,%3,1200e71,local\n"
                                                 "  options:\n"
                                                 "    kickolduser: true\n"
                                                 "    mdns: false\n"
                                                 "connection: &rfc2217\n"
                                                 "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                                 "  connector: serialdev,%3,1200e71,local\n"
                                                 "  options:\n"
                                                 "    kickolduser: true\n"
                                                 "    mdns: false\n")
                                      .arg(m_rawPort)
                                      .arg(m_telnetPort)
                                      .arg(device)
                                      .toUtf8();
        QFile file(m_dir.filePath(QStringLiteral("ser2net.yaml")));
        if (file.open(QIODevice::WriteOnly))
            file.write(config);
    }
    ~Ser2Net() { stop(); }

    QString rawAddress() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_rawPort); }
    QString rfc2217Address() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_telnetPort); }

    // True once both ports listen.
    bool start()
    {
        // It says little worth reading, and that on every start ("Unable to start mdns").
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program(), {QStringLiteral("-n"), QStringLiteral("-c"),
                                    m_dir.filePath(QStringLiteral("ser2net.yaml")), QStringLiteral("-P"),
                                    m_dir.filePath(QStringLiteral("ser2net.pid"))});
        if (!m_process.waitForStarted())
            return false;
        return QTest::qWaitFor([this] { return isListening(m_rawPort) && isListening(m_telnetPort); }, 5000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QTemporaryDir m_dir;
    QString m_device;
    quint16 m_rawPort;
    quint16 m_telnetPort;
    QProcess m_process;
};

} // namespace orvel::test
