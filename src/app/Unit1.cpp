#include "app/Unit1.h"

#include "connection/ReceiveAppender.h"

#include <QLabel>
#include <QPlainTextEdit>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    CreateControls();
    BindEvents();
}

TForm1::~TForm1() = default;

QString TForm1::StatusText() const { return statusText_ ? statusText_->text() : QString(); }

void TForm1::SetStatusText(const QString& text)
{
    if (statusText_)
        statusText_->setText(text);
}

void TForm1::CreateControls()
{
    mm_receive = new QPlainTextEdit(this);
    receiveAppender_ = std::make_unique<ReceiveAppender>(mm_receive);
    ClientSocket1 = new TClientSocket(this);
    ClientSocket2 = new TClientSocket(this);
}

void TForm1::BindEvents() {}
