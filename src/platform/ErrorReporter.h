#pragma once

// The event loop's error reporter. Every error that a handler raises ends here, as one message
// shown from the event loop once the current handler has returned. What shows it is a hook: the
// window installs its message box (widgets/dialogs/MessageBoxReporter.h), tests a recorder.

#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>

using TErrorReporter = std::function<void(const QString& message)>;

// Replaces what shows the message; an empty function restores the standard reporter.
void SetErrorReporter(TErrorReporter reporter);

// The standard reporter, used while no other is set: the window's message box. Without one the
// message goes to the log (qWarning), as in a program with no window.
void SetStandardErrorReporter(TErrorReporter reporter);

// Queues message for the reporter; it is shown from the event loop, never inside the caller.
void ShowError(const QString& message);

// An error whose message quotes what the user typed, which may hold any character: it keeps
// the whole text, where what() of the other errors is 8-bit.
class EMessageError : public std::runtime_error {
public:
    explicit EMessageError(const QString& message)
        : std::runtime_error(message.toStdString())
        , message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// Texts are 8-bit (Latin-1) throughout, so what() is read as Latin-1.
// Runs f; an exception it throws is turned into ShowError(what()) and goes no further.
template <class F> void RunGuarded(F&& f) noexcept {
    try {
        f();
    } catch (const EMessageError& e) {
        ShowError(e.Message());
    } catch (const std::exception& e) {
        ShowError(QString::fromLatin1(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unexpected error"));
    }
}
