#include "platform/ErrorReporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

TErrorReporter& reporter() {
    static TErrorReporter instance;
    return instance;
}

void showMessageBox(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                          message);
}

} // namespace

void SetErrorReporter(TErrorReporter r) {
    reporter() = std::move(r);
}

void ShowError(const QString& message) {
    // A modal box runs a nested event loop; opening it from the event loop rather than from
    // inside a handler keeps every handler and the socket layer's bookkeeping whole.
    QTimer::singleShot(0, QCoreApplication::instance(), [message] {
        if (reporter())
            reporter()(message);
        else
            showMessageBox(message);
    });
}
