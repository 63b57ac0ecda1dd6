#include "lineorder.h"

#include "common.h"
#include "connectioninfo.h"
#include "connectmessage.h"
#include "dialogpublic.h"
#include "messengerwatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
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

QByteArray marker(const QByteArray& name)
{
    return "{\"multiScreen\":\"" + name + "\"}";
}

QJsonObject parsed(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    return document.isObject() ? document.object() : QJsonObject();
}

bool endsRead(const QJsonObject& object)
{
    return object.contains(QLatin1String("stopCast")) || object.contains(QLatin1String("disconnectClient"));
}

// "page:message" of every visible prompt, sorted.
QString promptsShown()
{
    QStringList shown = visiblePrompts();
    shown.sort();
    return shown.join(QLatin1String("; "));
}

// Every action of a Messenger, in order, each with the prompts visible at that moment. What
// it sends is taken off the socket: the Messenger is never connected, and nothing is refused.
class Recorder : public QObject
{
public:
    explicit Recorder(Messenger* m)
    {
        watchSignals(m, this, [this](const QString& action) { add(action); });
        QObject::disconnect(m, &Messenger::send, nullptr, nullptr);
        connect(m, &Messenger::send, this, [this](const QByteArray& json) {
            const QJsonObject object = parsed(json);
            if (object.contains(QLatin1String("heartbeat")) || object.contains(QLatin1String("reportClientInfo")))
                return;
            add(QStringLiteral("send ") + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        });
    }

    void add(const QString& action) { trace << action + QStringLiteral(" | ") + promptsShown(); }
    bool has(const QString& action) const
    {
        const QString prefix = action + QStringLiteral(" |");
        for (const QString& entry : trace) {
            if (entry.startsWith(prefix))
                return true;
        }
        return false;
    }
    void addFinal()
    {
        trace << QStringLiteral("final prompts: ") + promptsShown();
        trace << QStringLiteral("final rotation: %1").arg(connectionInfo->hubRotation());
    }

    QStringList trace;
};

// The main window as far as pacing sees it: each cast it starts or stops (an approval, an
// accepted invitation, a stop) takes a while, during which the control channel is told.
class StandInWindow : public QObject
{
public:
    StandInWindow(Messenger* m, const Draw& timing)
        : m_messenger(m)
        , m_timing(timing)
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
            m_messenger->setCastStepRunning(true);
        QTimer::singleShot(int(m_timing(12)), this, [this] {
            if (--m_running == 0 && m_messenger)
                m_messenger->setCastStepRunning(false);
        });
    }

