// The control channel's pacing acts as handling each received line alone: scenarios of
// reads, commands and the user's choice of auto-accept, played paced as in the program and
// line by line, give the same actions line for line up to the allowed folds (lineorder.h).
// The rows are what a receiver following the control channel's table sends, with what must
// come of it whatever the pacing does (both runs use the same code: a fault that acts the same
// either way shows only here); the random scenarios cover every key in every position around
// them.
#include "lineorder.h"

#include "connectmessage.h"
#include "testutil/privatedatahome.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

using lineorder::Scenario;
using lineorder::Step;

namespace {

// What a row expects of the paced run besides agreeing with the line-by-line one.
struct Row {
    Scenario scenario;
    // The program's own pacing, and cast steps of 2.3 s (a cast start on a busy machine);
    // else pacing as tight as the check can make it.
    bool programPacing = false;
    // The received lines (numbered from 0) whose invitations are answered, in order.
    QList<int> answered;
    // Action prefix and how often the paced run did it.
    QList<QPair<QString, int>> counts;
    // The first action comes before the second ("answer N": the N-th answer).
    QList<QPair<QString, QString>> before;
};

} // namespace

Q_DECLARE_METATYPE(Row)

namespace {

const QString kAnswer = QStringLiteral("send {\"replyCastInvite\":1}");
const QString kStepOff = QStringLiteral("window: step off");

Step read(QByteArrayList lines, int settleMs = 0)
{
    Step step;
    step.lines = lines;
    step.settleMs = settleMs;
    return step;
}

Step command(short code, int settleMs = 0)
{
    Step step;
    step.command = code;
    step.settleMs = settleMs;
    return step;
}

Step chooseAutoaccept(int autoaccept)
{
    Step step;
    step.autoaccept = autoaccept;
    return step;
}

QByteArray invitation(const char* from)
{
    return "{\"inviteCast\":\"" + QByteArray(from) + "\"}";
}

// Every line its own turn, invitations spaced far beyond the time the reads take.
ControlChannelPacing tightPacing(int turnBudgetMs = 0)
{
    ControlChannelPacing pacing;
    pacing.turnBudgetMs = turnBudgetMs;
    pacing.invitationSpacingMs = 25;
    return pacing;
}

// Where the paced run did what spec names ("answer N", else an action prefix), or -1.
int position(const QStringList& paced, const QString& spec)
{
    int answers = 0;
    const bool nthAnswer = spec.startsWith(QLatin1String("answer "));
    for (int i = 0; i < paced.size(); ++i) {
        if (nthAnswer) {
            if (paced.at(i).startsWith(kAnswer + QStringLiteral(" |")) && ++answers == spec.mid(7).toInt())
                return i;
        } else if (paced.at(i).startsWith(spec)) {
            return i;
        }
    }
    return -1;
}

QString numbers(const QVector<int>& values)
{
    QStringList out;
    for (int value : values)
        out << QString::number(value);
    return out.join(QLatin1Char(' '));
}

int count(const QStringList& actions, const QString& prefix)
{
    int found = 0;
    for (const QString& action : actions)
        found += action.startsWith(prefix) ? 1 : 0;
    return found;
}

// The whole story goes to standard error (a test message is cut short); the message keeps
// its head.
QString explain(const Scenario& scenario, const lineorder::Result& result)
{
    const QString story = QStringLiteral("%1\n-- scenario:\n%2\n-- line by line:\n%3\n-- paced:\n%4")
                              .arg(result.failure, scenario.text(), result.lineByLine.join(QLatin1Char('\n')),
                                   result.paced.join(QLatin1Char('\n')));
    fprintf(stderr, "%s\n", qPrintable(story));
    return story;
}

} // namespace

class TestLineOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void receiverStories_data();
    void receiverStories();
    void randomScenarios();

private:
    QTemporaryDir m_home;
};

void TestLineOrder::initTestCase()
{
    QVERIFY(usePrivateDataHome(m_home));
}

