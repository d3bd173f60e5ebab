#include "app/Unit1.h"
#include "app/WindowPlacement.h"
#include "platform/ProcessMemory.h"
#include "widgets/CaretRest.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    TuneProcessMemory();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Terminal Client"));
    // Ties the window to its desktop entry (the Wayland app id) and to the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.ostrel.TerminalClient"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.ostrel.TerminalClient")));
    // The window lives for the whole event loop; its destructor clears Form1 again.
    TForm1 form;
    Form1 = &form;
    // At a large scale factor on a small screen the designed position would leave part of the
    // window, Connect among it, off the screen. Placed once with the designed frame, and again
    // from the event loop, by when the window system has usually reported its own frame.
    PlaceWindowOnScreen(form);
    form.show();
    QTimer::singleShot(0, &form, [&form] { PlaceWindowOnScreen(form); });
    // Left alone, the window does nothing: no blinking cursor wakes it.
    CaretRest caret;
    return QApplication::exec();
}
