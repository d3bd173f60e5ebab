#include "protocol/PortSettings.h"

#include <QTest>

class TestPortSettings : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QCOMPARE(PortSettings.Bytes.size(), std::size_t(30)); }
};

QTEST_GUILESS_MAIN(TestPortSettings)
#include "tst_portsettings.moc"
