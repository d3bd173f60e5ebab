/*
 * Shows a traffic record in a window of its own and lets the user filter, find, export and log it
 * without ever changing the record. The constructor builds and lays out every control and wires
 * them to a TrafficView of the record, a TrafficFinder and TrafficCounter for find, a
 * zero-interval timer that drives export passes, and a TrafficLog. Only while shown does the
 * window observe the record. Each growth arms a single-shot frame timer that updates the view,
 * while a half-second tick refreshes the counts, the receive rate and the note of what is kept. A
 * find runs in two steps: StartFind starts the finder, and its found signal starts the counter
 * that numbers that match among all matches.
 */
#include "widgets/traffic/TrafficWindow.h"

#include "model/CountText.h"
#include "model/traffic/TrafficLog.h"
#include "platform/ErrorReporter.h"
#include "platform/SystemFile.h"
#include "widgets/dialogs/FileDialogs.h"
#include "widgets/traffic/TrafficSendLine.h"
#include "widgets/traffic/TrafficView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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

// Sets both the object name and the accessible name, then returns the same pointer, so each
// control can be created, named and assigned in one expression.
template <class W> W* named(W* widget, const char* objectName, const QString& accessibleName) {
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

// "1 byte", "2,000 bytes".
QString amount(qint64 n, const char* one, const char* many) {
    // Only exactly 1 takes the singular word. So 0 gives "0 bytes", 1 gives "1 byte" and 2000
    // gives "2,000 bytes".
    return CountText(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// "1 GiB", "64 MiB", "4 KiB", "1,000 bytes".
QString sizeText(qint64 bytes) {
    // The units run from largest to smallest, so the first unit that divides the size exactly
    // wins.
    static constexpr const char* units[] = {"GiB", "MiB", "KiB"};
    for (int u = 0; u < 3; ++u) {
        // For u = 0, 1 and 2 the unit is 1 << 30, 1 << 20 and 1 << 10. So 67108864 becomes "64
        // MiB", while 1536 is no exact multiple of any unit and falls through.
        const qint64 unit = qint64(1) << (10 * (3 - u));
        if (bytes >= unit && bytes % unit == 0)
            return CountText(bytes / unit) + QLatin1Char(' ') + QLatin1String(units[u]);
    }
    // Sizes of zero, sizes below 1 KiB and sizes that are not whole multiples are written in
    // bytes, such as "1,536 bytes".
    return amount(bytes, "byte", "bytes");
}

QString countsLine(const TrafficRecord::DirectionCounts& counts) {
    // The counts are indexed by the direction's enum value, so this relies on DirectionCounts
    // being laid out in TrafficDirection order.
    const auto of = [&](TrafficDirection d) { return counts[std::size_t(d)]; };
    const auto bytes = [](qint64 n) { return amount(n, "byte", "bytes"); };
    const auto packets = [](qint64 n) { return amount(n, "packet", "packets"); };
    // Data directions report bytes, packets and chunks, where a chunk is a "send" or a "read".
    // Control directions report bytes only.
    return QStringLiteral("sent %1 in %2 (%3), received %4 in %5 (%6); control %7 sent, %8 "
                          "received")
        .arg(bytes(of(TrafficDirection::DataSent).bytes),
             packets(of(TrafficDirection::DataSent).packets),
             amount(of(TrafficDirection::DataSent).chunks, "send", "sends"),
             bytes(of(TrafficDirection::DataReceived).bytes),
             packets(of(TrafficDirection::DataReceived).packets),
             amount(of(TrafficDirection::DataReceived).chunks, "read", "reads"),
             bytes(of(TrafficDirection::ControlSent).bytes),
             bytes(of(TrafficDirection::ControlReceived).bytes));
}

} // namespace

// record_ is kept as a reference, so the record must outlive the window. Without a given log, the
// window creates one parented to itself, so it is deleted with the window.
TrafficWindow::TrafficWindow(const TrafficRecord& record, QWidget* parent, TrafficLog* log)
    : QWidget(parent, Qt::Window)
    , log_(log ? log : new TrafficLog(record, this))
    , record_(record) {
    setObjectName(QStringLiteral("TrafficWindow"));
    setWindowTitle(QStringLiteral("Traffic - Ostrel Terminal Client"));
    setAccessibleName(windowTitle());

    // The index order of this combo and of co_textAs matters: the lambdas below treat index 1 as
    // Text and as UTF-8, and any other index as Hex and as 8-bit.
    co_view = named(new QComboBox(this), "co_view", QStringLiteral("View"));
    co_view->addItems({QStringLiteral("Hex"), QStringLiteral("Text")});
    co_textAs = named(new QComboBox(this), "co_textAs", QStringLiteral("Text as"));
    co_textAs->addItems({QStringLiteral("8-bit"), QStringLiteral("UTF-8")});
    sp_gap = named(new QSpinBox(this), "sp_gap", QStringLiteral("Packet gap"));
    // The lower bound of 1 keeps the gap from ever being zero microseconds.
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
    // Every direction filter starts checked.
    for (QCheckBox* box : {cb_sent, cb_received, cb_control, cb_events})
        box->setChecked(true);
    lb_counts = named(new QLabel(this), "lb_counts", QStringLiteral("Counts"));
    lb_counts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lb_counts->setTextFormat(Qt::PlainText);
    lb_counts->setWordWrap(true);
    lb_kept = named(new QLabel(this), "lb_kept", QStringLiteral("What is kept"));
    lb_kept->setTextFormat(Qt::PlainText);
    lb_kept->setWordWrap(true);

    view = new TrafficView(record_, this);
    lb_away = named(new QLabel(this), "lb_away", QStringLiteral("Arrived since"));
    lb_away->setTextFormat(Qt::PlainText);
    bt_end = named(new QPushButton(QStringLiteral("Go to &End"), this), "bt_end",
                   QStringLiteral("Go to the end and follow"));
    bt_end->setToolTip(QStringLiteral("Show the newest packets and follow them (End)"));

    ed_find = named(new QLineEdit(this), "ed_find", QStringLiteral("Find"));
    ed_find->setPlaceholderText(QStringLiteral("Find text or hex bytes"));
    ed_find->setClearButtonEnabled(true);
    co_findAs = named(new QComboBox(this), "co_findAs", QStringLiteral("Find as"));
    co_findAs->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    co_findIn = named(new QComboBox(this), "co_findIn", QStringLiteral("Find in"));
    co_findIn->addItems(
        {QStringLiteral("Both directions"), QStringLiteral("Sent"), QStringLiteral("Received")});
    cb_findCase = named(new QCheckBox(QStringLiteral("Match c&ase"), this), "cb_findCase",
                        QStringLiteral("Match case"));
    // Find matches case by default. StartFind ignores this box for hex input.
    cb_findCase->setChecked(true);
    bt_findPrevious = named(new QPushButton(QStringLiteral("&Previous"), this), "bt_findPrevious",
                            QStringLiteral("Find previous"));
    bt_findPrevious->setToolTip(QStringLiteral("Find the match before (Shift+F3)"));
    bt_findNext = named(new QPushButton(QStringLiteral("&Next"), this), "bt_findNext",
                        QStringLiteral("Find next"));
    bt_findNext->setToolTip(QStringLiteral("Find the match after (F3, or Return in Find)"));
    bt_findStop = named(new QPushButton(QStringLiteral("St&op"), this), "bt_findStop",
                        QStringLiteral("Stop finding"));
    // Stop is enabled only while a find is running. StartFind enables it, and found, notFound,
    // failed and StopFind disable it again.
    bt_findStop->setEnabled(false);
    lb_find = named(new QLabel(this), "lb_find", QStringLiteral("Find state"));
    lb_find->setTextFormat(Qt::PlainText);
    bt_export = named(new QPushButton(QStringLiteral(u"E&xport\u2026"), this), "bt_export",
                      QStringLiteral("Export the packets shown to a text file"));
    cb_exportSelection =
        named(new QCheckBox(QStringLiteral("Se&lected rows only"), this), "cb_exportSelection",
              QStringLiteral("Export only the selected rows"));
    // The box is enabled only while the view has a selection; the selectionChanged lambda keeps it
    // so.
    cb_exportSelection->setEnabled(false);
    lb_export = named(new QLabel(this), "lb_export", QStringLiteral("Export state"));
    lb_export->setTextFormat(Qt::PlainText);
    bt_log = named(new QPushButton(QStringLiteral(u"Log to File\u2026"), this), "bt_log",
                   QStringLiteral("Log the traffic to a file as it happens"));
    co_logAs = named(new QComboBox(this), "co_logAs", QStringLiteral("Log as"));
    co_logAs->addItems({QStringLiteral("Lines"), QStringLiteral("Received, raw")});
    co_logAs->setToolTip(QStringLiteral("Lines: every packet and event as Export writes them. "
                                        "Received, raw: the bytes received, nothing else."));
    lb_log = named(new QLabel(this), "lb_log", QStringLiteral("Log state"));
    lb_log->setTextFormat(Qt::PlainText);
    lb_log->setWordWrap(true);
    connect(bt_log, &QPushButton::clicked, this, &TrafficWindow::LogClick);
    // The log label and button follow the log's own stateChanged signal, not this window's clicks,
    // so they stay right whoever starts or stops the log.
    connect(log_, &TrafficLog::stateChanged, this, &TrafficWindow::ShowLogState);
    exportTimer_ = new QTimer(this);
    // With a zero interval, each ExportPass runs as soon as the event loop is idle. Input and
    // painting are handled between passes.
    exportTimer_->setInterval(0);
    connect(exportTimer_, &QTimer::timeout, this, &TrafficWindow::ExportPass);
    connect(bt_export, &QPushButton::clicked, this, &TrafficWindow::ExportClick);
    sendLine = new TrafficSendLine(this);
    finder_ = new TrafficFinder(record_, {}, this);
    counter_ = new TrafficCounter(record_, {}, this);

    auto* viewLabel = new QLabel(QStringLiteral("&View:"), this);
    viewLabel->setBuddy(co_view);
    auto* textAsLabel = new QLabel(QStringLiteral("&Text as:"), this);
    textAsLabel->setBuddy(co_textAs);
    auto* gapLabel = new QLabel(QStringLiteral("Packet &gap:"), this);
    gapLabel->setBuddy(sp_gap);

    // Top row: view options, the direction filters, then Export pushed to the right by the
    // stretch.
    auto* options = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{viewLabel, co_view, textAsLabel, co_textAs, gapLabel,
                                         sp_gap, cb_sent, cb_received, cb_control, cb_events})
        options->addWidget(w);
    options->addStretch();
    options->addWidget(bt_export);
    options->addWidget(cb_exportSelection);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(options);
    auto* findLabel = new QLabel(QStringLiteral("&Find:"), this);
    findLabel->setBuddy(ed_find);
    auto* find = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{findLabel, ed_find, co_findAs, co_findIn, cb_findCase,
                                         bt_findPrevious, bt_findNext, bt_findStop})
        find->addWidget(w);
    // The find text box takes the spare width of the find row.
    find->setStretchFactor(ed_find, 1);
    layout->addLayout(find);
    layout->addWidget(lb_find);
    // The packet view gets all the spare height.
    layout->addWidget(view, 1);
    auto* away = new QHBoxLayout;
    away->addWidget(lb_away, 1);
    away->addWidget(bt_end);
    layout->addLayout(away);
    layout->addWidget(lb_export);
    auto* logging = new QHBoxLayout;
    auto* logAsLabel = new QLabel(QStringLiteral("Log &as:"), this);
    logAsLabel->setBuddy(co_logAs);
    logging->addWidget(bt_log);
    logging->addWidget(logAsLabel);
    logging->addWidget(co_logAs);
    // Shown also while empty, so that it keeps the row's free width.
    logging->addWidget(lb_log, 1);
    layout->addLayout(logging);
    layout->addWidget(lb_counts);
    layout->addWidget(lb_kept);
    layout->addWidget(sendLine);
    resize(900, 640);

    refresh_ = new QTimer(this);
    // The timer is single-shot and RecordGrew arms it only when it is idle, so any burst of chunks
    // within 16 ms leads to just one FollowRecord.
    refresh_->setSingleShot(true);
    refresh_->setInterval(FrameInterval);
    connect(refresh_, &QTimer::timeout, this, &TrafficWindow::FollowRecord);
    connect(co_view, &QComboBox::currentIndexChanged, this, [this](int index) {
        view->SetMode(index == 1 ? TrafficView::Mode::Text : TrafficView::Mode::Hex);
    });
    connect(co_textAs, &QComboBox::currentIndexChanged, this, [this](int index) {
        view->SetEncoding(index == 1 ? TrafficTextEncoding::Utf8 : TrafficTextEncoding::Latin1);
    });
    // The counts cut packets as the view does, from the next byte on.
    connect(sp_gap, &QSpinBox::valueChanged, this, [this](int ms) {
        // The spin box is in milliseconds while the view and the record use microseconds: 20 ms
        // becomes 20000 µs. Both get the same gap so the counts and the rows cut packets alike.
        view->SetGapUs(qint64(ms) * 1000);
        record_.SetCountingGapUs(qint64(ms) * 1000);
    });
    // A selection made offers itself for the next export; none leaves the whole record.
    connect(view, &TrafficView::selectionChanged, this, [this] {
        const bool selected = view->Selection().has_value();
        // The box is checked automatically only when a selection appears while it was disabled. A
        // user who unchecks it while a selection changes keeps it unchecked.
        if (selected && !cb_exportSelection->isEnabled())
            cb_exportSelection->setChecked(true);
        // Losing the selection unchecks and disables the box, so an export then covers the whole
        // record.
        if (!selected)
            cb_exportSelection->setChecked(false);
        cb_exportSelection->setEnabled(selected);
    });
    const std::pair<QCheckBox*, TrafficDirection> filters[] = {
        {cb_sent, TrafficDirection::DataSent},
        {cb_received, TrafficDirection::DataReceived},
        {cb_control, TrafficDirection::ControlSent},
        {cb_events, TrafficDirection::Event}};
    // Each box captures its own direction by value and turns that direction on or off in the view.
    for (const auto& [box, direction] : filters)
        connect(box, &QCheckBox::toggled, this,
                [this, d = direction](bool on) { view->SetShown(d, on); });
    connect(bt_end, &QPushButton::clicked, this, [this] { view->GoToEnd(); });
    connect(bt_findNext, &QPushButton::clicked, this, &TrafficWindow::FindNext);
    connect(bt_findPrevious, &QPushButton::clicked, this, &TrafficWindow::FindPrevious);
    connect(bt_findStop, &QPushButton::clicked, this, &TrafficWindow::StopFind);
    connect(ed_find, &QLineEdit::returnPressed, this, &TrafficWindow::FindNext);
    // A new text, or a new way of reading it, starts from the view's place again.
    connect(co_findAs, &QComboBox::currentIndexChanged, this, [this] { match_.reset(); });
    connect(co_findIn, &QComboBox::currentIndexChanged, this, [this] { match_.reset(); });
    connect(ed_find, &QLineEdit::textEdited, this, [this] { match_.reset(); });
    connect(cb_findCase, &QCheckBox::toggled, this, [this] { match_.reset(); });
    // Each shortcut uses WindowShortcut context and is added to the window, so it fires whichever
    // child has focus.
    const auto shortcut = [this](const QKeySequence& keys, void (TrafficWindow::*slot)()) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    shortcut(QKeySequence::FindNext, &TrafficWindow::FindNext);
    shortcut(QKeySequence::FindPrevious, &TrafficWindow::FindPrevious);
    // The system Find key moves focus to the find box and selects its text, so typing replaces the
    // old pattern.
    auto* focusFind = new QAction(this);
    focusFind->setShortcut(QKeySequence::Find);
    connect(focusFind, &QAction::triggered, this, [this] {
        ed_find->setFocus(Qt::ShortcutFocusReason);
        ed_find->selectAll();
    });
    addAction(focusFind);
    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    connect(escape, &QAction::triggered, this, [this] {
        // Escape only stops a running find or count, and otherwise does nothing.
        if (finder_->Running() || counter_->Running())
            StopFind();
    });
    addAction(escape);
    connect(finder_, &TrafficFinder::progress, this, [this](qint64 searched, qint64 total) {
        ShowFindState(QStringLiteral("Finding: %1 of %2 bytes searched (Stop or Escape ends it)")
                          .arg(CountText(searched), CountText(total)));
    });
    connect(finder_, &TrafficFinder::found, this, [this](const TrafficMatch& match) {
        // The match is remembered as the starting point of the next find before counting begins.
        match_ = match;
        bt_findStop->setEnabled(false);
        view->ShowMatch(match.position, match.length);
        ShowFindState(QStringLiteral("Found %1 bytes at byte %2 of the record; counting the "
                                     "matches…")
                          .arg(CountText(match.length), CountText(match.position)));
        // The count uses the pattern saved in StartFind (matchPattern_), not the current text box.
        // Editing the box clears match_, and the counted handler then drops the result.
        FindPattern pattern;
        pattern.bytes = matchPattern_;
        pattern.ignoreCase = !cb_findCase->isChecked();
        const int in = co_findIn->currentIndex();
        // The scope follows co_findIn: index 1 (Sent) gives {true, false}, index 2 (Received)
        // gives {false, true}, and index 0 gives {true, true}. The match position is passed so the
        // counter can report its ordinal.
        counter_->Count(pattern, FindScope{in != 2, in != 1, false}, match.position);
    });
    connect(finder_, &TrafficFinder::notFound, this, [this] {
        bt_findStop->setEnabled(false);
        // The wording depends on the direction StartFind recorded in findBackward_.
        ShowFindState(findBackward_ ? QStringLiteral("No match before this place.")
                                    : QStringLiteral("No match after this place."));
    });
    connect(finder_, &TrafficFinder::failed, this, [this](const QString& reason) {
        bt_findStop->setEnabled(false);
        ShowFindState(QStringLiteral("Find stopped: %1").arg(reason));
    });
    connect(counter_, &TrafficCounter::counted, this, [this](qint64 total, qint64 ordinal) {
        // A count that arrives after the match was cleared would overwrite newer find state, so it
        // is ignored.
        if (!match_)
            return;
        // With an ordinal this reads, for example, "Match 3 of 10."; with ordinal 0 it reads only
        // the total.
        ShowFindState(
            ordinal > 0
                ? QStringLiteral("Match %1 of %2.").arg(CountText(ordinal), CountText(total))
                : QStringLiteral("%1 matches.").arg(CountText(total)));
    });
    connect(view, &TrafficView::placeChanged, this, [this] {
        lb_away->setText(AwayText());
        bt_end->setEnabled(!view->Following());
    });
    // The tick is created stopped; showEvent starts it and hideEvent stops it.
    tick_ = new QTimer(this);
    tick_->setInterval(std::chrono::milliseconds(500));
    connect(tick_, &QTimer::timeout, this, &TrafficWindow::Refresh);
    // Filling the labels once here means they are never empty, even before the first show.
    Refresh();
    ShowLogState();
}

