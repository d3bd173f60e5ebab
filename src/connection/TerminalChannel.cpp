#include "app/Unit1.h"

void TForm1::bt_sendClick(QObject*) {}
void TForm1::ClientSocket1Read(QObject*, TCustomWinSocket*) {}
