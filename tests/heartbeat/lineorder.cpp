#include "lineorder.h"

#include "common.h"
#include "connectioninfo.h"
#include "connectmessage.h"
#include "dialogpublic.h"
#include "messengerwatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <limits>
#include <memory>

namespace lineorder {

namespace {

// Every key of the receiver's table, with values a receiver may send: valid ones, repeated
// ones, and odd ones (a number as text, a text where a number belongs).
struct KeyValues {
    const char* key;
    QVector<const char*> values;
};

const QVector<KeyValues>& keyTable()
{
    static const QVector<KeyValues> table{
        {"replyClientInfo", {"1"}},
        {"deviceName", {"\"Room 1\"", "\"Room 2\"", "\" \""}},
        {"rotation", {"0", "90", "\"abc\""}},
        {"features", {"7"}},
        {"replyHeartbeat", {"0", "1"}},
        {"disconnectClient", {"1"}},
        {"castMode", {"0", "1", "2", "\"2\""}},
        {"mirrorMode", {"0", "1", "2", "3"}},
        {"castState", {"0", "1", "2", "3"}},
        {"multiScreen", {"0", "1"}},
        {"replyCastRequest", {"1", "1", "0", "2", "5"}},
        {"inviteCast", {"\"Room A\"", "\"Room B\"", "\"Room C\""}},
        {"cancelCastInvite", {"1"}},
        {"stopCast", {"1"}},
        {"updateModeratorList", {"\"m\""}},
        {"addModerator", {"\"m\""}},
        {"removeModerator", {"\"m\""}},
        {"supportMirror", {"true", "false"}},
        {"safeMode", {"true", "false"}},
        {"castType", {"9", "7"}},
        {"replySafeModeCastRequest", {"false", "true"}},
    };
    return table;
}

// How often a key is drawn, against the others' 4: invitations and approvals, whose handling
// is paced, often; what ends a read or the connection seldom, so that scenarios go on.
int keyWeight(const char* key)
{
    const QByteArray name(key);
    if (name == "inviteCast" || name == "replyCastRequest")
        return 12;
    if (name == "stopCast" || name == "cancelCastInvite")
        return 2;
    if (name == "disconnectClient")
        return 1;
    return 4;
}

const char* drawKey(const Draw& draw)
{
    int total = 0;
    for (const KeyValues& entry : keyTable())
        total += keyWeight(entry.key);
    int pick = int(draw(unsigned(total)));
    for (const KeyValues& entry : keyTable()) {
        pick -= keyWeight(entry.key);
        if (pick < 0)
            return entry.key;
    }
    return keyTable().first().key;
}

QByteArray drawLine(const Draw& draw)
{
    switch (draw(40)) {
    case 0:
        return "not json";
    case 1:
        return "[1,2]";
    default:
        break;
    }
    const int keys = draw(5) == 0 ? 2 + int(draw(2)) : 1;
    QStringList seen;
    QByteArrayList members;
    for (int i = 0; i < keys; ++i) {
        const char* key = drawKey(draw);
        if (seen.contains(QLatin1String(key)))
            continue;
        seen << QLatin1String(key);
        for (const KeyValues& entry : keyTable()) {
            if (qstrcmp(entry.key, key) == 0)
                members << "\"" + QByteArray(key) + "\":" + entry.values.at(int(draw(unsigned(entry.values.size()))));
        }
    }
    return "{" + members.join(',') + "}";
}

// The main window's commands that ask something of the receiver (disconnecting ends the run).
const short kCommands[] = {CAST_ASK_CAST, CAST_ASK_CAST, CAST_ASK_MIRROR, CAST_ASK_FULLSCREEN,
                           CAST_ASK_PLAYFILE, CAST_ASK_EXCLUSIVE, CAST_ASK_DISCAST};

const QString kAnswer = QStringLiteral("send {\"replyCastInvite\":1}");
const QString kConfirm = QStringLiteral("confirmInvitateCast");
const QString kStepOn = QStringLiteral("window: step on");
const QString kStepOff = QStringLiteral("window: step off");
const QString kMarkerAction = QStringLiteral("auth multiScreen ");

QByteArray marker(const QString& name)
{
    return "{\"multiScreen\":\"" + name.toUtf8() + "\"}";
}

QString lineMarker(int line)
{
    return QStringLiteral("line-%1").arg(line);
}

QJsonObject parsed(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    return document.isObject() ? document.object() : QJsonObject();
}

bool has(const QJsonObject& object, const char* key)
{
    return object.contains(QLatin1String(key));
}

bool endsRead(const QJsonObject& object)
{
    return has(object, "stopCast") || has(object, "disconnectClient");
}

// "page:message" of every prompt shown at the end of the turn, sorted.
QString promptsShown()
{
    QStringList shown = visiblePrompts();
    shown.sort();
    return shown.join(QLatin1String("; "));
}

struct Entry {
    QString action;
    QString prompts;
    qint64 ms = 0;
    QString text() const { return QStringLiteral("%1 | %2 @ %3").arg(action, prompts).arg(ms); }
};

// The clock of a run: the times of the record, and the clock of the Messenger's invitation
// gate. The gate reads it whenever it looks whether it is open and when it takes an
// invitation, right before the answer goes out: the last reading it made before an answer is
// the one that answer's spacing counts from, whenever the record gets to see the answer (a
// busy machine may delay that by milliseconds).
class RunClock
{
public:
    RunClock() { m_clock.start(); }
    qint64 now() const { return m_clock.elapsed(); }
    std::function<qint64()> lent()
    {
        return [this] { return m_lastLent = now(); };
    }
    qint64 lastLent() const { return m_lastLent; }

private:
    QElapsedTimer m_clock;
    qint64 m_lastLent = -1;
};

// Every action of a Messenger, in order, each with the prompts shown at that moment and its
// time; an answer to an invitation is timed when the Messenger took it. What it sends is
// taken off the socket: the Messenger is never connected, and nothing is refused.
class Recorder : public QObject
{
public:
    Recorder(Messenger* m, const RunClock* clock)
        : m_clock(clock)
    {
        watchSignals(m, this, [this](const QString& action) { add(action); });
        QObject::disconnect(m, &Messenger::send, nullptr, nullptr);
        connect(m, &Messenger::send, this, [this](const QByteArray& json) {
            const QJsonObject object = parsed(json);
            if (has(object, "heartbeat") || has(object, "reportClientInfo"))
                return;
            const QString action =
                QStringLiteral("send ") + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
            entries.append({action, promptsShown(), action == kAnswer ? m_clock->lastLent() : now()});
        });
    }

