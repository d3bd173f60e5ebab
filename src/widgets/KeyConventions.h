#pragma once

// Keys that the desktops give to controls and that Qt's widgets leave alone outside a dialog:
// Return or Enter on a focused push button presses it (on Windows every button takes it, not
// only a default one), and Shift+F10 opens the focused control's context menu where the Menu
// key would (Windows and the Linux desktops both have it). The window has no default button,
// so Return anywhere else does what the control under the focus makes of it.

#include <QObject>

class QWidget;

class KeyConventions : public QObject {
    Q_OBJECT
public:
    // Watches the controls of window that take the focus; owned by window.
    explicit KeyConventions(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