void TestLineOrder::receiverStories_data()
{
    QTest::addColumn<Row>("row");
    auto add = [](const char* name, Row row) { QTest::newRow(name) << row; };
    const QByteArray stop = "{\"stopCast\":1}";
    const QByteArray approval = "{\"replyCastRequest\":1}";
    const QString stopped = QStringLiteral("code 5");

    // At 0, 0.4 and 2.5 s while the casts take 2.3 s to start: Bob's invitation waits for the
    // spacing only, not for Alice's cast, so Carol's comes after its answer and folds nothing.
    Row spaced;
    spaced.scenario.steps = {read({invitation("Alice")}, 400), read({invitation("Bob")}, 2100),
                             read({invitation("Carol")})};
    spaced.programPacing = true;
    spaced.answered = {0, 1, 2};
    spaced.before = {{QStringLiteral("answer 2"), kStepOff}};
    add("three invitations spaced 0.4 and 2.1 s apart", spaced);

    // The second invitation has a stop in its own line: it is answered (after the spacing),
    // then the stop acts, and the third is answered after the spacing of the second.
    Row ownStop;
    ownStop.scenario.steps = {read({invitation("A")}), read({"{\"inviteCast\":\"B\",\"stopCast\":1}"}),
                              read({invitation("C")})};
    ownStop.answered = {0, 1, 2};
    ownStop.counts = {{stopped, 1}};
    add("an invitation, then an invitation with its stop, then an invitation", ownStop);

    // A disconnect behind the second invitation acts once the spacing has passed, while the
    // cast that the first started is still starting.
    Row disconnect;
    disconnect.scenario.steps = {read({invitation("A")}, 300), read({invitation("B")}, 300),
                                 read({"{\"disconnectClient\":1}"})};
    disconnect.programPacing = true;
    disconnect.answered = {0, 1};
    disconnect.before = {{QStringLiteral("code 3"), kStepOff}};
    add("an invitation, an invitation and a disconnect while a cast starts", disconnect);

    // The receiver alternates its answers to the cast request: every line shows its own
    // message (once per turn on screen), the last one stays.
    Row alternating;
    QByteArrayList answers;
    for (int i = 0; i < 50; ++i)
        answers << "{\"replyCastRequest\":0}" << "{\"replyCastRequest\":2}";
    alternating.scenario.steps = {command(CAST_ASK_CAST), read(answers),
                                  read({"{\"replyCastRequest\":0}", approval, "{\"replyCastRequest\":0}"})};
    alternating.counts = {{QStringLiteral("final prompts: 2:Request is denied!"), 1}, {QStringLiteral("code 4"), 1}};
    add("answers to a request alternating", alternating);

    // The second invitation comes inside the spacing of the first, so it waits; the stop
    // behind it ends the read after it is answered, and the third is never examined.
    Row beforeStop;
    beforeStop.scenario.steps = {read({invitation("A")}), read({invitation("A"), stop, invitation("B")})};
    beforeStop.answered = {0, 1};
    beforeStop.counts = {{stopped, 1}};
    add("an invitation before a stop", beforeStop);

    Row nextRead;
    nextRead.scenario.steps = {read({invitation("A")}), read({invitation("A")}), read({stop, invitation("B")})};
    nextRead.answered = {0, 1};
    nextRead.counts = {{stopped, 1}};
    add("an invitation before a stop, in the next read", nextRead);

    Row folded;
    folded.scenario.steps = {read({invitation("A")}), read({invitation("A"), "{\"castMode\":1}", invitation("B")})};
    folded.answered = {0, 3};
    folded.counts = {{QStringLiteral("auth castMode 1"), 1}};
    add("invitations inside the spacing: the last one answered", folded);

    Row revoked;
    revoked.scenario.steps = {read({"{\"mirrorMode\":1}"}), read({"{\"mirrorMode\":0}", "{\"mirrorMode\":1}"})};
    revoked.counts = {{QStringLiteral("auth mirrorMode 0"), 1}, {QStringLiteral("auth mirrorMode 1"), 2}};
    add("a revoked watch permission", revoked);

    Row regranted;
    regranted.scenario.steps = {read({"{\"castMode\":1}"}), read({"{\"castMode\":0}"}), read({"{\"castMode\":1}"})};
    regranted.counts = {{QStringLiteral("auth castMode 0"), 1}, {QStringLiteral("auth castMode 1"), 2}};
    add("a revocation, then a grant in the next read", regranted);

    Row inviter;
    inviter.scenario.autoaccept = 0;
    inviter.scenario.steps = {read({invitation("Room 1")}, 5), read({invitation("Room 2")})};
    inviter.counts = {{QStringLiteral("final prompts: 0:Room 2"), 1}};
    add("the inviter's name", inviter);

    // The prompt of the first invitation is withdrawn before the user switched to accepting
    // by itself: the next invitation is answered, not put on the closed prompt.
    Row withdrawn;
    withdrawn.scenario.autoaccept = 0;
    withdrawn.scenario.steps = {read({invitation("Room 1")}), chooseAutoaccept(1),
                                read({"{\"cancelCastInvite\":1}", invitation("Room 2")})};
    withdrawn.answered = {2};
    withdrawn.counts = {{QStringLiteral("final prompts: none"), 1}};
    add("an invitation withdrawn, then one accepted by itself", withdrawn);

    // The approval comes while the cast that an invitation started is still starting: it
    // is the request's only approval, so it acts.
    Row single;
    single.scenario.steps = {command(CAST_ASK_CAST), read({invitation("A"), approval})};
    single.answered = {0};
    single.counts = {{QStringLiteral("code 4"), 1}};
    add("a single approval during a cast step", single);

    // A receiver that repeats its approval: each one acts, in order, the repeat that comes
    // while the cast it started still starts (and would end it) too, and one after the step.
    // The repeat is handled long before the cast is up, the last approval is sent once it is.
    Row repeated;
    Step afterTheStep = read({approval});
    afterTheStep.afterCastSteps = true;
    repeated.scenario.steps = {command(CAST_ASK_CAST), read({approval, approval}), afterTheStep};
    repeated.programPacing = true;
    repeated.counts = {{QStringLiteral("code 4"), 3}};
    add("a repeated approval, during and after a cast step", repeated);

    Row refusals;
    refusals.scenario.steps = {command(CAST_ASK_CAST), read({"{\"replyCastRequest\":0}", "{\"replyCastRequest\":0}"}),
                               read({"{\"replyCastRequest\":0}"})};
    refusals.counts = {{QStringLiteral("final prompts: 2:Request is denied!"), 1}};
    add("refusals repeated", refusals);
}

