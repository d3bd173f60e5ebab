/*
 * Puts the file dialogs behind two replaceable choosers, held in function-local statics: one for
 * saving and adding to a file, one for opening. Each Choose call builds a FileDialogRequest whose
 * folder is where a file was last chosen in this run. It then asks the installed chooser if one is
 * set, and the standard QFileDialog otherwise, with the first filter selected. Every non-empty
 * result, from either source, becomes the remembered folder; a cancel returns an empty path and
 * leaves the folder as it was.
 */
#include "widgets/dialogs/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Built on first use, so a chooser can be set before any dialog is asked for.
TSaveFileChooser& chooser() {
    static TSaveFileChooser instance;
    return instance;
}

TOpenFileChooser& openChooser() {
    static TOpenFileChooser instance;
    return instance;
}

// Where a file was last chosen in this run; empty before the first.
QString& lastFolder() {
    static QString folder;
    return folder;
}

// A chosen path's folder is where the next dialog opens.
QString remember(const QString& path) {
    // An empty path is a cancel and must not replace the folder.
    if (!path.isEmpty())
        lastFolder() = QFileInfo(path).absolutePath();
    return path;
}

// The folder is read at each call, so every dialog opens where the latest choice was made.
FileDialogRequest request(const QString& caption, const QString& name, const QStringList& filters) {
    return {caption, FileDialogFolder(), name, filters};
}

} // namespace

QString FileDialogFolder() {
    if (!lastFolder().isEmpty())
        return lastFolder();
    // Not the working folder, which is the program's own (Program Files) when the Start menu
    // starts it.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QString TimedFileName(const QString& base, const QString& suffix, const QDateTime& at) {
    // The time is 24-hour with leading zeros, so 9:05:07 becomes 090507 and names sort by time.
    return QStringLiteral("%1-%2.%3")
        .arg(base, at.toString(QStringLiteral("yyyy-MM-dd-HHmmss")), suffix);
}

void SetSaveFileChooser(TSaveFileChooser c) {
    chooser() = std::move(c);
}

QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& name,
                       const QStringList& filters) {
    const FileDialogRequest asked = request(caption, name, filters);
    if (chooser())
        return remember(chooser()(parent, asked));
    // value(0) gives an empty text when no filters are given, so the dialog then selects none.
    QString selected = filters.value(0);
    // Putting the name inside the folder makes the dialog open there with the name suggested; ";;"
    // separates the filters as QFileDialog expects.
    return remember(QFileDialog::getSaveFileName(parent, asked.caption,
                                                 QDir(asked.folder).filePath(asked.name),
                                                 filters.join(QStringLiteral(";;")), &selected));
}

QString ChooseAppendFile(QWidget* parent, const QString& caption, const QString& name,
                         const QStringList& filters) {
    const FileDialogRequest asked = request(caption, name, filters);
    if (chooser())
        return remember(chooser()(parent, asked));
    QString selected = filters.value(0);
    // Same as ChooseSaveFile except that an existing file is taken without asking whether it may
    // be replaced.
    return remember(QFileDialog::getSaveFileName(
        parent, asked.caption, QDir(asked.folder).filePath(asked.name),
        filters.join(QStringLiteral(";;")), &selected, QFileDialog::DontConfirmOverwrite));
}

void SetOpenFileChooser(TOpenFileChooser c) {
    openChooser() = std::move(c);
}

QString ChooseOpenFile(QWidget* parent, const QString& caption, const QStringList& filters) {
    const FileDialogRequest asked = request(caption, QString(), filters);
    if (openChooser())
        return remember(openChooser()(parent, asked));
    QString selected = filters.value(0);
    // Opening suggests no name, so the dialog gets the folder alone.
    return remember(QFileDialog::getOpenFileName(parent, asked.caption, asked.folder,
                                                 filters.join(QStringLiteral(";;")), &selected));
}
