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
// Anyone on the LAN can send replies, as fast as the link goes and from forged addresses.
// A pass reads the socket to its end: what it leaves there fills the socket, and the system
// drops what arrives meanwhile, a receiver's answer to the query among it. After a query the
// pass keeps the socket drained for a while, as the answers come. Reading costs little next
// to handling what is read, and what a pass hands on is bounded: one record per sender address
// (its newest), for a bounded number of addresses and bytes. A pass also ends after a bounded
// time when datagrams come faster than they are read. What the window gets per second is
// bounded whatever arrives; a line per query interval says what was left out.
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

signals:
    // data: QList<desktop_device>* on the heap; the receiving slot deletes it.
    void notifyResults(void* data);

protected:
    void run() override;

private:
    // One pass: reads to the socket's end (right after a query, also while the answers come)
    // and hands on what it kept.
    void readReplies(QUdpSocket* socket, const QByteArray& ownQuery, bool answersDue);
    // A log line for each kind of what the reads since the last query left out.
    void reportDrops();

    QUdpSocket* socket = nullptr; // made, used and deleted by run() only
    // Since the last query; run() only.
    int ignoredDatagrams = 0;
    int cutPasses = 0;
    int leftOutDatagrams = 0;
    std::atomic<int> running{0};
    std::atomic<int> stopRequest{0};
    std::atomic<int> paused{0};
};
