/*
 * Rewrites the input through SendDataEdited, moving the cursor with it, and accepts every result.
 */
#include "widgets/SendDataValidator.h"

#include "model/SendDataText.h"

QValidator::State SendDataValidator::validate(QString& input, int& pos) const {
    qsizetype where = pos;
    input = SendDataEdited(input, &where);
    pos = int(where);
    return Acceptable;
}
