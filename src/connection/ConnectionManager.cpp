#include "app/Unit1.h"

void TForm1::bt_connectClick(QObject*) {}
void TForm1::bt_disconnectClick(QObject*) {}
void TForm1::ClientSocket1Connect(QObject*, TCustomWinSocket*) {}
void TForm1::ClientSocket1Disconnect(QObject*, TCustomWinSocket*) {}
void TForm1::ClientSocket2Disconnect(QObject*, TCustomWinSocket*) {}
void TForm1::ClientSocket1Error(QObject*, TCustomWinSocket*, TErrorEvent, int&) {}
void TForm1::ClientSocket2Error(QObject*, TCustomWinSocket*, TErrorEvent, int&) {}