TrafficWindow::~TrafficWindow() {
    // The observer's callback captures this, so it must be removed before the window goes away.
    StopWatching();
}

void TrafficWindow::StopWatching() {
    if (observer_)
        record_.RemoveObserver(*std::exchange(observer_, std::nullopt));
}

// Only while shown does the window follow the record; hidden, it costs the record nothing.
void TrafficWindow::showEvent(QShowEvent* event) {
    // The observer is added only once per showing. Its callback ignores the chunk and only
    // schedules a frame update.
    if (!observer_)
        observer_ =
            record_.AddObserver([this](const TrafficChunk&, QByteArrayView) { RecordGrew(); });
    tick_->start();
    // Chunks that arrived while hidden were not observed, so the labels and the view are brought
    // up to date at once.
    Refresh();
    QWidget::showEvent(event);
}

void TrafficWindow::hideEvent(QHideEvent* event) {
    // Hidden, the window neither observes the record nor runs either timer.
    StopWatching();
    refresh_->stop();
    tick_->stop();
    QWidget::hideEvent(event);
}

void TrafficWindow::RecordGrew() {
    if (!refresh_->isActive())
        refresh_->start();
}

void TrafficWindow::Refresh() {
    // Each refresh adds one sample of received data bytes over the whole run, stamped with the
    // record's clock.
    const qint64 now = record_.Now();
    rateSamples_.push_back({now, record_.RunCount(TrafficDirection::DataReceived).bytes});
    // At least two samples are always kept. The front is dropped while the second sample is
    // already at or before the window start. Example: samples at 0, 0.5, 1.0 and 1.5 s with now =
    // 1.5 s; the start is 0.5 s, so only the 0 s sample goes, and the rate then spans 0.5 to 1.5
    // s.
    while (rateSamples_.size() > 2 && rateSamples_[1].timeUs <= now - RateWindowUs)
        rateSamples_.pop_front();
    lb_counts->setText(CountsText());
    lb_kept->setText(KeptText());
    // When nothing is dropped and the store reports no problem, KeptText is empty and the label is
    // hidden.
    lb_kept->setVisible(!lb_kept->text().isEmpty());
    FollowRecord();
}

