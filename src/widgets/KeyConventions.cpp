#include "widgets/KeyConventions.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace {

// Shift+F10, as its own key press or release; the keypad flag aside.
bool IsMenuKeys(const QKeyEvent& key) {
    return key.key() == Qt::Key_F10 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

// Return, or Enter on the keypad, with no modifier.
bool IsReturn(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The event the Menu key sends: to the focused control, at its caret (the middle of a control
// without one), from the keyboard. A control without a menu lets it go to its parents.
void OpenContextMenu(QWidget* control, Qt::KeyboardModifiers modifiers) {
    const QPoint at = control->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, control->mapToGlobal(at), modifiers);
    QApplication::sendEvent(control, &menu);
}

} // namespace

KeyConventions::KeyConventions(QWidget* window)
    : QObject(window) {
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->focusPolicy() != Qt::NoFocus)
            control->installEventFilter(this);
    }
}

bool KeyConventions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control)
        return false;
    const bool press = event->type() == QEvent::KeyPress && !key->isAutoRepeat();
    // Both halves are taken, so that no other handler of the keys (the system's, on Windows)
    // opens a second menu.
    if (IsMenuKeys(*key)) {
        if (press)
            OpenContextMenu(control, key->modifiers());
        return true;
    }
    // One press per key stroke, as with Space: holding Return does not repeat the click.
    if (auto* button = qobject_cast<QPushButton*>(control);
        button && event->type() == QEvent::KeyPress && IsReturn(*key)) {
        if (press)
            button->click();
        return true;
    }
    return false;
}
