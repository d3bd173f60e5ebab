// The yardstick for start-up: a bare Qt window of the client's size, built with the same Qt,
// that quits once it has been painted the first time.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class QuitAfterFirstPaint : public QObject {
public:
    explicit QuitAfterFirstPaint(const QElapsedTimer& clock)
        : clock_(clock) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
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
    QWidget window;
    window.resize(573, 369);
    window.setAutoFillBackground(true);
    QuitAfterFirstPaint quit(clock);
    window.installEventFilter(&quit);
    window.show();
    return QApplication::exec();
}
