#ifndef TRANSLATIONTABLE_H
#define TRANSLATIONTABLE_H

#include <QLocale>
#include <QString>

// The resource name of the translation table for a locale: Chinese and Russian have their
// own, every other language gets the English one.
QString translationTable(const QLocale& locale);

#endif // TRANSLATIONTABLE_H
