#include <QTest>

class TestPathDiscovery : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestPathDiscovery)
#include "test_path_discovery.moc"