// Once a frame while the record grows, only the view and the note of where it is: the counters
// and the note of what is kept follow on the tick. Every new text of a label lays the whole
// window out again, which at a frame's pace cost a flood shown in the main window a few percent
// of its throughput; and a count that changes sixty times a second is not read anyway.
void TrafficWindow::FollowRecord() {
    view->RecordChanged();
    lb_away->setText(AwayText());
    bt_end->setEnabled(!view->Following());
}

// An export runs in passes of at most ExportPassMs, so the window answers throughout however
// large the record; it ends at the end the record had when it started. The file takes its
// place only once complete, as Save's does.
struct TrafficWindow::Export {
    // The packets that start from from up to (not including) end.
    Export(const TrafficRecord& record, qint64 gapUs, TrafficTextEncoding encoding, qint64 from,
           qint64 end)
        : reader(record, from, gapUs)
        , lines(encoding)
        , from(from)
        , end(end) {}
    // The pending text is written to this file each pass, and the file is committed only when the
    // export ends well.
    ReplacingFile file;
    QString path;
    // The reader cuts packets from the from position using the gap in force when the export
    // started; later gap changes do not affect it.
    TrafficPacketReader reader;
    TrafficLineFormat lines;
    qint64 from = 0;
    qint64 end = 0;
    bool selected = false;
    // Stays at -1 until the first packet, so the first packet is never counted as a gap.
    qint64 next = -1; // where the next packet should start, to notice what was dropped
    qint64 packets = 0;
    // Counts UTF-8 bytes actually handed to the file.
    qint64 written = 0;
    // Counts record bytes missing from the export: gaps between packets, plus packets whose bytes
    // could not be read.
    qint64 skipped = 0;
};

