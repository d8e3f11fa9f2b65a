#include "ui/common/frameextents.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#if defined(ORVEL_HAVE_XCB)
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace orvel::ui {

#if defined(ORVEL_HAVE_XCB)

namespace {
template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
} // namespace

std::uint32_t internAtom(xcb_connection_t *connection, const char *name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

#endif

namespace {

#if defined(ORVEL_HAVE_XCB)

// The four cardinals left, right, top, bottom of _NET_FRAME_EXTENTS, once the window manager has set them.
bool readExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t extents, QMargins *margins)
{
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return false;
    const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    *margins = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    return true;
}

bool supported(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t feature)
{
    const xcb_atom_t netSupported = internAtom(connection, "_NET_SUPPORTED");
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, netSupported, XCB_ATOM_ATOM, 0, 4096), nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, feature) != atoms + count;
}

// Set on a window once its frame has been asked for, so that it is asked only once.
constexpr auto kAskedProperty = "orvelFrameAsked";

// The extended window manager hints let a client ask for the frame a window
// will get before it is mapped (_NET_REQUEST_FRAME_EXTENTS); the answer comes
// as the window's _NET_FRAME_EXTENTS property. False when the window manager
// cannot answer.
bool askX11(xcb_connection_t *connection, QWidget *window)
{
    if (window->property(kAskedProperty).isValid())
        return window->property(kAskedProperty).toBool();
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const bool canAsk = request != XCB_ATOM_NONE && supported(connection, root, request);
    window->setProperty(kAskedProperty, canAsk);
    if (!canAsk)
        return false;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}

xcb_connection_t *x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QMargins predictX11(xcb_connection_t *connection, QWidget *window)
{
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    QMargins margins;
    if (readExtents(connection, id, extents, &margins))
        return margins;
    if (!askX11(connection, window))
        return {};

    // A window manager answers within a few milliseconds; a hung one costs at most this much of the start.
    constexpr int kPatienceMs = 500;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kPatienceMs) {
        if (readExtents(connection, id, extents, &margins))
            return margins;
        QThread::msleep(2);
    }
    return {};
}

#endif

} // namespace

QMargins frameMargins(QWidget *window)
{
    if (window->isVisible()) {
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                        frame.right() - client.right(), frame.bottom() - client.bottom());
    }
#if defined(ORVEL_HAVE_XCB)
    if (xcb_connection_t *connection = x11Connection())
        return predictX11(connection, window);
#endif
    // Elsewhere the platform knows the frame once the native window exists.
    window->winId();
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void askFrameMargins(QWidget *window)
{
#if defined(ORVEL_HAVE_XCB)
    if (xcb_connection_t *connection = x11Connection(); connection && !window->isVisible())
        askX11(connection, window);
#else
    Q_UNUSED(window);
#endif
}

} // namespace orvel::ui
