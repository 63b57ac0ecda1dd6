// The control channel's pacing acts as handling each received line alone: scenarios of
// reads and commands, played paced as in the program and line by line, give the same
// actions up to the allowed folds (lineorder.h). The rows are reads that a receiver
// following the control channel's table sends once and that pacing must not lose; the
// random scenarios cover every key in every position around them.
#include "lineorder.h"

#include "connectmessage.h"
#include "testutil/privatedatahome.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

using lineorder::Scenario;
using lineorder::Step;

Q_DECLARE_METATYPE(Scenario)

namespace {

Step read(QByteArrayList lines, int settleMs = 0)
{
    Step step;
    step.lines = lines;
    step.settleMs = settleMs;
    return step;
}

Step command(short code)
{
    Step step;
    step.command = code;
    return step;
}

// Pacing as tight as the check can make it: every line its own turn, invitations spaced
// far beyond the time the reads take, casts starting and stopping for a few milliseconds.
ControlChannelPacing tightPacing(int turnBudgetMs = 0)
{
    ControlChannelPacing pacing;
    pacing.turnBudgetMs = turnBudgetMs;
    pacing.invitationSpacingMs = 25;
    return pacing;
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
    void readsSentOnce_data();
    void readsSentOnce();
    void randomScenarios();

private:
    QTemporaryDir m_home;
};

void TestLineOrder::initTestCase()
{
    QVERIFY(usePrivateDataHome(m_home));
}

void TestLineOrder::readsSentOnce_data()
{
    QTest::addColumn<Scenario>("scenario");
    // Action prefix and how often the paced run must have done it.
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<QList<int>>("counts");

    const QByteArray invitation = "{\"inviteCast\":\"Room A\"}";
    const QString accepted = QStringLiteral("send {\"replyCastInvite\":1}");
    auto row = [](const char* name, int autoaccept, QVector<Step> steps, QStringList prefixes, QList<int> counts) {
        Scenario scenario;
        scenario.autoaccept = autoaccept;
        scenario.steps = steps;
        QTest::newRow(name) << scenario << prefixes << counts;
    };

    // The second invitation comes inside the spacing of the first, so it waits; the stop
    // behind it ends the read after it is answered, and the third is never examined.
    row("an invitation before a stop", 1,
        {read({invitation}), read({invitation, "{\"stopCast\":1}", "{\"inviteCast\":\"Room B\"}"})},
        {accepted, QStringLiteral("code 5")}, {2, 1});
    row("an invitation before a stop, in the next read", 1,
        {read({invitation}), read({invitation}), read({"{\"stopCast\":1}", "{\"inviteCast\":\"Room B\"}"})},
        {accepted, QStringLiteral("code 5")}, {2, 1});
    row("invitations inside the spacing: the last one answered", 1,
        {read({invitation}), read({invitation, "{\"castMode\":1}", "{\"inviteCast\":\"Room B\"}"})},
        {accepted, QStringLiteral("auth castMode 1")}, {2, 1});
    row("a revoked watch permission", 1,
        {read({"{\"mirrorMode\":1}"}), read({"{\"mirrorMode\":0}", "{\"mirrorMode\":1}"})},
        {QStringLiteral("auth mirrorMode 0"), QStringLiteral("auth mirrorMode 1")}, {1, 2});
    row("a revocation, then a grant in the next read", 1,
        {read({"{\"castMode\":1}"}), read({"{\"castMode\":0}"}), read({"{\"castMode\":1}"})},
        {QStringLiteral("auth castMode 0"), QStringLiteral("auth castMode 1")}, {1, 2});
    row("the inviter's name", 0,
        {read({"{\"inviteCast\":\"Room 1\"}"}, 5), read({"{\"inviteCast\":\"Room 2\"}"})},
        {QStringLiteral("final prompts: 0:Room 2")}, {1});
    // The approval comes while the cast that an invitation started is still starting: it
    // is the request's only approval, so it acts.
    row("a single approval during a cast step", 1,
        {command(CAST_ASK_CAST), read({invitation, "{\"replyCastRequest\":1}"})},
        {QStringLiteral("code 4"), accepted}, {1, 1});
    // A receiver that repeats its approval: the first starts the cast, the repeats that
    // come while it starts start nothing.
    row("a repeated approval during a cast step", 1,
        {command(CAST_ASK_CAST), read({"{\"replyCastRequest\":1}", "{\"replyCastRequest\":1}"})},
        {QStringLiteral("code 4")}, {1});
    row("refusals repeated", 1,
        {command(CAST_ASK_CAST), read({"{\"replyCastRequest\":0}", "{\"replyCastRequest\":0}"}),
         read({"{\"replyCastRequest\":0}"})},
        {QStringLiteral("final prompts: 2:Request is denied!")}, {1});
}

void TestLineOrder::readsSentOnce()
{
    QFETCH(Scenario, scenario);
    QFETCH(QStringList, prefixes);
    QFETCH(QList<int>, counts);

    // Casts take as long as the stand-in window lets them: the reads all arrive meanwhile.
    const lineorder::Result result =
        lineorder::check(scenario, tightPacing(), [](unsigned bound) { return bound ? bound - 1 : 0u; });
    if (!result.failure.isEmpty())
        QFAIL(qPrintable(explain(scenario, result)));
    for (int i = 0; i < prefixes.size(); ++i) {
        if (count(result.paced, prefixes.at(i)) != counts.at(i))
            QFAIL(qPrintable(prefixes.at(i) + QStringLiteral(" not %1 times\n").arg(counts.at(i))
                             + explain(scenario, result)));
    }
}

void TestLineOrder::randomScenarios()
{
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 random(seed);
        auto draw = [&](unsigned bound) { return bound ? unsigned(random() % bound) : 0u; };
        const Scenario scenario = lineorder::generate(draw, 24);
        const lineorder::Result result = lineorder::check(scenario, tightPacing(int(seed % 3)), draw);
        if (!result.failure.isEmpty())
            QFAIL(qPrintable(QStringLiteral("seed %1: ").arg(seed) + explain(scenario, result)));
    }
}

QTEST_MAIN(TestLineOrder)
#include "tst_lineorder.moc"
