/*
 * Measures the delay to a target in a worker loop and signals the result. The loop copies the
 * target and its generation under the mutex, pings without holding it, then locks again to compare
 * generations before it updates the reporting flag. setTargetIp may therefore run at any point: it
 * raises the generation, and a result whose generation no longer matches at that comparison is
 * dropped.
 */
#include "networkmonitor.h"

#include "QsLog.h"
#include "common.h"
#include "runtimeconfig.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextCodec>
#include <QThread>

namespace {

const qint64 kIntervalMs = 1000;
// Bounds how long an idle loop takes to notice a stop request or a new target.
const unsigned long kIdleStepMs = 100;
// ping's deadline, in seconds: one echo request that goes unanswered ends after this.
const char kDeadlineSeconds[] = "3";

} // namespace

NetworkMonitor::NetworkMonitor()
    : reporting(false)
    , targetGeneration(0)
{
}

void NetworkMonitor::setTargetIp(const QString& ip)
{
    // Read before locking, so the worker does not wait on the configuration.
    const QString own = RuntimeConfig().ipAddress();
    std::lock_guard<std::mutex> lock(mutex);
    target = ip;
    reporting = false;
    localIp = own;
    ++targetGeneration;
}

QString NetworkMonitor::targetIp() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return target;
}

int NetworkMonitor::delayFromPingOutput(const QString& output)
{
    // Replies of 100 ms and more come without a fraction ("time=123 ms").
    static const QRegularExpression time(QStringLiteral("time=(\\d+)(?:[.,]\\d+)? ms"));
    // The fraction is cut off, not rounded: "time=12.9 ms" gives 12 and "time=0.45 ms" gives 0.
    const QRegularExpressionMatch match = time.match(output);
    if (!match.hasMatch())
        return NoDelay;
    bool ok = false;
    // Digits too many for an int clear ok and count as no delay.
    const int ms = match.captured(1).toInt(&ok);
    return ok ? ms : NoDelay;
}

int NetworkMonitor::ping(const QString& address)
{
    // The address goes to ping as its own argument; one that starts with "-" would be an
    // option.
    if (address.isEmpty() || address.startsWith(QLatin1Char('-')))
        return NoDelay;
    const QByteArray output = runProgram(
        QStringLiteral("ping"),
        {address, QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-w"), QLatin1String(kDeadlineSeconds)},
        -1);
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    // The pattern uses ASCII characters, which GBK and UTF-8 encode alike, so either decoding
    // finds the time.
    return delayFromPingOutput(gbk ? gbk->toUnicode(output) : QString::fromUtf8(output));
}

void NetworkMonitor::runnable()
{
    QElapsedTimer clock;
    clock.start();
    qint64 noted = clock.elapsed();
    while (isWorking()) {
        QString address;
        QString own;
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            address = target;
            own = localIp;
            generation = targetGeneration;
        }
        if (clock.elapsed() - noted < kIntervalMs || address.isEmpty()) {
            QThread::msleep(kIdleStepMs);
            continue;
        }
        // Runs unlocked because it can take seconds, during which setTargetIp must not be held up.
        int delay = ping(QString::fromLatin1(address.toLatin1()));
        bool report = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const bool sameTarget = generation == targetGeneration;
            // 2999 is the largest delay taken as a success. A failure leaves reporting unchanged,
            // so it is signalled as 3000 after an earlier success and kept quiet before one.
            if (delay < 0 || delay > NoDelay - 1) {
                QLOG_DEBUG() << "Ping from " << own << " to  " << address << " result: " << delay;
                delay = NoDelay;
            } else if (sameTarget) {
                reporting = true;
            }
            report = reporting && sameTarget;
        }
        // The interval counts from the end of a ping, so a slow ping stretches the period instead
        // of causing a burst.
        noted = clock.elapsed();
        // Emitted after the lock is released: a directly connected slot can call setTargetIp
        // without deadlocking on this non-recursive mutex.
        if (report)
            emit EventNetworkDelay(delay);
    }
    QLOG_INFO() << "NetworkMonitor..............exit";
}