void TestLineOrder::receiverStories()
{
    QFETCH(Row, row);

    // Casts take as long as the stand-in window lets them: the reads arrive meanwhile.
    const int stepMs = row.programPacing ? 2300 : 11;
    const lineorder::Result result =
        lineorder::check(row.scenario, row.programPacing ? ControlChannelPacing() : tightPacing(), [=] { return stepMs; });
    if (!result.failure.isEmpty())
        QFAIL(qPrintable(explain(row.scenario, result)));
    if (result.answered != row.answered.toVector())
        QFAIL(qPrintable(QStringLiteral("lines answered: %1\n").arg(numbers(result.answered))
                         + explain(row.scenario, result)));
    for (const auto& expected : row.counts) {
        if (count(result.paced, expected.first) != expected.second)
            QFAIL(qPrintable(expected.first + QStringLiteral(" not %1 times\n").arg(expected.second)
                             + explain(row.scenario, result)));
    }
    for (const auto& order : row.before) {
        const int first = position(result.paced, order.first);
        const int second = position(result.paced, order.second);
        if (first < 0 || (second >= 0 && second < first))
            QFAIL(qPrintable(order.first + QStringLiteral(" not before ") + order.second + QLatin1Char('\n')
                             + explain(row.scenario, result)));
    }
}

void TestLineOrder::randomScenarios()
{
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 random(seed);
        auto draw = [&](unsigned bound) { return bound ? unsigned(random() % bound) : 0u; };
        const Scenario scenario = lineorder::generate(draw, 24);
        const lineorder::Result result =
            lineorder::check(scenario, tightPacing(int(seed % 3)), [&] { return int(draw(12)); });
        if (!result.failure.isEmpty())
            QFAIL(qPrintable(QStringLiteral("seed %1: ").arg(seed) + explain(scenario, result)));
    }
}

QTEST_MAIN(TestLineOrder)
#include "tst_lineorder.moc"