    qint64 now() const { return m_clock->now(); }
    void add(const QString& action) { entries.append({action, promptsShown(), now()}); }
    bool did(const QString& action) const
    {
        for (const Entry& entry : entries) {
            if (entry.action == action)
                return true;
        }
        return false;
    }
    void addFinal()
    {
        const QString prompts = promptsShown();
        add(QStringLiteral("final prompts: ") + (prompts.isEmpty() ? QStringLiteral("none") : prompts));
        add(QStringLiteral("final rotation: %1").arg(connectionInfo->hubRotation()));
    }
    QVector<Entry> entries;

private:
    const RunClock* m_clock;
};

// The main window as far as the control channel sees it: each cast it starts or stops (an
// approval, an accepted invitation, a stop) takes a while; the steps go into the record.
class StandInWindow : public QObject
{
public:
    StandInWindow(Messenger* m, Recorder* recorder, std::function<int()> castStepMs)
        : m_messenger(m)
        , m_recorder(recorder)
        , m_castStepMs(std::move(castStepMs))
    {
        connect(m, &Messenger::Proces_connect_messages, this, [this](short code) {
            if (code == CAST_ASK_CAST || code == CAST_ASK_DISCAST)
                castStep();
        });
        connect(m, &Messenger::confirmInvitateCastSignal, this, &StandInWindow::castStep);
    }

    bool idle() const { return m_running == 0; }

private:
    void castStep()
    {
        if (m_running++ == 0)
            m_recorder->add(kStepOn);
        QTimer::singleShot(m_castStepMs(), this, [this] {
            if (--m_running > 0 || !m_messenger)
                return;
            m_recorder->add(kStepOff);
        });
    }

