/*
 * Chooses by language alone, ignoring territory and script: zh_CN and zh_TW both get zh.qm.
 */
#include "translationtable.h"

QString translationTable(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::Chinese:
        return QStringLiteral(":/lang/zh.qm");
    case QLocale::Russian:
        return QStringLiteral(":/lang/rs.qm");
    default:
        return QStringLiteral(":/lang/eh.qm");
    }
}
