/*
 * Keeps the replaceable choosers in function-local statics. Each Choose call uses the installed
 * function when one is set, and Qt's file dialog otherwise. Saving and appending share one
 * chooser, so a single replacement answers both.
 */
#include "platform/SaveFileChooser.h"

#include <QFileDialog>

namespace {

// Created on first call, so a chooser can be set before any dialog opens, without regard to
// start-up order.
TSaveFileChooser& chooser() {
    static TSaveFileChooser instance;
    return instance;
}

TOpenFileChooser& openChooser() {
    static TOpenFileChooser instance;
    return instance;
}

} // namespace

void SetSaveFileChooser(TSaveFileChooser c) {
    chooser() = std::move(c);
}

QString ChooseSaveFile(QWidget* parent, const QString& caption) {
    if (chooser())
        return chooser()(parent, caption);
    return QFileDialog::getSaveFileName(parent, caption);
}

QString ChooseAppendFile(QWidget* parent, const QString& caption) {
    if (chooser())
        return chooser()(parent, caption);
    // Empty directory and filter and no selected filter; only the overwrite question is turned
    // off.
    return QFileDialog::getSaveFileName(parent, caption, {}, {}, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void SetOpenFileChooser(TOpenFileChooser c) {
    openChooser() = std::move(c);
}

QString ChooseOpenFile(QWidget* parent, const QString& caption) {
    if (openChooser())
        return openChooser()(parent, caption);
    return QFileDialog::getOpenFileName(parent, caption);
}