    QPointer<Messenger> m_messenger;
    Recorder* m_recorder;
    std::function<int()> m_castStepMs;
    int m_running = 0;
};

bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void runFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    while (clock.elapsed() < ms);
}

// A Messenger that never connects (nothing listens on this loopback address's port, and
// nothing here asks it to connect), its invitations spaced on the run's clock.
std::unique_ptr<Messenger> newMessenger(ControlChannelPacing pacing, RunClock* clock)
{
    pacing.invitationClock = clock->lent();
    return std::make_unique<Messenger>(QStringLiteral("127.0.5.3"), nullptr, pacing);
}

// The steps played: up to the read whose "disconnectClient" ends the connection (nothing
// comes after it).
QVector<Step> playedSteps(const Scenario& scenario, bool* disconnects)
{
    QVector<Step> played;
    *disconnects = false;
    for (const Step& step : scenario.steps) {
        played << step;
        for (const QByteArray& line : step.lines) {
            const QJsonObject object = parsed(line);
            if (has(object, "disconnectClient"))
                *disconnects = true;
            if (endsRead(object))
                break;
        }
        if (*disconnects)
            break;
    }
    return played;
}

// What the main window does between reads: after what the receiver sent before has been
// handled (the sync marker shows that), as in the line-by-line run.
void userStep(Messenger* messenger, Recorder* recorder, const Step& step)
{
    if (step.command >= 0) {
        recorder->add(QStringLiteral("command %1").arg(step.command));
        messenger->Send_connect_messages(step.command);
    } else {
        recorder->add(QStringLiteral("autoaccept %1").arg(step.autoaccept));
        setAutoaccept(step.autoaccept);
    }
}

QVector<Entry> playLineByLine(const QVector<Step>& steps, bool disconnects)
{
    ControlChannelPacing unpaced;
    unpaced.turnBudgetMs = std::numeric_limits<int>::max();
    unpaced.invitationSpacingMs = 0;
    RunClock clock;
    std::unique_ptr<Messenger> messenger = newMessenger(unpaced, &clock);
    Recorder recorder(messenger.get(), &clock);
    int lineNumber = 0;
    int syncs = 0;
    for (const Step& step : steps) {
        if (step.lines.isEmpty()) {
            messenger->dealStateMessage(QString::fromUtf8(marker(QStringLiteral("sync-%1").arg(++syncs))));
            userStep(messenger.get(), &recorder, step);
            continue;
        }
        for (int i = 0; i < step.lines.size(); ++i) {
            messenger->dealStateMessage(QString::fromUtf8(marker(lineMarker(lineNumber + i))));
            messenger->dealStateMessage(QString::fromUtf8(step.lines.at(i)));
            if (endsRead(parsed(step.lines.at(i))))
                break;
        }
        lineNumber += step.lines.size();
    }
    if (!disconnects)
        messenger->dealStateMessage(QString::fromUtf8(marker(QStringLiteral("end"))));
    recorder.addFinal();
    return recorder.entries;
}

struct Paced {
    QVector<Entry> entries;
    QVector<qint64> arrivals; // of each received line
    QString failure;
};

Paced playPaced(const QVector<Step>& steps, bool disconnects, const ControlChannelPacing& pacing,
                const std::function<int()>& castStepMs)
{
    RunClock clock;
    std::unique_ptr<Messenger> messenger = newMessenger(pacing, &clock);
    Recorder recorder(messenger.get(), &clock);
    StandInWindow window(messenger.get(), &recorder, castStepMs);
    Paced paced;
    const int patienceMs = 30000;
    int syncs = 0;
    for (const Step& step : steps) {
        if (step.afterCastSteps && !runUntil([&] { return window.idle(); }, patienceMs)) {
            paced.failure = QStringLiteral("the window's cast steps did not end within %1 ms").arg(patienceMs);
            paced.entries = recorder.entries;
            return paced;
        }
        if (step.lines.isEmpty()) {
            const QString sync = QStringLiteral("sync-%1").arg(++syncs);
            messenger->dealStateMessage(QString::fromUtf8(marker(sync)));
            if (!runUntil([&] { return recorder.did(kMarkerAction + sync); }, patienceMs)) {
                paced.failure = QStringLiteral("the lines before a command were not handled within %1 ms").arg(patienceMs);
                paced.entries = recorder.entries;
                return paced;
            }
            userStep(messenger.get(), &recorder, step);
        } else {
            QByteArrayList read;
            for (const QByteArray& line : step.lines) {
                read << marker(lineMarker(paced.arrivals.size())) << line;
                paced.arrivals << recorder.now();
            }
            messenger->dealStateMessage(QString::fromUtf8(read.join('\n')));
        }
        if (step.settleMs > 0)
            runFor(step.settleMs);
    }
    if (!disconnects)
        messenger->dealStateMessage(QString::fromUtf8(marker(QStringLiteral("end"))));
    const QString last = disconnects ? QStringLiteral("code 3") : kMarkerAction + QStringLiteral("end");
    if (!runUntil([&] { return recorder.did(last) && window.idle(); }, patienceMs)) {
        paced.failure = QStringLiteral("\"%1\" did not come within %2 ms").arg(last).arg(patienceMs);
        paced.entries = recorder.entries;
        return paced;
    }
    runFor(5);
    recorder.addFinal();
    paced.entries = recorder.entries;
    return paced;
}

// The actions after one marker, up to the next.
struct Segment {
    QString name;          // the marker's: "line-N", "sync-N", "end", or "" before the first
    QStringList actions;   // "action | prompts", without the stand-in's steps
    QVector<qint64> times; // of each action
    qint64 markerMs = 0;
};

// The receiver's own "multiScreen" values are no marker's.
bool isMarker(const QString& action)
{
    if (!action.startsWith(kMarkerAction))
        return false;
    const QStringRef name = action.midRef(kMarkerAction.size());
    return name.startsWith(QLatin1String("line-")) || name.startsWith(QLatin1String("sync-")) || name == QLatin1String("end");
}

QVector<Segment> segments(const QVector<Entry>& entries)
{
    QVector<Segment> out(1);
    for (const Entry& entry : entries) {
        if (entry.action == kStepOn || entry.action == kStepOff)
            continue;
        if (isMarker(entry.action)) {
            Segment next;
            next.name = entry.action.mid(kMarkerAction.size());
            next.markerMs = entry.ms;
            out << next;
            continue;
        }
        out.last().actions << entry.action + QStringLiteral(" | ") + entry.prompts;
        out.last().times << entry.ms;
    }
    return out;
}

int lineNumber(const Segment& segment)
{
    return segment.name.startsWith(QLatin1String("line-")) ? segment.name.mid(5).toInt() : -1;
}

int indexOfAction(const QStringList& actions, const QString& action, int from = 0)
{
    for (int i = from; i < actions.size(); ++i) {
        if (actions.at(i).startsWith(action + QStringLiteral(" |")))
            return i;
    }
    return -1;
}

// The line-by-line actions with an invitation's answer taken out; false when they hold none.
bool withoutAnswer(QStringList* actions)
{
    const int at = indexOfAction(*actions, kAnswer);
    if (at < 0 || at + 1 >= actions->size() || !actions->at(at + 1).startsWith(kConfirm + QStringLiteral(" |")))
        return false;
    actions->erase(actions->begin() + at, actions->begin() + at + 2);
    return true;
}

// Compares the paced run with the line-by-line run segment by segment, allowing only the
// folds the control channel may make, where it may make them.
class Oracle
{
public:
    Oracle(const QVector<QByteArray>& lines, const QVector<qint64>& arrivals, const QVector<Segment>& paced,
           const QVector<Segment>& lineByLine, int spacingMs)
        : m_lines(lines)
        , m_arrivals(arrivals)
        , m_paced(paced)
        , m_lineByLine(lineByLine)
        , m_spacingMs(spacingMs)
    {
    }

