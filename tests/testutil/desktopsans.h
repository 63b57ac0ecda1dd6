#ifndef DESKTOPSANS_H
#define DESKTOPSANS_H

#include <QApplication>
#include <QFontInfo>
#include <QtTest>

// Whether a text fits depends on the font it is drawn in, and the forms' fonts ("Sans",
// style sheet families no desktop has) all come down to the desktop's sans-serif. A test
// function that measures text starts with TVC_REQUIRE_DESKTOP_SANS(): ctest runs it once per
// family of TVC_TEST_FONTS (cmake/Testing.cmake, tvc_add_font_runs), with TVC_DESKTOP_SANS
// naming the family and a fontconfig user file making it the sans-serif. Run otherwise, the
// function is skipped, so that no result depends on the fonts a machine happens to have;
// and a named family that fontconfig does not give (not installed) fails the run.
#define TVC_REQUIRE_DESKTOP_SANS()                                                                             \
    do {                                                                                                       \
        const QString wanted_ = qEnvironmentVariable("TVC_DESKTOP_SANS");                                      \
        if (wanted_.isEmpty())                                                                                 \
            QSKIP("measures text: ctest runs it once per named desktop font (tvc_add_font_runs)");             \
        const QString got_ = QFontInfo(QApplication::font()).family();                                         \
        QVERIFY2(got_ == wanted_, qPrintable(QStringLiteral("the desktop's sans-serif is %1, not %2: is %2 "   \
                                                            "installed (scripts/setup.sh)?")                   \
                                                 .arg(got_, wanted_)));                                        \
        qInfo("measured in %s", qPrintable(got_));                                                             \
    } while (false)

#endif // DESKTOPSANS_H
