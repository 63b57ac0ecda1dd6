#ifndef SCREENSIZE_H
#define SCREENSIZE_H

#include <QSize>

#include <functional>

// Where a worker learns the size of the first screen. Components that scale pointer
// positions take one of these, so their tests can give them any screen.
using ScreenSizeSource = std::function<QSize()>;

// The size of the first screen as Qt's screen geometry gives it, readable from any thread.
//
// Qt's screen objects belong to the GUI thread, so the GUI thread keeps a copy current
// (screens added, removed or resized) and workers read the copy. The copy is set up when
// the application object is made; without a GUI application (no screens) it is empty.
class ScreenSize
{
public:
    static QSize first();
};

#endif // SCREENSIZE_H
