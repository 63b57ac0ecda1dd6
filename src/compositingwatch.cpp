/*
 * Finds out whether an X11 compositing manager is running and reports when that changes. The
 * constructor does a blocking setup over a private X connection: it learns the selection atom and
 * event number, subscribes, then reads the current owner. After that a socket notifier drives
 * readEvents, which passes owner changes to setCompositing, where the signal is emitted.
 * resizeAroundCentre uses none of this state.
 */
#include "compositingwatch.h"

#include "QsLog.h"
#include "common.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSize>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands replies over as malloc'ed memory that the caller must free; a null reply gives an
// empty pointer, which frees nothing.
template <typename T>
Reply<T> reply(T* value)
{
    return Reply<T>(value, &std::free);
}

xcb_window_t rootOfScreen(xcb_connection_t* connection, int screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator can only step forward, so the screens are counted off; a number past the last
    // one yields XCB_WINDOW_NONE.
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber)
            return it.data->root;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

CompositingWatch* CompositingWatch::instance()
{
    // QPointer turns null when the application deletes its child, so no dangling pointer is
    // returned.
    static QPointer<CompositingWatch> watch;
    if (!watch)
        watch = new CompositingWatch(QCoreApplication::instance());
    return watch;
}

CompositingWatch::CompositingWatch(QObject* parent)
    : QObject(parent)
{
    // Leaving here keeps compositing at its initial true, with no connection opened.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || isWaylandSession())
        return;
    // Set before the setup, so that each early failure in watchSelection leaves the opaque look.
    compositing = false;
    if (!watchSelection()) {
        QLOG_WARN() << "desktop compositing: cannot follow the compositing manager; windows drawn opaque";
        return;
    }
    QLOG_INFO() << "desktop compositing:" << (compositing ? "on" : "off");
}

CompositingWatch::~CompositingWatch()
{
    // The notifier has no parent and watches the connection's descriptor, so it goes before the
    // disconnect closes that.
    delete notifier;
    if (connection)
        xcb_disconnect(connection);
}

bool CompositingWatch::isCompositing() const
{
    return compositing;
}

bool CompositingWatch::watchSelection()
{
    int screenNumber = 0;
    // xcb_connect returns an object even on failure; it is kept so that the destructor can release
    // it.
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return false;
    // This reply belongs to xcb's own cache and must not be freed, hence no reply() around it.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return false;
    // XFixes answers nothing else before its version is agreed; selection events need 1.0.
    auto version = reply(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    const xcb_window_t root = rootOfScreen(connection, screenNumber);
    if (!version || version->major_version < 1 || root == XCB_WINDOW_NONE)
        return false;

    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    // The 0 creates the atom if it does not exist yet, so a compositor that starts later can still
    // be followed.
    auto atom = reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom)
        return false;
    selection = atom->atom;
    // The server assigns extension event numbers at run time, so the offset is added to the
    // reported base.
    selectionNotifyEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;

    // Asked for the events first, the owner second: a change between the two is not lost.
    xcb_xfixes_select_selection_input(connection, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    auto owner = reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner)
        return false;
    compositing = owner->owner != XCB_WINDOW_NONE;

    notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &CompositingWatch::readEvents);
    // Events that came in with the replies wait in the connection's queue, not the socket.
    readEvents();
    return true;
}

void CompositingWatch::readEvents()
{
    // Drains the whole queue: events already read from the socket would not wake the notifier
    // again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit only marks events sent by another client: 0xD7 and 0x57 both compare as
        // 0x57.
        if ((event->response_type & 0x7f) == selectionNotifyEvent) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            // A destroyed owner window or a closed owner client still names the old owner.
            if (notify->selection == selection)
                setCompositing(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
                               && notify->owner != XCB_WINDOW_NONE);
        }
        std::free(event);
    }
    // A null event also means a broken connection, whose socket can stay readable and would fire
    // the notifier endlessly.
    if (xcb_connection_has_error(connection)) {
        QLOG_WARN() << "desktop compositing: the X connection failed; staying" << (compositing ? "on" : "off");
        notifier->setEnabled(false);
    }
}

void CompositingWatch::setCompositing(bool value)
{
    // One compositor taking over directly from another gives true twice and no signal.
    if (value == compositing)
        return;
    compositing = value;
    QLOG_INFO() << "desktop compositing:" << (compositing ? "on" : "off");
    emit compositingChanged(compositing);
}

void resizeAroundCentre(QWidget* window, const QSize& size)
{
    if (!window->isVisible()) {
        window->resize(size);
        return;
    }
    // For example, x 100 and width 200 give centre 199; at width 240 the left edge moves to 80, 20
    // pixels further out on each side.
    const QPoint centre = window->geometry().center();
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(centre);
    window->setGeometry(placed);
}
