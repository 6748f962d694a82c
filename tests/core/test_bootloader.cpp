#include <QTest>

class TestBootloader : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestBootloader)
#include "test_bootloader.moc"