namespace {
// Each pass stops after this many milliseconds, or sooner if the text gets large.
constexpr qint64 ExportPassMs = 8;
// Compared with the QString length, so a pass writes early once the pending text reaches this many
// UTF-16 characters.
constexpr qsizetype ExportWriteBytes = 1024 * 1024;

// A failed export leaves nothing at the file's place (and an existing file as it was).
QString ExportFailure(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot export the traffic to \"%1\": %2. Nothing was written there; "
                          "the traffic is still kept and can be exported again.")
        .arg(path, reason);
}
} // namespace

void TrafficWindow::ExportClick() {
    // A second click stops the export. The file is never committed, which is what the message
    // reports.
    if (export_) {
        EndExport(
            QStringLiteral("Export stopped: nothing was written to \"%1\".").arg(export_->path));
        return;
    }
    const QString path = ChooseSaveFile(
        this, QStringLiteral("Export Traffic"),
        TimedFileName(QStringLiteral("traffic"), QStringLiteral("txt")), {TextFiles, AllFiles});
    if (path.isEmpty())
        return;
    // The selection, as far as it is still kept, or the whole record as it is now.
    const std::optional<TrafficSelection> selection =
        cb_exportSelection->isChecked() ? view->Selection() : std::nullopt;
    // With a selection of rows covering 100 to 199, the range is from 100 to 200, end excluded.
    // Otherwise it runs from DroppedBytes() to the current end, so data that arrives later is not
    // exported. The encoding is fixed here for the whole run.
    auto run = std::make_unique<Export>(
        record_, view->GapUs(),
        co_textAs->currentIndex() == 1 ? TrafficTextEncoding::Utf8 : TrafficTextEncoding::Latin1,
        selection ? selection->First() : record_.DroppedBytes(),
        selection ? selection->Last() + 1 : record_.EndPosition());
    run->path = QDir::toNativeSeparators(path);
    run->selected = selection.has_value();
    QString reason;
    // On an open failure the export never starts: export_ stays empty and the button keeps its
    // text.
    if (!run->file.Open(path, &reason)) {
        ShowError(ExportFailure(run->path, reason));
        return;
    }
    export_ = std::move(run);
    bt_export->setText(QStringLiteral("Stop E&xport"));
    lb_export->setText(QStringLiteral("Exporting…"));
    // The timer starts only after export_ is set, and EndExport stops it before resetting export_,
    // so ExportPass always has a run.
    exportTimer_->start();
}

