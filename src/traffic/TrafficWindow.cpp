/*
 * Shows a TrafficRecord in its own top-level window: a row of options that set how the TrafficView
 * shows packets, the view, a line saying whether the view follows the newest packets, and labels
 * with byte counts, receive rate and what the record no longer keeps. Refresh rebuilds all the
 * labels and tells the view the record changed. Three things call it: a single-shot frame timer
 * that the record's observer starts, a half-second tick, and showing the window. The observer and
 * the tick run only while the window is shown; the view's placeChanged updates only the follow
 * line and the button.
 */
#include "traffic/TrafficWindow.h"

#include "traffic/TrafficView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace {

// The view follows the record at most once a frame.
constexpr std::chrono::milliseconds FrameInterval{16};
// The receive rate is taken over this long.
constexpr qint64 RateWindowUs = 1'000'000;

// English grouping for every count shown, whatever the system locale: 1234567 becomes "1,234,567".
QString count(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}

// Returns the widget it was given, so a widget is made, named and stored in one expression.
template <class W> W* named(W* widget, const char* objectName, const QString& accessibleName) {
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QString countsLine(const TrafficRecord::DirectionCounts& counts) {
    // The counts are indexed by the direction's enum value.
    const auto of = [&](TrafficDirection d) { return counts[std::size_t(d)]; };
    return QStringLiteral("sent %1 bytes in %2 sends, received %3 bytes in %4 reads; control "
                          "%5 bytes sent, %6 received")
        .arg(count(of(TrafficDirection::DataSent).bytes),
             count(of(TrafficDirection::DataSent).chunks),
             count(of(TrafficDirection::DataReceived).bytes),
             count(of(TrafficDirection::DataReceived).chunks),
             count(of(TrafficDirection::ControlSent).bytes),
             count(of(TrafficDirection::ControlReceived).bytes));
}

} // namespace

TrafficWindow::TrafficWindow(const TrafficRecord& record, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , record_(record) {
    setObjectName(QStringLiteral("TrafficWindow"));
    setWindowTitle(QStringLiteral("Traffic - Ostrel Terminal Client"));
    setAccessibleName(windowTitle());

    co_view = named(new QComboBox(this), "co_view", QStringLiteral("View"));
    co_view->addItems({QStringLiteral("Hex"), QStringLiteral("Text")});
    co_textAs = named(new QComboBox(this), "co_textAs", QStringLiteral("Text as"));
    co_textAs->addItems({QStringLiteral("8-bit"), QStringLiteral("UTF-8")});
    sp_gap = named(new QSpinBox(this), "sp_gap", QStringLiteral("Packet gap"));
    sp_gap->setRange(1, MaxGapMs);
    sp_gap->setValue(DefaultGapMs);
    sp_gap->setSuffix(QStringLiteral(" ms"));
    sp_gap->setToolTip(QStringLiteral("A pause this long or longer between two reads or sends "
                                      "ends a packet"));
    cb_sent =
        named(new QCheckBox(QStringLiteral("&Sent"), this), "cb_sent", QStringLiteral("Show sent"));
    cb_received = named(new QCheckBox(QStringLiteral("&Received"), this), "cb_received",
                        QStringLiteral("Show received"));
    cb_control = named(new QCheckBox(QStringLiteral("&Control"), this), "cb_control",
                       QStringLiteral("Show control connection"));
    cb_events = named(new QCheckBox(QStringLiteral("&Events"), this), "cb_events",
                      QStringLiteral("Show events"));
    for (QCheckBox* box : {cb_sent, cb_received, cb_control, cb_events})
        box->setChecked(true);
    lb_counts = named(new QLabel(this), "lb_counts", QStringLiteral("Counts"));
    lb_counts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lb_counts->setTextFormat(Qt::PlainText);
    lb_counts->setWordWrap(true);
    lb_kept = named(new QLabel(this), "lb_kept", QStringLiteral("What is kept"));
    lb_kept->setTextFormat(Qt::PlainText);
    lb_kept->setWordWrap(true);

    // The view reads the same record the window holds.
    view = new TrafficView(record_, this);
    lb_away = named(new QLabel(this), "lb_away", QStringLiteral("Arrived since"));
    lb_away->setTextFormat(Qt::PlainText);
    bt_end = named(new QPushButton(QStringLiteral("Go to &End"), this), "bt_end",
                   QStringLiteral("Go to the end and follow"));
    bt_end->setToolTip(QStringLiteral("Show the newest packets and follow them (End)"));

    auto* viewLabel = new QLabel(QStringLiteral("&View:"), this);
    viewLabel->setBuddy(co_view);
    auto* textAsLabel = new QLabel(QStringLiteral("&Text as:"), this);
    textAsLabel->setBuddy(co_textAs);
    auto* gapLabel = new QLabel(QStringLiteral("Packet &gap:"), this);
    gapLabel->setBuddy(sp_gap);

    auto* options = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{viewLabel, co_view, textAsLabel, co_textAs, gapLabel,
                                         sp_gap, cb_sent, cb_received, cb_control, cb_events})
        options->addWidget(w);
    options->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(options);
    layout->addWidget(view, 1);
    auto* away = new QHBoxLayout;
    away->addWidget(lb_away, 1);
    away->addWidget(bt_end);
    layout->addLayout(away);
    layout->addWidget(lb_counts);
    layout->addWidget(lb_kept);
    resize(900, 560);

    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(FrameInterval);
    connect(refresh_, &QTimer::timeout, this, &TrafficWindow::Refresh);
    connect(co_view, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index 1 is "Text" by the order of addItems above; any other index shows hex.
        view->SetMode(index == 1 ? TrafficView::Mode::Text : TrafficView::Mode::Hex);
    });
    connect(co_textAs, &QComboBox::currentIndexChanged, this, [this](int index) {
        view->SetEncoding(index == 1 ? TrafficTextEncoding::Utf8 : TrafficTextEncoding::Latin1);
    });
    connect(sp_gap, &QSpinBox::valueChanged, this,
            [this](int ms) { view->SetGapUs(qint64(ms) * 1000); });
    const std::pair<QCheckBox*, TrafficDirection> filters[] = {
        {cb_sent, TrafficDirection::DataSent},
        {cb_received, TrafficDirection::DataReceived},
        {cb_control, TrafficDirection::ControlSent},
        {cb_events, TrafficDirection::Event}};
    for (const auto& [box, direction] : filters)
        connect(box, &QCheckBox::toggled, this,
                [this, d = direction](bool on) { view->SetShown(d, on); });
    connect(bt_end, &QPushButton::clicked, this, [this] { view->GoToEnd(); });
    // Moving in the view changes only whether it follows, so only the follow line and the button
    // are redone, not the whole Refresh.
    connect(view, &TrafficView::placeChanged, this, [this] {
        lb_away->setText(AwayText());
        bt_end->setEnabled(!view->Following());
    });
    tick_ = new QTimer(this);
    tick_->setInterval(std::chrono::milliseconds(500));
    connect(tick_, &QTimer::timeout, this, &TrafficWindow::Refresh);
    // Fills the labels and takes the first rate sample before the window is ever shown.
    Refresh();
}

