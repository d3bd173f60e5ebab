/*
 * Shows errors in a critical message box over the active window and installs it as the standard
 * reporter.
 */
#include "widgets/dialogs/MessageBoxReporter.h"

#include "platform/ErrorReporter.h"

#include <QApplication>
#include <QMessageBox>

void ShowMessageBox(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                          message);
}

void UseMessageBoxForErrors() {
    SetStandardErrorReporter(ShowMessageBox);
}