void TrafficWindow::ExportPass() {
    Export& run = *export_;
    QElapsedTimer pass;
    pass.start();
    QString text;
    QString reason;
    bool done = false;
    while (pass.elapsed() < ExportPassMs) {
        const std::optional<TrafficPacket> packet = run.reader.Next();
        // The export is done once the reader has no more packets or reaches the end fixed at the
        // start.
        if (!packet || packet->position >= run.end) {
            done = true;
            break;
        }
        // A packet that starts past the previous one's end means the record dropped those bytes
        // while exporting. Example: the previous end is 500 and the next start is 800, so 300
        // bytes are counted as skipped.
        if (run.next >= 0 && packet->position > run.next)
            run.skipped += packet->position - run.next;
        // next is advanced before the filter check, so packets that are filtered out or start
        // before from are not counted as missing.
        run.next = packet->End();
        // A packet cut anew (another gap) may start before the first one selected.
        if (packet->position < run.from || !view->Shown(packet->direction))
            continue;
        const std::optional<QByteArray> bytes = PacketBytes(record_, *packet, &reason);
        if (!bytes) {
            // Unreadable packets count as skipped, and the export goes on.
            run.skipped += packet->length;
            continue;
        }
        run.lines.Append(text, record_, *packet, *bytes);
        // Each packet becomes exactly one line.
        text += QLatin1Char('\n');
        ++run.packets;
        if (text.size() >= ExportWriteBytes)
            break;
    }
    // The text is written once per pass. An empty pass, where every packet was filtered out,
    // writes nothing.
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.isEmpty() && !run.file.Write(utf8, &reason)) {
        ShowError(ExportFailure(run.path, reason));
        EndExport(QStringLiteral("Export failed."));
        return;
    }
    run.written += utf8.size();
    // An unfinished export only updates its progress; the zero-interval timer runs the next pass.
    if (!done) {
        lb_export->setText(QStringLiteral("Exporting: %1 packets, %2 bytes written")
                               .arg(CountText(run.packets), CountText(run.written)));
        return;
    }
    // The file is committed only after the last pass.
    if (!run.file.Commit(&reason)) {
        ShowError(ExportFailure(run.path, reason));
        EndExport(QStringLiteral("Export failed."));
        return;
    }
    QString state =
        QStringLiteral("Exported %1%2 packets (%3 bytes) to \"%4\".")
            .arg(CountText(run.packets), run.selected ? QStringLiteral(" selected") : QString(),
                 CountText(run.written), run.path);
    // The note appears only if bytes were dropped during the export or could not be read.
    if (run.skipped > 0)
        state += QStringLiteral(" %1 bytes of the record went while exporting and are not in it.")
                     .arg(CountText(run.skipped));
    EndExport(state);
}

