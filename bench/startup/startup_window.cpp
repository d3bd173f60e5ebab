// Starts as the client's main.cpp does and quits once the window has been painted the first
// time. Prints the time from main() to that paint; the benchmark times the whole process.
//
//   --app-font   first makes the window's font the application's font (a start-up experiment:
//                the first QLineEdit then lays out its text in no other font)

#include "app/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <cstdio>

namespace {

class QuitAfterFirstPaint : public QObject {
public:
    explicit QuitAfterFirstPaint(const QElapsedTimer& clock)
        : clock_(clock) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // The rest of this frame (the children) is painted before the queued quit runs.
            QTimer::singleShot(0, qApp, [this] {
                std::printf("@ main_to_paint_ms=%.2f\n", clock_.nsecsElapsed() / 1e6);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& clock_;
    bool painted_ = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Terminal Client"));
    if (QCoreApplication::arguments().contains(QStringLiteral("--app-font"))) {
        QFont font;
        font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                          QStringLiteral("DejaVu Sans")});
        font.setPointSizeF(7.5);
        QApplication::setFont(font);
    }
    const double appMs = clock.nsecsElapsed() / 1e6;
    TForm1 form;
    Form1 = &form;
    const double formMs = clock.nsecsElapsed() / 1e6;
    std::printf("@ app_ms=%.2f form_ms=%.2f\n", appMs, formMs - appMs);
    QuitAfterFirstPaint quit(clock);
    form.installEventFilter(&quit);
    form.show();
    return QApplication::exec();
}
