#include "connection/RecordAssembler.h"

#include <QTest>

class TestRecordAssembler : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QCOMPARE(RecordAssembler().Pending(), std::size_t(0)); }
};

QTEST_GUILESS_MAIN(TestRecordAssembler)
#include "tst_recordassembler.moc"
