#include "app/Unit1.h"

void TForm1::ClientSocket2Connect(QObject*, TCustomWinSocket*) {}
void TForm1::ClientSocket2Read(QObject*, TCustomWinSocket*) {}
void TForm1::bt_setClick(QObject*) {}