    QPointer<Messenger> m_messenger;
    Draw m_timing;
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
// nothing here asks it to connect).
std::unique_ptr<Messenger> newMessenger(const ControlChannelPacing& pacing)
{
    return std::make_unique<Messenger>(QStringLiteral("127.0.5.3"), nullptr, pacing);
}

// The steps played: up to the read whose "disconnectClient" ends the connection (nothing
// comes after it), then an end marker unless the connection ended.
QVector<Step> playedSteps(const Scenario& scenario, bool* disconnects)
{
    QVector<Step> played;
    *disconnects = false;
    for (const Step& step : scenario.steps) {
        played << step;
        for (const QByteArray& line : step.lines) {
            const QJsonObject object = parsed(line);
            if (object.contains(QLatin1String("disconnectClient")))
                *disconnects = true;
            if (endsRead(object))
                break;
        }
        if (*disconnects)
            return played;
    }
    Step end;
    end.lines << marker("end");
    played << end;
    return played;
}

// One thing handed to the line-by-line Messenger, with what it did.
struct Item {
    QStringList actions;
    bool command = false;
    short code = -1;
    bool invitationAnsweredAlone = false; // an invitation accepted by itself
    bool endsRead = false;
};

QVector<Item> playLineByLine(const Scenario& scenario, QStringList* trace)
{
    bool disconnects = false;
    const QVector<Step> steps = playedSteps(scenario, &disconnects);
    ControlChannelPacing unpaced;
    unpaced.turnBudgetMs = std::numeric_limits<int>::max();
    unpaced.invitationSpacingMs = 0;
    std::unique_ptr<Messenger> messenger = newMessenger(unpaced);
    Recorder recorder(messenger.get());
    QVector<Item> items;
    auto done = [&](Item item, int before) {
        item.actions = recorder.trace.mid(before);
        items << item;
    };
    for (const Step& step : steps) {
        if (step.command >= 0) {
            const int before = recorder.trace.size();
            messenger->Send_connect_messages(step.command);
            Item item;
            item.command = true;
            item.code = step.command;
            done(item, before);
            continue;
        }
        for (const QByteArray& line : step.lines) {
            const QJsonObject object = parsed(line);
            const int before = recorder.trace.size();
            messenger->dealStateMessage(QString::fromUtf8(line));
            Item item;
            item.invitationAnsweredAlone = scenario.autoaccept == 1 && object.contains(QLatin1String("inviteCast"))
                                           && !object.contains(QLatin1String("disconnectClient"));
            item.endsRead = endsRead(object);
            done(item, before);
            if (item.endsRead)
                break;
        }
    }
    recorder.addFinal();
    Item final;
    final.command = true;
    done(final, recorder.trace.size() - 2);
    *trace = recorder.trace;
    return items;
}

bool playPaced(const Scenario& scenario, const ControlChannelPacing& pacing, const Draw& timing, QStringList* trace,
               QString* failure)
{
    bool disconnects = false;
    const QVector<Step> steps = playedSteps(scenario, &disconnects);
    std::unique_ptr<Messenger> messenger = newMessenger(pacing);
    Recorder recorder(messenger.get());
    StandInWindow window(messenger.get(), timing);
    const int patienceMs = 20000;
    int syncs = 0;
    for (const Step& step : steps) {
        if (step.command >= 0) {
            // A command comes after what the receiver sent before it has been handled, as
            // in the line-by-line run: the marker read before it shows that.
            const QByteArray sync = "sync-" + QByteArray::number(++syncs);
            messenger->dealStateMessage(QString::fromUtf8(marker(sync)));
            if (!runUntil([&] { return recorder.has(QStringLiteral("auth multiScreen ") + QString::fromUtf8(sync)); },
                          patienceMs)) {
                *failure = QStringLiteral("the lines before a command were not handled within %1 ms").arg(patienceMs);
                *trace = recorder.trace;
                return false;
            }
            messenger->Send_connect_messages(step.command);
        } else {
            messenger->dealStateMessage(QString::fromUtf8(step.lines.join('\n')));
        }
        if (step.settleMs > 0)
            runFor(step.settleMs);
    }
    const QString last = disconnects ? QStringLiteral("code 3") : QStringLiteral("auth multiScreen end");
    if (!runUntil([&] { return recorder.has(last) && window.idle(); }, patienceMs)) {
        *failure = QStringLiteral("\"%1\" did not come within %2 ms").arg(last).arg(patienceMs);
        *trace = recorder.trace;
        return false;
    }
    runFor(5);
    recorder.addFinal();
    *trace = recorder.trace;
    return true;
}

// The line-by-line run with every command preceded by its marker read, as the paced run
// sends it: markers are plain state, and the two runs then see the same lines.
Scenario withMarkers(const Scenario& scenario)
{
    Scenario marked;
    marked.autoaccept = scenario.autoaccept;
    int syncs = 0;
    for (const Step& step : scenario.steps) {
        if (step.command >= 0) {
            Step sync;
            sync.lines << marker("sync-" + QByteArray::number(++syncs));
            marked.steps << sync;
        }
        marked.steps << step;
    }
    return marked;
}

// Whether the paced actions are the line-by-line ones with only allowed folds left out.
class Oracle
{
public:
    Oracle(const QVector<Item>& items, const QStringList& paced)
        : m_items(items)
        , m_paced(paced)
    {
    }

    bool matches() { return match(0, 0, false, false); }

private:
    static QStringList without(QStringList actions, bool invitation, bool approval)
    {
        if (invitation) {
            for (int i = 0; i + 1 < actions.size(); ++i) {
                if (actions.at(i).startsWith(QLatin1String("send {\"replyCastInvite\":1} |"))
                    && actions.at(i + 1).startsWith(QLatin1String("confirmInvitateCast |"))) {
                    actions.erase(actions.begin() + i, actions.begin() + i + 2);
                    break;
                }
            }
        }
        if (approval) {
            for (int i = 0; i < actions.size(); ++i) {
                if (actions.at(i).startsWith(QLatin1String("code 4 |"))) {
                    actions.removeAt(i);
                    break;
                }
            }
        }
        return actions;
    }

