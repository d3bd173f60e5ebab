/*
 * Measures how the window copes with a control flood and then how quickly it disconnects. It
 * starts a ControlPeer on loopback, connects a real TForm1 to it and releases the peer with go
 * only after a sampler thread is running. That thread posts Send clicks during phase one, while
 * the main thread waits for LastRecord to appear in the boxes. Phase two starts both floods again,
 * a second thread posts Disconnect, and the wait is for the peer to see both sockets closed. The
 * peer's atomics and the ping slots are shared between these threads and the window's thread.
 */
#include "Cases.h"

#include "ControlPeer.h"
#include "Meters.h"
#include "ProcessFigures.h"
#include "app/Unit1.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

namespace {

// True only when both the stored settings equal LastRecord and every combo box shows the values
// that only LastRecord carries, so neither flood record can satisfy it.
bool lastRecordShown(const TForm1& window) {
    return PortSettings == LastRecord && window.co_baudrate->currentText() == "9600" &&
           window.co_parity->currentText() == "none" && window.co_databits->currentText() == "8" &&
           window.co_stopbits->currentText() == "1" && window.co_handshake->currentText() == "none";
}

} // namespace

Figures controlFlood(ControlKind control, bool data, double seconds) {
    // A client that cannot keep up gets this long for what should take a moment.
    constexpr double GiveUpSeconds = 60;
    ControlPeer peer(control, data, seconds);
    auto window = std::make_unique<TForm1>();
    Form1 = window.get();
    window->show();
    window->ed_ip->setText(QStringLiteral("127.0.0.1"));
    window->ed_dataport->setText(QString::number(peer.dataPort));
    window->ed_controlport->setText(QString::number(peer.controlPort));
    window->bt_connect->click();
    // Both sides must be ready: the peer has accepted both sockets and the window has enabled its
    // Set button.
    if (!waitUntil([&] { return peer.accepted && window->bt_set->isEnabled(); }, 10))
        fail("the window did not connect");
    QCoreApplication::processEvents();

    Figures f;
    std::atomic<bool> done{false};
    // Slots 1 to 9 are used and slot 0 never is; a zero stamp means that step never happened.
    std::vector<std::atomic<qint64>> pingPosted(10), pingHandled(10);
    std::thread sampler([&] {
        for (int id = 1; id < 10 && !done; ++id) {
            // seconds * 1e8 ns is a tenth of the flood, and ping id waits for id tenths after the
            // peer's startNs. For example, with seconds = 5 ping 3 is posted 1.5 s after the flood
            // starts. No ping is posted before startNs is set.
            while (!done && (!peer.startNs || nowNs() - peer.startNs < qint64(seconds * 1e8) * id))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (done)
                break;
            pingPosted[std::size_t(id)] = nowNs();
            // Queued, so the click runs on the window's thread whenever its event loop gets there;
            // pingHandled then separates the queueing delay from the send delay.
            QMetaObject::invokeMethod(
                window.get(),
                [&, id] {
                    pingHandled[std::size_t(id)] = nowNs();
                    // The id is zero-padded to 8 digits, as in PING00000003, which gives the 12
                    // bytes the peer's parser expects.
                    window->ed_send->setText(QStringLiteral("PING%1").arg(id, 8, 10, QChar('0')));
                    window->bt_send->click();
                },
                Qt::QueuedConnection);
        }
    });

    StallMeter stalls;
    const double rss0 = rssMb();
    peer.go = true;
    // Phase one, then the last record.
    const qint64 shownNs = timeWhen(
        [&] { return peer.lastSentNs != 0 && lastRecordShown(*window); }, seconds + GiveUpSeconds);
    done = true;
    sampler.join();
    // Allows up to a second for late pings to reach the peer before the map is read.
    waitUntil([&] { return peer.pings().size() >= 9; }, 1);
    // Both rates use the nominal flood time and bytes counted in phase one only.
    f["data_mb_s"] = peer.dataSent / 1e6 / seconds;
    f["control_mb_s"] = peer.controlSent / 1e6 / seconds;
    if (shownNs)
        f["shown_after_end_ms"] = (shownNs - peer.lastSentNs) / 1e6;
    else
        f["shown_missing"] = 1;
    const auto arrived = peer.pings();
    double worstPosted = 0, worstHandled = 0;
    int missing = 0;
    for (int id = 1; id < 10; ++id) {
        const auto it = arrived.find(id);
        // A ping counts as missing if the peer never saw it or its queued click never ran.
        if (it == arrived.end() || pingHandled[std::size_t(id)] == 0) {
            ++missing;
            continue;
        }
        worstPosted = std::max(worstPosted, (it->second - pingPosted[std::size_t(id)]) / 1e6);
        worstHandled = std::max(worstHandled, (it->second - pingHandled[std::size_t(id)]) / 1e6);
    }
    f["send_worst_ms"] = worstPosted;
    f["send_click_to_peer_worst_ms"] = worstHandled;
    f["send_missing"] = missing;

    // Phase two: Disconnect three seconds into the floods (at most the flood's length), when a
    // client that falls behind has a backlog again.
    peer.floodAgain = true;
    // Posted from another thread, as input arrives, whatever the window's thread is doing.
    std::atomic<qint64> posted{0}, handled{0};
    std::thread clicker([&] {
        // The click comes min(3, seconds) in; a 2 s flood gets it at 2 s.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(3.0, seconds)));
        posted = nowNs();
        QMetaObject::invokeMethod(
            window.get(),
            [&] {
                handled = nowNs();
                window->bt_disconnect->click();
            },
            Qt::QueuedConnection);
    });
    const qint64 closedAt = timeWhen(
        [&] { return posted && peer.dataClosedNs && peer.controlClosedNs; }, 3 + GiveUpSeconds);
    clicker.join();
    if (closedAt) {
        // The later of the two closes marks the moment both connections are gone.
        const qint64 closed = std::max(peer.dataClosedNs.load(), peer.controlClosedNs.load());
        f["disconnect_ms"] = (closed - posted) / 1e6;
        f["disconnect_click_to_closed_ms"] = (closed - handled) / 1e6;
    } else {
        f["disconnect_missing"] = 1;
    }
    stalls.addTo(f);
    f["rss_start_mb"] = rss0;
    f["rss_end_mb"] = rssMb();
    f["vmhwm_mb"] = peakRssMb();
    return f;
}

} // namespace bench
