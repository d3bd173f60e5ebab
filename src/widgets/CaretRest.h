#pragma once

// Stops the text cursor's blinking once the user has left the program alone for a while, as
// desktops do (Windows after 5 s): a blinking cursor wakes the process and redraws part of the
// window twice a second for as long as it is open. The cursor then stays shown; the next key,
// click, wheel turn or change of focus brings the blinking back.

#include <QObject>
#include <QTimer>

#include <chrono>

class CaretRest : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultRestAfter{5000};

    // Watches the application's input from now on.
    explicit CaretRest(std::chrono::milliseconds restAfter = DefaultRestAfter,
                       QObject* parent = nullptr);
    // Leaves the cursor blinking as the system has it.
    ~CaretRest() override;

    bool Resting() const { return resting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Wake();
    void Rest();

    QTimer rest_;
    bool resting_ = false;
    // The system's flash time, kept while the cursor rests.
    int flashTime_ = 0;
};