TrafficWindow::~TrafficWindow() {
    // The record must not call RecordGrew on a window that is gone.
    record_.SetObserver({});
}

// Only while shown does the window follow the record; hidden, it costs the record nothing.
void TrafficWindow::showEvent(QShowEvent* event) {
    record_.SetObserver([this] { RecordGrew(); });
    tick_->start();
    Refresh();
    QWidget::showEvent(event);
}

void TrafficWindow::hideEvent(QHideEvent* event) {
    // Stopping both timers too means a hidden window does no Refresh at all.
    record_.SetObserver({});
    refresh_->stop();
    tick_->stop();
    QWidget::hideEvent(event);
}

void TrafficWindow::RecordGrew() {
    // Many growths within one frame start the timer once, so they lead to a single Refresh 16 ms
    // after the first.
    if (!refresh_->isActive())
        refresh_->start();
}

void TrafficWindow::Refresh() {
    const qint64 now = record_.Now();
    rateSamples_.push_back({now, record_.RunCount(TrafficDirection::DataReceived).bytes});
    // Drops the front sample only while the next one is at or before the window's start, so the
    // front stays the newest sample at least a second old. With samples at 0, 0.5, 1.0 and 1.5 s,
    // the 0 s one goes and the rate spans 0.5 to 1.5 s. At least two samples always stay.
    while (rateSamples_.size() > 2 && rateSamples_[1].timeUs <= now - RateWindowUs)
        rateSamples_.pop_front();
    lb_counts->setText(CountsText());
    lb_kept->setText(KeptText());
    // The label takes no room when nothing has been dropped and the store reports no problem.
    lb_kept->setVisible(!lb_kept->text().isEmpty());
    view->RecordChanged();
    lb_away->setText(AwayText());
    bt_end->setEnabled(!view->Following());
}

QString TrafficWindow::AwayText() const {
    if (view->Following())
        return QStringLiteral("Following the newest packets.");
    QString text = QStringLiteral("Not following: %1 bytes arrived since.")
                       .arg(count(view->ArrivedSinceAway()));
    if (view->MovedOnByDrop())
        text += QStringLiteral(" The packets shown were no longer kept: the view moved on to the "
                               "oldest kept.");
    return text;
}

QString TrafficWindow::CountsText() const {
    qint64 rate = 0;
    if (rateSamples_.size() >= 2) {
        const RateSample& first = rateSamples_.front();
        const RateSample& last = rateSamples_.back();
        // Two samples with the same time would divide by zero; the rate stays 0 then. For example,
        // 250,000 bytes over 500,000 µs gives 500,000 bytes a second.
        if (last.timeUs > first.timeUs)
            rate = (last.bytes - first.bytes) * 1'000'000 / (last.timeUs - first.timeUs);
    }
    return QStringLiteral("This connection: %1.\nWhole run: %2.\nReceiving %3 bytes a second.")
        .arg(countsLine(record_.ConnectionCounts()), countsLine(record_.RunCounts()), count(rate));
}

QString TrafficWindow::KeptText() const {
    QStringList notes;
    if (record_.DroppedChunks() > 0)
        notes << QStringLiteral("The oldest %1 bytes (%2 reads, sends and events) are no longer "
                                "kept: the record keeps the newest %3 MiB.")
                     .arg(count(record_.DroppedBytes()), count(record_.DroppedChunks()))
                     .arg(TrafficRecord::FileBytes / (1024 * 1024));
    if (!record_.StoreProblem().isEmpty())
        notes << record_.StoreProblem();
    return notes.join(QLatin1Char('\n'));
}