    QString failure()
    {
        if (m_paced.size() != m_lineByLine.size())
            return QStringLiteral("the runs handled different lines");
        qint64 lastAnswer = -1;
        for (int s = 0; s < m_paced.size(); ++s) {
            const Segment& paced = m_paced.at(s);
            const Segment& alone = m_lineByLine.at(s);
            if (paced.name != alone.name)
                return QStringLiteral("the runs handled different lines: %1 against %2").arg(paced.name, alone.name);
            const QString why = compare(s, lastAnswer);
            if (!why.isEmpty())
                return QStringLiteral("%1: %2").arg(paced.name, why);
            const int answer = indexOfAction(paced.actions, kAnswer);
            if (answer >= 0) {
                if (lastAnswer >= 0 && paced.times.at(answer) - lastAnswer < m_spacingMs)
                    return QStringLiteral("%1: answered %2 ms after the answer before, inside the spacing")
                        .arg(paced.name)
                        .arg(paced.times.at(answer) - lastAnswer);
                lastAnswer = paced.times.at(answer);
            }
        }
        return QString();
    }

private:
    QJsonObject object(int segment) const
    {
        const int line = lineNumber(m_paced.at(segment));
        return line >= 0 && line < m_lines.size() ? parsed(m_lines.at(line)) : QJsonObject();
    }

    QString compare(int s, qint64 lastAnswer) const
    {
        const Segment& paced = m_paced.at(s);
        const Segment& alone = m_lineByLine.at(s);
        if (paced.actions == alone.actions)
            return QString();
        QStringList folded = alone.actions;
        if (withoutAnswer(&folded) && paced.actions == folded)
            return foldRefused(s, lastAnswer);
        return QStringLiteral("the actions differ");
    }

