#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Terminal Client"));
    // The window lives for the whole event loop; its destructor clears Form1 again.
    TForm1 form;
    Form1 = &form;
    form.show();
    return QApplication::exec();
}
