#pragma once

#include <QValidator>

// Keeps Send Data in the form model/SendDataText.h gives it through every way text gets in
// (typing, the paste keys and menu, the middle button, a drop, an input method, setText).
class SendDataValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