void TrafficWindow::LogClick() {
    // While a log runs, the button stops it instead of starting one.
    if (log_->Running()) {
        log_->Stop();
        return;
    }
    // Index 1 means raw received bytes, which come with a binary file name and filter. Otherwise
    // lines go into a text file.
    const bool raw = co_logAs->currentIndex() == 1;
    const QString path =
        raw ? ChooseAppendFile(this, QStringLiteral("Log Received Data to File"),
                               TimedFileName(QStringLiteral("received-log"), QStringLiteral("bin")),
                               {BinaryFiles, AllFiles})
            : ChooseAppendFile(this, QStringLiteral("Log Traffic to File"),
                               TimedFileName(QStringLiteral("traffic-log"), QStringLiteral("txt")),
                               {TextFiles, AllFiles});
    if (path.isEmpty())
        return;
    TrafficLog::Options options;
    options.form = raw ? TrafficLog::Form::RawReceived : TrafficLog::Form::Lines;
    // The gap and the text encoding are taken from the window's current settings when the log
    // starts.
    options.gapUs = view->GapUs();
    options.encoding =
        co_textAs->currentIndex() == 1 ? TrafficTextEncoding::Utf8 : TrafficTextEncoding::Latin1;
    QString reason;
    // Success needs no handling here, because the log's stateChanged signal updates the button and
    // label through ShowLogState.
    if (!log_->Start(path, options, &reason))
        ShowError(QStringLiteral("Cannot log the traffic to \"%1\": %2.")
                      .arg(QDir::toNativeSeparators(path), reason));
}

