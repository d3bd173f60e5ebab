#include "platform/ErrorReporter.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

TErrorReporter& reporter() {
    static TErrorReporter instance;
    return instance;
}

TErrorReporter& standardReporter() {
    static TErrorReporter instance;
    return instance;
}

} // namespace

void SetErrorReporter(TErrorReporter r) {
    reporter() = std::move(r);
}

void SetStandardErrorReporter(TErrorReporter r) {
    standardReporter() = std::move(r);
}

void ShowError(const QString& message) {
    // A modal box runs a nested event loop; opening it from the event loop rather than from
    // inside a handler keeps every handler and the socket layer's bookkeeping whole.
    QTimer::singleShot(0, QCoreApplication::instance(), [message] {
        if (reporter())
            reporter()(message);
        else if (standardReporter())
            standardReporter()(message);
        else
            qWarning("%s", qUtf8Printable(message));
    });
}
