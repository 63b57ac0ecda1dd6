// Every picture the program names under ":/res/" loads: the names are collected from the
// sources themselves (forms, style sheets written in code, resource lists), so a form that
// names a picture nobody drew fails here, not silently on screen. Every picture in the
// resources loads too, and the animations have more than one frame.
#include <QDirIterator>
#include <QImage>
#include <QMovie>
#include <QRegularExpression>
#include <QtTest>

static void initPictureResources()
{
    Q_INIT_RESOURCE(res);
    Q_INIT_RESOURCE(checkpassword);
}

namespace {

// ":/res/" names in the sources of the program and of castview; file names may hold
// blanks ("icons 3x"), so a name ends at its extension.
QMap<QString, QStringList> namedPictures()
{
    QMap<QString, QStringList> names;
    static const QRegularExpression pattern(QStringLiteral(":/res/[^\"'()\\n\\\\]*?\\.(?:png|gif|jpg|jpeg|svg)"));
    for (const char* folder : {"src", "castview"}) {
        QDirIterator files(QStringLiteral(TVC_SOURCE_DIR "/") + QLatin1String(folder),
                           {"*.ui", "*.cpp", "*.h", "*.qss"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = pattern.globalMatch(text);
            while (matches.hasNext())
                names[matches.next().captured(0)].append(QDir(QStringLiteral(TVC_SOURCE_DIR)).relativeFilePath(path));
        }
    }
    return names;
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureResources(); }

    void everyNamedPictureLoads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("where");
        const auto names = namedPictures();
        // The main window's form alone names over 30 of them: a scan that finds few is broken.
        QVERIFY2(names.size() >= 30, qPrintable(QString::number(names.size())));
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key() << it.value().join(QLatin1Char(' '));
    }

    void everyNamedPictureLoads()
    {
        QFETCH(QString, name);
        QFETCH(QString, where);
        const QImage image(name);
        QVERIFY2(!image.isNull(), qPrintable(name + " named in " + where));
        QVERIFY(image.width() > 1 && image.height() > 1);
    }

    void everyPictureInTheResourcesLoads()
    {
        int pictures = 0;
        QDirIterator files(QStringLiteral(":/res"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
            ++pictures;
        }
        QVERIFY(pictures >= 80);
    }

    void animationsMove_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("busy balloon") << ":/res/gif.gif";
        QTest::newRow("search") << ":/res/seek.gif";
    }

    void animationsMove()
    {
        QFETCH(QString, name);
        QMovie movie(name);
        QVERIFY(movie.isValid());
        QVERIFY2(movie.frameCount() > 1, qPrintable(QString::number(movie.frameCount())));
        // Frames differ, and the animation loops for ever.
        QVERIFY(movie.jumpToFrame(0));
        const QImage first = movie.currentImage();
        // GIF frames are reached in order only.
        for (int i = 0; i < movie.frameCount() / 2; ++i)
            QVERIFY(movie.jumpToNextFrame());
        QVERIFY(movie.currentImage() != first);
        QCOMPARE(movie.loopCount(), -1);
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