void TrafficWindow::ShowLogState() {
    const bool running = log_->Running();
    bt_log->setText(running ? QStringLiteral("Stop Log") : QStringLiteral(u"Log to File\u2026"));
    bt_log->setAccessibleName(running ? QStringLiteral("Stop logging the traffic")
                                      : QStringLiteral("Log the traffic to a file as it happens"));
    // The log form cannot be changed while a log runs.
    co_logAs->setEnabled(!running);
    lb_log->setText(log_->StateText());
}

void TrafficWindow::EndExport(const QString& state) {
    // The timer is stopped before export_ is reset, so no pass can run without a run.
    exportTimer_->stop();
    export_.reset();
    bt_export->setText(QStringLiteral(u"E&xport\u2026"));
    lb_export->setText(state);
}

QString TrafficWindow::FindText() const {
    // Returns the same text the find label shows, kept in findState_ so it can be read without the
    // label.
    return findState_;
}

void TrafficWindow::ShowFindState(const QString& text) {
    findState_ = text;
    lb_find->setText(text);
}

void TrafficWindow::FindNext() {
    StartFind(false);
}

void TrafficWindow::FindPrevious() {
    StartFind(true);
}

void TrafficWindow::StopFind() {
    finder_->Stop();
    counter_->Stop();
    bt_findStop->setEnabled(false);
    ShowFindState(QStringLiteral("Find stopped."));
}