    static bool approves(const QStringList& actions)
    {
        for (const QString& action : actions) {
            if (action.startsWith(QLatin1String("code 4 |")))
                return true;
        }
        return false;
    }

    bool matchAt(int at, const QStringList& actions) const
    {
        if (at + actions.size() > m_paced.size())
            return false;
        for (int i = 0; i < actions.size(); ++i) {
            if (m_paced.at(at + i) != actions.at(i))
                return false;
        }
        return true;
    }

    // owed: an invitation left out waits for a later one to be answered; answered: the
    // pending cast request was approved since it was made.
    bool match(int item, int at, bool owed, bool answered)
    {
        if (item == m_items.size())
            return at == m_paced.size() && !owed;
        const quint64 key = (quint64(item) << 34) | (quint64(at) << 2) | (owed ? 2 : 0) | (answered ? 1 : 0);
        const auto known = m_memo.constFind(key);
        if (known != m_memo.constEnd())
            return known.value();
        const bool result = matchItem(item, at, owed, answered);
        m_memo.insert(key, result);
        return result;
    }

    bool matchItem(int item, int at, bool owed, bool answered)
    {
        const Item& it = m_items.at(item);
        if (it.command) {
            return matchAt(at, it.actions)
                   && match(item + 1, at + it.actions.size(), owed, it.code == CAST_ASK_CAST ? false : answered);
        }
        const bool approval = approves(it.actions);
        for (bool leaveInvitation : {false, true}) {
            if (leaveInvitation && !it.invitationAnsweredAlone)
                continue;
            for (bool leaveApproval : {false, true}) {
                if (leaveApproval && !(approval && answered))
                    continue;
                const bool stillOwed = leaveInvitation || (owed && !it.invitationAnsweredAlone);
                if (stillOwed && it.endsRead)
                    continue; // nothing gives way across a stop
                const QStringList actions = without(it.actions, leaveInvitation, leaveApproval);
                if (matchAt(at, actions)
                    && match(item + 1, at + actions.size(), stillOwed, answered || (approval && !leaveApproval)))
                    return true;
            }
        }
        return false;
    }

    const QVector<Item>& m_items;
    const QStringList& m_paced;
    QHash<quint64, bool> m_memo;
};

} // namespace

QString Scenario::text() const
{
    QStringList out{QStringLiteral("autoaccept %1").arg(autoaccept)};
    for (const Step& step : steps) {
        if (step.command >= 0)
            out << QStringLiteral("command %1").arg(step.command);
        else
            out << QStringLiteral("read ") + QString::fromUtf8(step.lines.join(' '));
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
        if (draw(6) == 0) {
            step.command = kCommands[draw(sizeof kCommands / sizeof kCommands[0])];
        } else {
            const int lines = 1 + int(draw(4));
            for (int j = 0; j < lines; ++j)
                step.lines << drawLine(draw);
        }
        // Most reads come back to back, so that later ones arrive while earlier ones wait.
        step.settleMs = draw(3) == 0 ? int(draw(15)) : 0;
        scenario.steps << step;
    }
    return scenario;
}

Result check(const Scenario& scenario, const ControlChannelPacing& pacing, const Draw& timing)
{
    setAutoaccept(scenario.autoaccept);
    const Scenario marked = withMarkers(scenario);
    Result result;
    connectionInfo->setHubRotation(0);
    const QVector<Item> items = playLineByLine(marked, &result.lineByLine);
    connectionInfo->setHubRotation(0);
    if (!playPaced(scenario, pacing, timing, &result.paced, &result.failure))
        return result;
    Oracle oracle(items, result.paced);
    if (!oracle.matches())
        result.failure = QStringLiteral("the paced actions are not the line-by-line ones up to the allowed folds");
    return result;
}

} // namespace lineorder