    // Why the invitation of segment s may not give way to a later one (empty: it may).
    QString foldRefused(int s, qint64 lastAnswer) const
    {
        const QJsonObject line = object(s);
        if (has(line, "stopCast"))
            return QStringLiteral("an invitation folded across the stop in its own line");
        if (lastAnswer < 0)
            return QStringLiteral("an invitation folded with no answer before it to space it from");
        const qint64 spacingEnds = lastAnswer + m_spacingMs;
        for (int later = s + 1; later < m_paced.size(); ++later) {
            const int number = lineNumber(m_paced.at(later));
            if (number < 0)
                return QStringLiteral("an invitation folded across a step of the window");
            const QJsonObject next = object(later);
            if (has(next, "disconnectClient"))
                return QStringLiteral("an invitation folded across a disconnect");
            if (indexOfAction(m_paced.at(later).actions, kAnswer) >= 0) {
                if (m_arrivals.at(number) > spacingEnds)
                    return QStringLiteral("an invitation folded into one that arrived %1 ms after its spacing ended")
                        .arg(m_arrivals.at(number) - spacingEnds);
                return QString();
            }
            if (has(next, "stopCast"))
                return QStringLiteral("an invitation folded across a stop");
        }
        return QStringLiteral("an invitation folded into none");
    }

    const QVector<QByteArray>& m_lines;
    const QVector<qint64>& m_arrivals;
    const QVector<Segment>& m_paced;
    const QVector<Segment>& m_lineByLine;
    const int m_spacingMs;
};

} // namespace

QString Scenario::text() const
{
    QStringList out{QStringLiteral("autoaccept %1").arg(autoaccept)};
    int line = 0;
    for (const Step& step : steps) {
        if (step.afterCastSteps)
            out << QStringLiteral("once the cast steps are over:");
        if (step.command >= 0) {
            out << QStringLiteral("command %1").arg(step.command);
        } else if (step.autoaccept >= 0) {
            out << QStringLiteral("the user sets autoaccept %1").arg(step.autoaccept);
        } else {
            QStringList lines;
            for (const QByteArray& text : step.lines)
                lines << QStringLiteral("[%1] ").arg(line++) + QString::fromUtf8(text);
            out << QStringLiteral("read ") + lines.join(QLatin1Char(' '));
        }
        if (step.settleMs > 0)
            out.last() += QStringLiteral(" (then %1 ms)").arg(step.settleMs);
    }
    return out.join(QLatin1Char('\n'));
}

Scenario generate(const Draw& draw, int stepCount)
{
    Scenario scenario;
    scenario.autoaccept = draw(4) == 0 ? 0 : 1;
    for (int i = 0; i < stepCount; ++i) {
        Step step;
        const unsigned kind = draw(12);
        if (kind < 2) {
            step.command = kCommands[draw(sizeof kCommands / sizeof kCommands[0])];
        } else if (kind == 2) {
            step.autoaccept = int(draw(2));
        } else {
            const int lines = 1 + int(draw(4));
            for (int j = 0; j < lines; ++j)
                step.lines << drawLine(draw);
        }
        // Most reads come back to back, so that later ones arrive while earlier ones wait;
        // some come after a while, around and beyond an invitation's spacing.
        const unsigned settle = draw(4);
        step.settleMs = settle == 0 ? int(draw(15)) : settle == 1 ? int(draw(60)) : 0;
        scenario.steps << step;
    }
    return scenario;
}

Result check(const Scenario& scenario, const ControlChannelPacing& pacing, const std::function<int()>& castStepMs)
{
    bool disconnects = false;
    const QVector<Step> steps = playedSteps(scenario, &disconnects);
    QVector<QByteArray> lines;
    for (const Step& step : steps)
        lines << QVector<QByteArray>(step.lines.begin(), step.lines.end());

    Result result;
    setAutoaccept(scenario.autoaccept);
    connectionInfo->setHubRotation(0);
    const QVector<Entry> alone = playLineByLine(steps, disconnects);
    for (const Entry& entry : alone)
        result.lineByLine << entry.text();
    setAutoaccept(scenario.autoaccept);
    connectionInfo->setHubRotation(0);
    const Paced paced = playPaced(steps, disconnects, pacing, castStepMs);
    for (const Entry& entry : paced.entries)
        result.paced << entry.text();
    const QVector<Segment> pacedSegments = segments(paced.entries);
    for (const Segment& segment : pacedSegments) {
        if (lineNumber(segment) >= 0 && indexOfAction(segment.actions, kAnswer) >= 0)
            result.answered << lineNumber(segment);
    }
    if (!paced.failure.isEmpty()) {
        result.failure = paced.failure;
        return result;
    }
    const QVector<Segment> aloneSegments = segments(alone);
    Oracle oracle(lines, paced.arrivals, pacedSegments, aloneSegments, pacing.invitationSpacingMs);
    result.failure = oracle.failure();
    return result;
}

} // namespace lineorder
