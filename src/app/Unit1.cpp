#include "app/Unit1.h"

#include "app/WindowFont.h"
#include "model/FileSend.h"
#include "model/ReceiveCapture.h"
#include "model/SendDataText.h"
#include "model/traffic/TrafficLog.h"
#include "platform/ErrorReporter.h"
#include "widgets/KeyConventions.h"
#include "widgets/ReceiveAppender.h"
#include "widgets/ReceiveArea.h"
#include "widgets/SendDataValidator.h"
#include "widgets/StatusLine.h"
#include "widgets/dialogs/MessageBoxReporter.h"
#include "widgets/traffic/TrafficSendLine.h"
#include "widgets/traffic/TrafficWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

// Positions are client pixels at 96 dpi; Qt scales them on other screens.
template <class W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, int left, int top, int width, int height,
              const char* text) {
    auto* l = place<QLabel>(parent, name, left, top, width, height);
    l->setText(QString::fromLatin1(text));
    // The sizes fit the captions in the face the layout was drawn with. In a wider face (Tahoma
    // on Windows) a caption would be cut off: its label grows to the right instead, keeping
    // its place and height, as an auto-sized label does.
    const int needed = l->fontMetrics().horizontalAdvance(l->text());
    if (needed > width)
        l->resize(needed, height);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width, int height,
                const char* text) {
    auto* e = place<QLineEdit>(parent, name, left, top, width, height);
    e->setText(QString::fromLatin1(text));
    return e;
}

QPushButton* button(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const char* caption, bool enabled) {
    auto* b = place<QPushButton>(parent, name, left, top, width, height);
    b->setText(QString::fromLatin1(caption));
    b->setEnabled(enabled);
    b->setAutoDefault(false);
    return b;
}

// The combo boxes are 73 pixels wide and must show "XON/XOFF" and "230400" whole: the style's
// arrow button is made narrower to leave the text that room (FitItems).
class NarrowComboArrowStyle : public QProxyStyle {
public:
    static constexpr int ArrowWidth = 14;
    // Narrower than this, the arrow would no longer look like a button.
    static constexpr int NarrowestArrow = 11;
    // A line edit keeps this much free on either side of its text.
    static constexpr int TextMargin = 2;

    // Where the window's font is wider than the one the layout was made with (Tahoma on
    // Windows), the arrow gives up what the widest item of the boxes still lacks.
    void FitItems(std::span<QComboBox* const> boxes) {
        int lacking = 0;
        for (const QComboBox* c : boxes) {
            QStyleOptionComboBox option;
            option.initFrom(c);
            option.editable = true;
            option.frame = true;
            const int field = subControlRect(CC_ComboBox, &option, SC_ComboBoxEditField, c).width();
            const QFontMetrics metrics = c->lineEdit()->fontMetrics();
            for (int i = 0; i < c->count(); ++i)
                lacking = std::max(lacking, metrics.horizontalAdvance(c->itemText(i)) +
                                                2 * TextMargin - field);
        }
        arrowWidth_ = std::max(NarrowestArrow, ArrowWidth - lacking);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect r = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_ComboBox)
            return r;
        const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
        const int gain = arrow.width() - arrowWidth_;
        if (gain <= 0)
            return r;
        if (sub == SC_ComboBoxArrow)
            r.setLeft(r.left() + gain);
        else if (sub == SC_ComboBoxEditField)
            r.setRight(r.right() + gain);
        return r;
    }

private:
    int arrowWidth_ = ArrowWidth;
};

// Rows of the drop-down lists are 13 pixels high.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int RowHeight = 13;
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), RowHeight};
    }
};

