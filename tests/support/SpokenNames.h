// Spoken names: what assistive technology says for a control. A control a
// user can focus or click, and what a user must hear to follow a window (a
// progress bar, a status or message text, a picture), needs a name: its text,
// its label, or an accessible name of its own.
#pragma once

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMetaMethod>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace testsupport {

namespace spoken {

// Clicking does something: a button, or a widget with a clicked signal of its own.
inline bool clickable(const QWidget *widget)
{
    const QMetaObject *meta = widget->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == "clicked")
            return true;
    }
    return false;
}

// Shows what a user must hear: progress, a text box (also read-only), a picture.
inline bool informs(const QWidget *widget, QAccessible::Role role)
{
    if (role == QAccessible::ProgressBar || role == QAccessible::EditableText ||
        role == QAccessible::Graphic)
        return true;
    // A label without text is a picture box (or one waiting for its picture).
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && label->text().isEmpty();
}

// What is spoken as the widget's name. A list's current entry is its value,
// not its name, though Qt on Linux speaks a combo box's entry as its name
// (other platforms speak nothing): a combo box needs a name of its own or a
// label that names it.
inline QString nameOf(QWidget *widget, QAccessibleInterface *accessible)
{
    if (!qobject_cast<QComboBox *>(widget))
        return accessible->text(QAccessible::Name);
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    for (const QLabel *label : widget->window()->findChildren<QLabel *>())
        if (label->buddy() == widget)
            return label->text();
    return QString();
}

} // namespace spoken

// The visible widgets of window (itself included) that a user can focus or
// click, or that inform, and have no spoken name: "objectName (class)" each.
inline QStringList unnamedControls(QWidget *window)
{
    QStringList unnamed;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : widgets) {
        if (!widget->isVisible())
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible)
            continue;
        const bool reachable = widget->focusPolicy() != Qt::NoFocus || spoken::clickable(widget);
        if (!reachable && !spoken::informs(widget, accessible->role()))
            continue;
        if (spoken::nameOf(widget, accessible).trimmed().isEmpty())
            unnamed << widget->objectName() + QStringLiteral(" (") +
                           QString::fromLatin1(widget->metaObject()->className()) +
                           QLatin1Char(')');
    }
    unnamed.removeDuplicates();
    return unnamed;
}

} // namespace testsupport
