/*
 * Stops the text cursor from blinking once no input has reached the application for restAfter, and
 * makes it blink again at the next input. The application-wide event filter calls Wake on each
 * key, click, wheel, input method, touch or focus event, and Wake restarts the timer. When the
 * timer runs out, Rest saves the system's flash time and sets it to 0.
 */
#include "widgets/CaretRest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CaretRest::CaretRest(std::chrono::milliseconds restAfter, QObject* parent)
    : QObject(parent) {
    rest_.setSingleShot(true);
    rest_.setInterval(restAfter);
    connect(&rest_, &QTimer::timeout, this, &CaretRest::Rest);
    QCoreApplication::instance()->installEventFilter(this);
    rest_.start();
}

CaretRest::~CaretRest() {
    if (resting_)
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::FocusIn:
        Wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::Wake() {
    if (resting_) {
        resting_ = false;
        // Editors follow the style hint at once: the cursor blinks again.
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
    }
    rest_.start();
}

void CaretRest::Rest() {
    // Saved on each Rest, so Wake and the destructor put back whatever the system had.
    flashTime_ = QGuiApplication::styleHints()->cursorFlashTime();
    resting_ = true;
    // A flash time of 0 shows the cursor without blinking.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
