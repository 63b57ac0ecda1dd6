#pragma once

#include <QThread>

#include <atomic>

class QUdpSocket;

// Receiver discovery. The thread body owns one UDP socket on port 48689, broadcasts the
// 50-byte "FindNimbraBox" query about every 4 s to 255.255.255.255 and to the broadcast
// address of every IPv4 network of this PC, reads the receivers' replies every 100 ms and,
// after each pass that parsed at least one, emits them as a heap QList<desktop_device>
// whose ownership passes to the receiver of the signal. Paused, it idles in 20 ms steps
// without reading or sending; replies that arrive meanwhile wait in the socket.
//
// Anyone on the LAN can send replies, as fast as the link goes and from forged addresses,
// so a pass reads a bounded number of datagrams and bytes (more right after a query, when
// the receivers answer) and leaves the rest to the kernel, and a batch holds at most one
// record per sender address, its newest. What the window gets per second is bounded
// whatever arrives; a line per query interval says when reads were cut short.
//
// Threads: startSearch, setPause, stopSearch and the destructor are called on the owner's
// (GUI) thread; run() is the discovery thread, the only user of the socket; the three
// flags are atomics read at every pass. notifyResults is emitted on the discovery thread.
class desktop_mdns : public QThread
{
    Q_OBJECT

public:
    static constexpr quint16 Port = 48689;
    static constexpr int QueryIntervalMs = 4000;

    desktop_mdns();
    // Stops the search and joins the thread: a running thread is never destroyed.
    ~desktop_mdns() override;

    void startSearch();
    void setPause(bool pause);
    // Asks the loop to end and waits (20 ms steps) until it has; at once when not running.
    void stopSearch();

    // Writes the discovery query into a 50-byte buffer.
    static void buildFindPacket(char* buffer);
    // Sends the data to the broadcast address of every IPv4 address entry of every
    // interface, port 48689; sends that fail (no broadcast address) are not reported.
    static void broadcastToAllInterfaces(QUdpSocket* socket, const char* data, int length);

    // How much one pass may read: datagrams, their bytes, milliseconds.
    struct ReadBound {
        int datagrams;
        qint64 bytes;
        int ms;
    };

signals:
    // data: QList<desktop_device>* on the heap; the receiving slot deletes it.
    void notifyResults(void* data);

protected:
    void run() override;

private:
    void readReplies(QUdpSocket* socket, const QByteArray& ownQuery, const ReadBound& bound);
    // One log line for what the reads since the last query left out, when they did.
    void reportDrops();

    QUdpSocket* socket = nullptr; // made, used and deleted by run() only
    // Since the last query; run() only.
    int ignoredDatagrams = 0;
    int cutPasses = 0;
    std::atomic<int> running{0};
    std::atomic<int> stopRequest{0};
    std::atomic<int> paused{0};
};