// Bad input is said with where it is, and nothing is searched. A match shown is the start of
// the next find; without one, the view's place is (the end while following).
void TrafficWindow::StartFind(bool backward) {
    const bool hex = co_findAs->currentIndex() == 1;
    // Hex input is parsed as bytes. Text is turned into bytes using the same 8-bit or UTF-8
    // reading that Text as chooses.
    const FindInput input =
        hex ? ParseFindHex(ed_find->text())
            : ParseFindText(ed_find->text(), co_textAs->currentIndex() == 1 ? FindTextForm::Utf8
                                                                            : FindTextForm::Latin1);
    // Bad input stops any find and count and clears the match, so the next valid find starts from
    // the view's place.
    if (!input.Ok()) {
        finder_->Stop();
        counter_->Stop();
        view->ClearMatch();
        match_.reset();
        ShowFindState(input.error);
        // When the error has a position, the cursor is placed on it in the find box.
        if (input.errorAt >= 0) {
            ed_find->setFocus();
            ed_find->setCursorPosition(int(input.errorAt));
        }
        return;
    }
    counter_->Stop();
    FindPattern pattern;
    pattern.bytes = input.bytes;
    // Case is never ignored for hex input.
    pattern.ignoreCase = !hex && !cb_findCase->isChecked();
    const int in = co_findIn->currentIndex();
    const FindScope scope{in != 2, in != 1, false};
    findBackward_ = backward;
    // The pattern is saved so the found handler counts matches of exactly what was searched.
    matchPattern_ = input.bytes;
    bt_findStop->setEnabled(true);
    ShowFindState(QStringLiteral("Finding…"));
    // Next searches from the match's position + 1 so the same match is not found again, while
    // Previous searches from the match's own position. For a match at 40, Next starts at 41 and
    // Previous at 40.
    if (match_) {
        if (backward)
            finder_->Find(pattern, scope, match_->position, true);
        else
            finder_->Find(pattern, scope, match_->position + 1, false);
        return;
    }
    // Without a match, the find starts at the record's end while the view follows, and otherwise
    // at the top of the view.
    const qint64 from = view->Following() ? record_.EndPosition() : view->TopPosition();
    finder_->Find(pattern, scope, from, backward);
}

QString TrafficWindow::AwayText() const {
    // While following, the count of bytes arrived since scrolling away is not shown.
    if (view->Following())
        return QStringLiteral("Following the newest packets.");
    QString text = QStringLiteral("Not following: %1 arrived since.")
                       .arg(amount(view->ArrivedSinceAway(), "byte", "bytes"));
    // This note is added when the rows being read were dropped and the view jumped to the oldest
    // kept.
    if (view->MovedOnByDrop())
        text += QStringLiteral(" The packets shown were no longer kept: the view moved on to the "
                               "oldest kept.");
    return text;
}

QString TrafficWindow::CountsText() const {
    qint64 rate = 0;
    // With fewer than two samples, or with no time between the oldest and the newest, the rate
    // stays 0.
    if (rateSamples_.size() >= 2) {
        const RateSample& first = rateSamples_.front();
        const RateSample& last = rateSamples_.back();
        if (last.timeUs > first.timeUs)
            rate = (last.bytes - first.bytes) * 1'000'000 / (last.timeUs - first.timeUs);
    }
    return QStringLiteral("This connection: %1.\nWhole run: %2.\nReceiving %3 bytes a second.")
        .arg(countsLine(record_.ConnectionCounts()), countsLine(record_.RunCounts()),
             CountText(rate));
}

QString TrafficWindow::KeptText() const {
    QStringList notes;
    // The note of dropped data appears only once at least one chunk has been dropped.
    if (record_.DroppedChunks() > 0)
        notes << QStringLiteral("The oldest %1 bytes (%2 reads, sends and events) are no longer "
                                "kept: the record keeps the newest %3, at most %4 reads, sends "
                                "and events.")
                     .arg(CountText(record_.DroppedBytes()), CountText(record_.DroppedChunks()),
                          sizeText(record_.BytesBound()), CountText(record_.ChunksBound()));
    if (!record_.StoreProblem().isEmpty())
        notes << record_.StoreProblem();
    // With no notes the result is empty, which Refresh uses to hide the label.
    return notes.join(QLatin1Char('\n'));
}
