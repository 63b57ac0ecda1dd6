/*
 * Queues raw lines at the back and hands out JSON objects from the front, parsing each line at
 * most once. front and takeFront discard non-objects on their way, while laterInvitationBeforeStop
 * parses ahead and removes nothing. Both paths share the parsed flag, so a line scanned ahead is
 * not parsed again at the front.
 */
#include "receivedlines.h"

#include <QJsonDocument>
#include <QJsonParseError>

void ReceivedLines::appendRead(const QString& lines)
{
    // Numbers start at 1, so the read 0 of an empty Line matches nothing in dropRead.
    const quint64 read = ++m_reads;
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        Entry entry;
        entry.text = line.toUtf8();
        entry.size = entry.text.size();
        entry.read = read;
        m_bytes += entry.size;
        m_lines.push_back(std::move(entry));
    }
}

bool ReceivedLines::parse(Entry& entry)
{
    if (entry.parsed)
        return entry.isObject;
    entry.parsed = true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(entry.text, &error);
    entry.isObject = error.error == QJsonParseError::NoError && document.isObject();
    if (entry.isObject)
        entry.object = document.object();
    // entry.size stays, so popFront still subtracts the right byte count.
    entry.text.clear();
    return entry.isObject;
}

void ReceivedLines::popFront()
{
    m_bytes -= m_lines.front().size;
    m_lines.pop_front();
    // The lines scanned keep their verdict: they only moved up by one.
    if (m_scanned > 1)
        --m_scanned;
}

QJsonObject* ReceivedLines::front()
{
    while (!m_lines.empty()) {
        if (parse(m_lines.front()))
            return &m_lines.front().object;
        popFront();
    }
    return nullptr;
}

ReceivedLines::Line ReceivedLines::takeFront()
{
    Line line;
    if (!front())
        return line;
    line.object = std::move(m_lines.front().object);
    line.read = m_lines.front().read;
    popFront();
    return line;
}

void ReceivedLines::dropRead(quint64 read)
{
    // Read numbers grow towards the back, so one read's lines lie together.
    while (!m_lines.empty() && m_lines.front().read == read)
        popFront();
}

bool ReceivedLines::laterInvitationBeforeStop()
{
    static const QString invite = QStringLiteral("inviteCast");
    static const QString stop = QStringLiteral("stopCast");
    static const QString disconnect = QStringLiteral("disconnectClient");
    // A return inside the loop leaves m_scanned on the deciding line, so the next call answers
    // from it at once.
    for (; m_scanned < m_lines.size(); ++m_scanned) {
        Entry& entry = m_lines[m_scanned];
        if (!parse(entry))
            continue;
        if (entry.object.contains(disconnect))
            return false;
        if (entry.object.contains(invite))
            return true;
        if (entry.object.contains(stop))
            return false;
    }
    return false;
}

void ReceivedLines::clear()
{
    // m_reads runs on, so an older read number never matches lines appended later.
    m_lines.clear();
    m_bytes = 0;
    m_scanned = 1;
}
