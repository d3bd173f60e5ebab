#pragma once

// The dialogs that ask where to save a file and which file to open. Tests replace them with
// functions that answer at once, as they replace the error box.

#include <QString>

#include <functional>

class QWidget;

// Returns the chosen path, or an empty text when the user cancelled.
using TSaveFileChooser = std::function<QString(QWidget* parent, const QString& caption)>;

// Replaces the chooser; an empty function restores the standard file dialog.
void SetSaveFileChooser(TSaveFileChooser chooser);

// Asks for a file to save to. The standard dialog is modal: it runs a nested event loop, in
// which other events (socket notifications among them) keep being handled.
QString ChooseSaveFile(QWidget* parent, const QString& caption);

// Asks for a file to add to: the same replaceable chooser, and the standard dialog does not ask
// whether an existing file may be replaced, as nothing in it is.
QString ChooseAppendFile(QWidget* parent, const QString& caption);

// The same for choosing an existing file to read.
using TOpenFileChooser = std::function<QString(QWidget* parent, const QString& caption)>;

// Replaces the chooser; an empty function restores the standard file dialog.
void SetOpenFileChooser(TOpenFileChooser chooser);

// Asks for an existing file to read; modal like ChooseSaveFile.
QString ChooseOpenFile(QWidget* parent, const QString& caption);
