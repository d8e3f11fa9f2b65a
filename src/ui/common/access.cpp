#include "ui/common/access.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>

#include <optional>

namespace orvel::ui::access {

namespace {

// The toolkit hears a plain frame as a border and a bare top-level widget as a
// client area; frames that hold controls and the panel's windows get the roles a
// screen reader expects of them.
std::optional<QAccessible::Role> panelRole(const QWidget *widget)
{
    if (qobject_cast<const Group *>(widget))
        return QAccessible::Grouping;
    if (qobject_cast<const Announcer *>(widget))
        return QAccessible::Notification;
    if (widget->isWindow() &&
        QLatin1String(widget->metaObject()->className()).startsWith(QLatin1String("orvel::ui::")))
        return qobject_cast<const QDialog *>(widget) ? QAccessible::Dialog : QAccessible::Window;
    return std::nullopt;
}

QAccessibleInterface *panelRoles(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const std::optional<QAccessible::Role> role = panelRole(widget);
    return role ? new QAccessibleWidget(widget, *role) : nullptr;
}

// In place from the start, before any control of a window is asked for: the
// toolkit keeps the first interface it makes for a control.
[[maybe_unused]] const bool kPanelRolesInstalled = (QAccessible::installFactory(&panelRoles), true);

// Return and Enter on a button of the window: the click that Space gives.
class ReturnActivates final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->isEnabled())
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

// A control asked for while it was being built (the toolkit reports each child as
// it is made, while a screen reader listens) got the interface of its base class;
// it gets the one of its own now.
void settleRole(QWidget *control)
{
    const std::optional<QAccessible::Role> role = panelRole(control);
    if (!role)
        return;
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(control);
    if (made && made->role() == *role)
        return;
    if (made)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    QAccessible::registerAccessibleInterface(new QAccessibleWidget(control, *role));
}

} // namespace

void describe(QWidget *window, const Row *rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Row &row = rows[i];
        const QString name = QString::fromLatin1(row.control);
        QWidget *control = window->objectName() == name ? window : window->findChild<QWidget *>(name);
        Q_ASSERT_X(control, "access::describe", row.control);
        if (!control)
            continue;
        settleRole(control);
        if (row.name)
            control->setAccessibleName(QString::fromLatin1(row.name));
        if (row.description)
            control->setAccessibleDescription(QString::fromLatin1(row.description));
    }
}

void orderTabs(QWidget *window, const char *const *names, std::size_t count)
{
    QWidget *previous = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        auto *control = window->findChild<QWidget *>(QString::fromLatin1(names[i]));
        Q_ASSERT_X(control, "access::orderTabs", names[i]);
        if (!control)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

void activateButtonsOnReturn(QWidget *window)
{
    auto *filter = new ReturnActivates(window);
    const QList<QAbstractButton *> buttons = window->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons)
        button->installEventFilter(filter);
}

void showOnDisplay(QLabel *display, const QString &text)
{
    const QString before = display->text();
    if (before == text)
        return;
    display->setText(text);
    if (!QAccessible::isActive())
        return;
    // The name is the text: a reader that shows the display hears the new one,
    // and one that follows its text hears what was put in place of what.
    QAccessibleEvent renamed(display, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleTextUpdateEvent replaced(display, 0, before, text);
    QAccessible::updateAccessibility(&replaced);
}

Announcer::Announcer(QWidget *window) : QWidget(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
    settleRole(this);
}

void Announcer::announce(const QString &words)
{
    setAccessibleName(words);
    // Shown afresh for each announcement: readers present a notification as it appears.
    hide();
    show();
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void announce(QWidget *window, const QString &words)
{
    if (words.trimmed().isEmpty())
        return;
    auto *announcer = window->findChild<Announcer *>(QString(), Qt::FindDirectChildrenOnly);
    if (!announcer)
        announcer = new Announcer(window);
    announcer->announce(words.trimmed());
}

} // namespace orvel::ui::access