// An editable drop-down list showing "?" until the device reports the setting. Typed texts
// stay as typed: no inline completion, no items added on Return.
//
// Made editable the way setEditable(true) does it (the list's scroll bar as needed, then a line
// edit with the box's palette), except that the line edit comes with a completer already, so the
// box builds none of its own on its items; a completer is as dear to make as the rest of the box.
// That one (placeholder, shared) is taken off again at once. The list's margins follow when the
// style is set (CreateControls).
QComboBox* combo(QWidget* parent, const char* name, int left, int top,
                 std::initializer_list<const char*> items, QCompleter* placeholder) {
    auto* c = place<QComboBox>(parent, name, left, top, 73, 21);
    c->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* edit = new QLineEdit(c);
    edit->setPalette(c->palette());
    edit->setCompleter(placeholder);
    c->setLineEdit(edit);
    edit->setCompleter(nullptr);
    for (const char* item : items)
        c->addItem(QString::fromLatin1(item));
    c->setItemDelegate(new FixedRowDelegate(c));
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCurrentIndex(-1);
    c->setEditText(QStringLiteral("?"));
    return c;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent) {
    UseMessageBoxForErrors();
    CreateControls();
    BindEvents();
}

TForm1::~TForm1() {
    // Connections close before the controls go, with no handler running.
    for (TClientSocket* socket : {ClientSocket1, ClientSocket2}) {
        socket->OnConnect = nullptr;
        socket->OnDisconnect = nullptr;
        socket->OnRead = nullptr;
        socket->OnError = nullptr;
        socket->OnOutputDrained = nullptr;
    }
    delete ClientSocket1;
    delete ClientSocket2;
    ClientSocket1 = nullptr;
    ClientSocket2 = nullptr;
    // The traffic window reads the record, which goes before the window's children do.
    delete trafficWindow_;
    trafficWindow_ = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
}

// One traffic window for the run: closing hides it, and the next Traffic… shows it again as it
// was left.
void TForm1::ac_trafficClick(QObject* /*Sender*/) {
    if (!trafficWindow_) {
        trafficWindow_ = new TrafficWindow(*trafficRecord_, this, trafficLog_.get());
        trafficWindow_->sendLine->SetTarget(
            {[this] { return ClientSocket1->Active(); },
             [this] { return ClientSocket1->Socket()->PendingOutput(); },
             [this](const QByteArray& bytes) { return SendFromTrafficWindow(bytes); }});
    }
    trafficWindow_->show();
    trafficWindow_->raise();
    trafficWindow_->activateWindow();
}

void TForm1::TellSendLineUp() {
    if (trafficWindow_)
        trafficWindow_->sendLine->ConnectionUp();
}

void TForm1::TellSendLineDown(const QString& why) {
    if (trafficWindow_)
        trafficWindow_->sendLine->ConnectionDown(why);
}

QString TForm1::StatusText() const {
    return statusText_ ? statusText_->text() : QString();
}

void TForm1::SetStatusText(const QString& text) {
    if (statusText_)
        statusText_->SetText(text);
}

