#pragma once

// The dialogs that ask where to save a file and which file to open. Tests replace them with
// functions that answer at once, as they replace the error box.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What a dialog is asked to show: its caption, the folder it opens in (the last folder a file
// was chosen in during this run, at first the user's documents folder), the file name it
// suggests (for saving; empty for opening) and the file types it offers, the first selected.
struct FileDialogRequest {
    QString caption;
    QString folder;
    QString name;
    QStringList filters; // "Text files (*.txt)"
};

// Returns the chosen path, or an empty text when the user cancelled.
using TSaveFileChooser = std::function<QString(QWidget* parent, const FileDialogRequest& request)>;

// Replaces the chooser; an empty function restores the standard file dialog.
void SetSaveFileChooser(TSaveFileChooser chooser);

// Asks for a file to save to, suggesting name in the folder of the last choice. The standard
// dialog is modal: it runs a nested event loop, in which other events (socket notifications
// among them) keep being handled.
QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& name,
                       const QStringList& filters);

// Asks for a file to add to: the same replaceable chooser, and the standard dialog does not ask
// whether an existing file may be replaced, as nothing in it is.
QString ChooseAppendFile(QWidget* parent, const QString& caption, const QString& name,
                         const QStringList& filters);

// The same for choosing an existing file to read.
using TOpenFileChooser = std::function<QString(QWidget* parent, const FileDialogRequest& request)>;

// Replaces the chooser; an empty function restores the standard file dialog.
void SetOpenFileChooser(TOpenFileChooser chooser);

// Asks for an existing file to read; modal like ChooseSaveFile.
QString ChooseOpenFile(QWidget* parent, const QString& caption, const QStringList& filters);

// The folder the next dialog opens in.
QString FileDialogFolder();

// A name for a file saved at a time: "received-2026-12-17-183045.bin" for base "received" and
// suffix "bin", the local time to the second, so that names sort by time and two saves a minute
// apart get two names.
QString TimedFileName(const QString& base, const QString& suffix,
                      const QDateTime& at = QDateTime::currentDateTime());

// The file types the dialogs offer.
inline const QString BinaryFiles = QStringLiteral("Binary files (*.bin)");
inline const QString TextFiles = QStringLiteral("Text files (*.txt)");
inline const QString AllFiles = QStringLiteral("All files (*)");
