#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Terminal Client"));
    TForm1 form;
    Form1 = &form;
    form.show();
    const int rc = QApplication::exec();
    Form1 = nullptr;
    return rc;
}