// Tab and Shift+Tab come through here, and so does a control disabled while it has the focus:
// Qt then hands the focus to the next control in the tab order. The window disables its buttons
// while they may have it (Connect and Disconnect on their own click, Send and Set when a
// connection goes), and after them come the settings boxes, where the user's next keys would
// land ("115200hello"). Send Data, where typing is meant to go, takes the focus instead, as it
// was left (a focus from Tab would select its whole text); the tab order stays as it is.
bool TForm1::focusNextPrevChild(bool next) {
    const QWidget* focused = focusWidget();
    if (focused && !focused->isEnabled() && focused != ed_send && ed_send->isEnabled()) {
        ed_send->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void TForm1::CreateControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ostrel Terminal Client"));
    // Outer bounds 277, 191, 581 x 396: the frame goes at 277, 191 around this client area.
    move(277, 191);
    resize(573, 369);
    setFont(WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Label1 = label(this, "Label1", 8, 8, 51, 13, "IP Address");
    Label2 = label(this, "Label2", 104, 8, 45, 13, "Data Port");
    Label3 = label(this, "Label3", 488, 104, 43, 13, "Baudrate");
    Label4 = label(this, "Label4", 488, 144, 26, 13, "Parity");
    Label5 = label(this, "Label5", 488, 184, 39, 13, "Databits");
    Label6 = label(this, "Label6", 488, 224, 38, 13, "Stopbits");
    Label7 = label(this, "Label7", 488, 264, 55, 13, "Handshake");
    Label8 = label(this, "Label8", 8, 56, 51, 13, "Send Data");
    Label9 = label(this, "Label9", 8, 104, 66, 13, "Receive Data");
    Label10 = label(this, "Label10", 168, 8, 55, 13, "Control Port");

    ed_ip = edit(this, "ed_ip", 8, 24, 89, 21, "127.0.0.1");
    ed_dataport = edit(this, "ed_dataport", 104, 24, 57, 21, "8000");
    bt_connect = button(this, "bt_connect", 408, 24, 73, 25, "Connect", true);
    bt_set = button(this, "bt_set", 488, 312, 73, 25, "Set ", false);
    bt_disconnect = button(this, "bt_disconnect", 488, 24, 73, 25, "Disconnect", false);

    // Docked at the bottom across the whole width, one line of text, with a size grip.
    StatusBar1 = place<QStatusBar>(this, "StatusBar1", 0, 352, 573, 17);
    StatusBar1->setFixedHeight(17);
    StatusBar1->setSizeGripEnabled(true);
    statusText_ = new StatusLine(QStringLiteral("No Connection"), StatusBar1);
    statusText_->setObjectName(QStringLiteral("StatusText"));
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar1->addWidget(statusText_, 1);
    auto* dock = new QVBoxLayout(this);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setSpacing(0);
    // The layout only docks the status bar; it imposes no size on the window.
    dock->setSizeConstraint(QLayout::SetNoConstraint);
    dock->addStretch(1);
    dock->addWidget(StatusBar1);

    {
        QCompleter placeholder;
        co_baudrate = combo(this, "co_baudrate", 488, 120,
                            {"230400", "153600", "115200", "57600", "38400", "19200", "9600",
                             "4800", "2400", "1200", "600", "300", "150", "110", "75", "50"},
                            &placeholder);
        co_parity = combo(this, "co_parity", 488, 160, {"none", "odd", "even"}, &placeholder);
        co_databits = combo(this, "co_databits", 488, 200, {"8", "7"}, &placeholder);
        co_stopbits = combo(this, "co_stopbits", 488, 240, {"2", "1"}, &placeholder);
        co_handshake =
            combo(this, "co_handshake", 488, 280, {"none", "RTS/CTS", "XON/XOFF"}, &placeholder);
    }

    bt_send = button(this, "bt_send", 488, 72, 73, 25, "Send", false);
    ed_send = edit(this, "ed_send", 8, 72, 385, 21, "");
    // Typing stops at the longest line; longer pasted text is refused whole (eventFilter).
    ed_send->setMaxLength(SendLineCharacters);
    // What the line shows is what it sends: no control character hides as a blank.
    ed_send->setValidator(new SendDataValidator(ed_send));
    // Qt's standard menu with one more entry (CreateSendContextMenu).
    ed_send->setContextMenuPolicy(Qt::CustomContextMenu);
    ac_sendFile = new QAction(QStringLiteral(u"Send File\u2026"), this);
    ac_sendFile->setObjectName(QStringLiteral("ac_sendFile"));

    mm_receive = place<ReceiveArea>(this, "mm_receive", 8, 120, 465, 217);
    mm_receive->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mm_receive->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mm_receive->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Return makes a new line; Tab moves on to the next control.
    mm_receive->setTabChangesFocus(true);
    receiveAppender_ = std::make_unique<ReceiveAppender>(mm_receive);
    receiveCapture_ = std::make_unique<ReceiveCapture>();
    trafficRecord_ = std::make_unique<TrafficRecord>();
    trafficLog_ = std::make_unique<TrafficLog>(*trafficRecord_);
    // Qt's standard menu with one more entry (CreateReceiveContextMenu).
    mm_receive->setContextMenuPolicy(Qt::CustomContextMenu);
    ac_saveReceivedData = new QAction(QStringLiteral(u"Save Received Data\u2026"), this);
    ac_saveReceivedData->setObjectName(QStringLiteral("ac_saveReceivedData"));
    ac_traffic = new QAction(QStringLiteral(u"Traffic\u2026"), this);
    ac_traffic->setObjectName(QStringLiteral("ac_traffic"));
    // Off at every start: nothing is kept from one run to the next.
    ac_reconnect = new QAction(QStringLiteral("Reconnect Automatically"), this);
    ac_reconnect->setObjectName(QStringLiteral("ac_reconnect"));
    ac_reconnect->setCheckable(true);
    ac_reconnect->setChecked(false);
    ac_clearReceiveData = new QAction(QStringLiteral("Clear"), this);
    ac_clearReceiveData->setObjectName(QStringLiteral("ac_clearReceiveData"));

    cb_CRLF = place<QCheckBox>(this, "cb_CRLF", 400, 80, 73, 17);
    cb_CRLF->setText(QStringLiteral("add CRLF"));
    // As a label does, the box grows to the right where its caption is wider than designed.
    if (cb_CRLF->sizeHint().width() > cb_CRLF->width())
        cb_CRLF->resize(cb_CRLF->sizeHint().width(), cb_CRLF->height());
    cb_CRLF->setChecked(false);

    ed_controlport = edit(this, "ed_controlport", 168, 24, 57, 21, "9094");

    // Parented after the combo boxes, so it is destroyed after them. Setting it also gives each
    // list the margins of an editable box (see combo).
    auto* comboStyle = new NarrowComboArrowStyle;
    comboStyle->setParent(this);
    QComboBox* const boxes[] = {co_baudrate, co_parity, co_databits, co_stopbits, co_handshake};
    comboStyle->FitItems(boxes);
    for (QComboBox* c : boxes)
        c->setStyle(comboStyle);

    QWidget* const tabOrder[] = {ed_ip,         ed_dataport,  bt_connect,    bt_set,
                                 bt_disconnect, co_baudrate,  co_parity,     co_databits,
                                 co_stopbits,   co_handshake, bt_send,       ed_send,
                                 mm_receive,    cb_CRLF,      ed_controlport};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    ed_ip->setFocus();
    new KeyConventions(this);

    // What a screen reader says. Each label names the control under it (a combo box is named
    // by its text and labelled through the relation; its edit field gets the label's name).
    // The controls without a label get names of their own.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {Label1, ed_ip},       {Label2, ed_dataport},  {Label10, ed_controlport},
        {Label3, co_baudrate}, {Label4, co_parity},    {Label5, co_databits},
        {Label6, co_stopbits}, {Label7, co_handshake}, {Label8, ed_send},
        {Label9, mm_receive}};
    for (const auto& [label, field] : buddies) {
        label->setBuddy(field);
        if (auto* c = qobject_cast<QComboBox*>(field))
            c->lineEdit()->setAccessibleName(label->text());
    }
    const std::tuple<QWidget*, const char*, const char*> named[] = {
        {bt_connect, "Connect", "Open the data and control connections to the device server"},
        {bt_disconnect, "Disconnect", "Close both connections"},
        {bt_send, "Send", "Send the Send Data line to the serial device"},
        {bt_set, "Set", "Write the five line settings to the device server"},
        {cb_CRLF, "add CRLF", "End each line sent with CR LF"},
        {StatusBar1, "Connection status", ""}};
    for (const auto& [control, name, description] : named) {
        control->setAccessibleName(QString::fromLatin1(name));
        control->setAccessibleDescription(QString::fromLatin1(description));
    }

    ClientSocket1 = new TClientSocket(this);
    ClientSocket1->setObjectName(QStringLiteral("ClientSocket1"));
    ClientSocket1->SetClientType(ctNonBlocking);
    ClientSocket2 = new TClientSocket(this);
    ClientSocket2->setObjectName(QStringLiteral("ClientSocket2"));
    ClientSocket2->SetClientType(ctNonBlocking);
}

// The window's binding table: every handled event, and nothing else. Clicks enter our code
// through RunGuarded so that no error unwinds through Qt; the sockets guard their own events.
void TForm1::BindEvents() {
    connect(bt_connect, &QPushButton::clicked, this,
            [this] { RunGuarded([&] { bt_connectClick(bt_connect); }); });
    connect(bt_disconnect, &QPushButton::clicked, this,
            [this] { RunGuarded([&] { bt_disconnectClick(bt_disconnect); }); });
    connect(bt_send, &QPushButton::clicked, this,
            [this] { RunGuarded([&] { bt_sendClick(bt_send); }); });
    connect(bt_set, &QPushButton::clicked, this,
            [this] { RunGuarded([&] { bt_setClick(bt_set); }); });
    connect(ac_saveReceivedData, &QAction::triggered, this,
            [this] { RunGuarded([&] { ac_saveReceivedDataClick(ac_saveReceivedData); }); });
    connect(ac_traffic, &QAction::triggered, this,
            [this] { RunGuarded([&] { ac_trafficClick(ac_traffic); }); });
    connect(ac_clearReceiveData, &QAction::triggered, this,
            [this] { RunGuarded([&] { ac_clearReceiveDataClick(ac_clearReceiveData); }); });
    connect(ac_reconnect, &QAction::toggled, this,
            [this] { RunGuarded([&] { ac_reconnectClick(ac_reconnect); }); });
    connect(mm_receive, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(CreateReceiveContextMenu());
        menu->exec(mm_receive->viewport()->mapToGlobal(at));
    });
    connect(ac_sendFile, &QAction::triggered, this,
            [this] { RunGuarded([&] { ac_sendFileClick(ac_sendFile); }); });
    connect(ed_send, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(CreateSendContextMenu());
        menu->exec(ed_send->mapToGlobal(at));
    });
    ed_send->installEventFilter(this);
    connect(ed_send, &QLineEdit::inputRejected, this,
            [this] { RunGuarded([&] { ShowSendDataFull(); }); });
    connect(receiveAppender_.get(), &ReceiveAppender::drained, this,
            [this] { RunGuarded([&] { ReceiveBacklogDrained(); }); });

    ClientSocket1->OnConnect = [this](QObject* s, TCustomWinSocket* k) {
        ClientSocket1Connect(s, k);
    };
    ClientSocket1->OnDisconnect = [this](QObject* s, TCustomWinSocket* k) {
        ClientSocket1Disconnect(s, k);
    };
    ClientSocket1->OnRead = [this](QObject* s, TCustomWinSocket* k) { ClientSocket1Read(s, k); };
    ClientSocket1->OnError = [this](QObject* s, TCustomWinSocket* k, TErrorEvent e, int& code) {
        ClientSocket1Error(s, k, e, code);
    };
    ClientSocket1->OnOutputDrained = [this](QObject* s, TCustomWinSocket* k) {
        ClientSocket1OutputDrained(s, k);
    };
    // What the system takes of each connection's sends goes into the traffic record as it
    // goes; what it never takes does not.
    ClientSocket1->OnHandedOver = [this](QByteArrayView bytes) {
        trafficRecord_->Add(TrafficDirection::DataSent, bytes);
    };
    ClientSocket2->OnHandedOver = [this](QByteArrayView bytes) {
        trafficRecord_->Add(TrafficDirection::ControlSent, bytes);
    };

    ClientSocket2->OnConnect = [this](QObject* s, TCustomWinSocket* k) {
        ClientSocket2Connect(s, k);
    };
    ClientSocket2->OnDisconnect = [this](QObject* s, TCustomWinSocket* k) {
        ClientSocket2Disconnect(s, k);
    };
    ClientSocket2->OnRead = [this](QObject* s, TCustomWinSocket* k) { ClientSocket2Read(s, k); };
    controlReadResume_ = new QTimer(this);
    controlReadResume_->setSingleShot(true);
    controlReadResume_->setInterval(0);
    connect(controlReadResume_, &QTimer::timeout, this,
            [this] { ClientSocket2->SetReadPaused(false); });
    ClientSocket2->OnError = [this](QObject* s, TCustomWinSocket* k, TErrorEvent e, int& code) {
        ClientSocket2Error(s, k, e, code);
    };
}
