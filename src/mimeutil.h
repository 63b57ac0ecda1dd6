#ifndef MIMEUTIL_H
#define MIMEUTIL_H

#include <QString>

// The MIME text announced to the receiver for an offered file's suffix (without the dot,
// compared case-sensitively: callers lower the case first); empty when no row matches.
// Any thread.
QString getMIME(const QString& suffix);

#endif // MIMEUTIL_H
