// The yardstick for start-up: a bare Qt window of the client's size, built with the same Qt,
// that quits once it has been painted the first time.
//
//   --label   with one line of text in it, so that fonts are loaded as in any window with text

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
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
    const double appMs = clock.nsecsElapsed() / 1e6;
    QWidget window;
    window.resize(573, 369);
    window.setAutoFillBackground(true);
    if (QCoreApplication::arguments().contains(QStringLiteral("--label")))
        (new QLabel(QStringLiteral("No Connection"), &window))->move(8, 8);
    std::printf("@ app_ms=%.2f\n", appMs);
    QuitAfterFirstPaint quit(clock);
    window.installEventFilter(&quit);
    window.show();
    return QApplication::exec();
}
