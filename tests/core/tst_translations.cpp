// The three translation tables as the program loads them: compiled by lrelease at build
// time and read from the resources, one row per text and language.
#include "translationtable.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QTranslator>
#include <QtTest>

// Registers the lang resource once, then checks the compiled tables through fresh QTranslator
// objects, which are asked directly and not installed. The data-driven tests pair a _data slot,
// which Qt Test calls first to build the rows, with a slot of the same name that runs once per
// row. The wording rows are spelled out here in three languages, while the identifier rows are
// gathered at run time from the eh.ts source and looked up in all three tables. The locale test
// loads no table: it compares the path that translationTable picks.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(lang);
}

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the other tests and their data functions, so the :/lang/
    // paths can be opened by the time a table is loaded.
    void initTestCase() { initTranslationResources(); }

    void tablesLoad()
    {
        for (const char* table : {":/lang/eh.qm", ":/lang/rs.qm", ":/lang/zh.qm"}) {
            QTranslator translator;
            // The second argument puts the table's path into the failure message, which the loop
            // would otherwise hide.
            QVERIFY2(translator.load(QString::fromLatin1(table)), table);
            QVERIFY(!translator.isEmpty());
        }
    }

    void tableForLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("table");
        QTest::newRow("simplified Chinese") << "zh_CN" << ":/lang/zh.qm";
        QTest::newRow("traditional Chinese") << "zh_TW" << ":/lang/zh.qm";
        QTest::newRow("Russian") << "ru_RU" << ":/lang/rs.qm";
        QTest::newRow("English") << "en_US" << ":/lang/eh.qm";
        // German and C have no table of their own and are expected to fall back to eh, while both
        // Chinese locales share zh.
        QTest::newRow("German") << "de_DE" << ":/lang/eh.qm";
        QTest::newRow("C") << "C" << ":/lang/eh.qm";
    }

    void tableForLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, table);
        // The comparison is on the path alone; that the file behind it can be read is left to
        // tablesLoad.
        QCOMPARE(translationTable(QLocale(locale)), table);
    }

    void wording_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("expected"); // null: the table has no entry

        // One source text with its wording in each table. A null pointer means that table has no
        // entry: the NetworkInfo row lacks just the Chinese one, the MainWindow/MainWindow row
        // lacks all three.
        const struct Row {
            const char* context;
            const char* source;
            const char* english;
            const char* russian;
            const char* chinese;
        } rows[] = {
            {"MainWindow", "str_unknow", "No Network Connection", "Нет подключения к сети", "无网络连接"},
            {"MainWindow", "str_current_network", "Network: %1", "Сеть: %1", "当前网络：%1"},
            {"MainWindow", "str_ethernet", "<Ethernet>", "<Ethernet>", "<有线网络>"},
            {"MainWindow", "str_gsm", "<Mobile network>", "<Мобильная сеть>", "<移动网络>"},
            {"MainWindow", "str_connect_same_net", "Network error! Please check the network connection",
             "Убедитесь, что Ваше устройство подключено к той же сети.", "网络通信异常，请检查网络连接！"},
            {"MainWindow", "loading", "Connecting...", "Подключение…", "正在连接..."},
            {"MainWindow", "MainWindow", nullptr, nullptr, nullptr},
            {"devicename", "Dialog", "Network: %1", "Сеть: %1", "Mirava"},
            {"devicename", "Name", "Name", "Имя", "名称"},
            {"devicename", "name show server", "Your name will be showed on receiver",
             "Ваше имя будет показано на приемнике", "您的名称将显示在接收端"},
            {"devicename", "Cancel", "Cancel", "Отмена", "取消"},
            {"devicename", "ok", "OK", "ОК", "确定"},
            {"devicename", "Input cannot be empty!", "Input cannot be empty!",
             "Необходимо ввести информацию!", "输入不能为空！"},
            {"NetworkInfo", "########## 设备%1 ############", "########## Device %1 ############",
             "########## Устройство %1 ############", nullptr},
        };
        for (const Row& row : rows) {
            // wordings and tables run in parallel: index i pairs eh with english, rs with russian
            // and zh with chinese, so both must keep the same order. The 14 rows become 42 data
            // rows.
            const char* const wordings[] = {row.english, row.russian, row.chinese};
            const char* const tables[] = {"eh", "rs", "zh"};
            for (int i = 0; i < 3; ++i) {
                // Table, context and source together keep the row names apart, as in "zh
                // devicename ok". A null wording is passed on as a null QString, and the others
                // are decoded as UTF-8.
                QTest::addRow("%s %s %s", tables[i], row.context, row.source)
                    << QString::fromLatin1(tables[i]) << QByteArray(row.context) << QByteArray(row.source)
                    << (wordings[i] ? QString::fromUtf8(wordings[i]) : QString());
            }
        }
    }

    void wording()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, expected);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(table)));
        // An empty result is "no entry": Qt then shows the source text. (A text with no
        // entry here may still be translated through another context's entry for the same
        // source text, since lrelease stores unique source texts without their context.)
        QCOMPARE(translator.translate(context.constData(), source.constData()), expected);
    }

    // A source text that is an identifier ("str_connect_same_net", "share",
    // "ReconnectingTip01", a rich "Connect_to") would be shown raw wherever a table lacks
    // it: every one in the tables' sources has a wording in all three languages.
    void identifiersHaveWording_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        // This reads the .ts file from the source tree, not from the resources, so the test needs
        // that tree in place when it runs.
        QFile ts(QStringLiteral(TVC_SOURCE_DIR "/src/lang/eh.ts"));
        QVERIFY(ts.open(QIODevice::ReadOnly));
        // Tags are stripped before matching, so an identifier wrapped in rich text is recognised
        // by its bare text.
        static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
        // Two forms count as identifiers: printable ASCII without spaces that holds an underscore
        // or a digit, and two or more lower-case letters alone. So "str_gsm" and "loading" match,
        // while "Name" fails on its capital and "Input cannot be empty!" on its spaces.
        static const QRegularExpression identifier(QStringLiteral("^(?:[\\x21-\\x7e]*[_0-9][\\x21-\\x7e]*|[a-z]{2,})$"));
        QXmlStreamReader xml(&ts);
        QByteArray context;
        int identifiers = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("name")) {
                // A context's name comes before its messages in a .ts file, so the last name read
                // belongs to the sources that follow.
                context = xml.readElementText().toUtf8();
            } else if (xml.name() == QLatin1String("source")) {
                const QString source = xml.readElementText();
                // The stripped copy serves the match and the row name. The lookup key stays the
                // source with its markup, because the table is searched by the full text.
                QString plain = source;
                plain.remove(markup);
                if (!identifier.match(plain).hasMatch())
                    continue;
                ++identifiers;
                for (const char* table : {"eh", "rs", "zh"})
                    QTest::addRow("%s %s %s", table, context.constData(), qPrintable(plain))
                        << QString::fromLatin1(table) << context << source.toUtf8();
            }
        }
        // The loop also ends when the XML is malformed, so without this check a broken file would
        // pass with the rows read up to the error.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // A floor on the count, so that a pattern or file layout that no longer finds the
        // identifiers fails here instead of leaving little to test.
        QVERIFY(identifiers >= 20);
    }

    void identifiersHaveWording()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(table)));
        // Presence is enough here; the exact words are compared in wording().
        QVERIFY(!translator.translate(context.constData(), source.constData()).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, which is all that translators and resources need,
// so no display is required.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
