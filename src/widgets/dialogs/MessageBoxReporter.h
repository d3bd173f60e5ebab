#pragma once

#include <QString>

// The error box: a critical message box over the active window, with the program's name as its
// caption.
void ShowMessageBox(const QString& message);

// Makes the error box the standard reporter of platform/ErrorReporter.h.
void UseMessageBoxForErrors();
