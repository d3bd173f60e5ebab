#include "app/Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Terminal Client"));
    // Ties the window to its desktop entry (the Wayland app id) and to the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.ostrel.TerminalClient"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.ostrel.TerminalClient")));
    // The window lives for the whole event loop; its destructor clears Form1 again.
    TForm1 form;
    Form1 = &form;
    form.show();
    return QApplication::exec();
}
