#include "core/error.h"
#include "core/process_util.h"

#include <QTest>

using namespace spindra;

class TestProcessUtil : public QObject {
    Q_OBJECT
private slots:
    void line_splitting_data();
    void line_splitting();
    void streaming_a_real_child_data();
    void streaming_a_real_child();
    void program_that_cannot_start();
};

void TestProcessUtil::line_splitting_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("LF") << QList<QByteArray>{"a\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("CR alone ends a line")
        << QList<QByteArray>{"10%\r20%\rdone\n"} << QStringList{"10%", "20%", "done"};
    QTest::newRow("CR LF is one line end")
        << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{"a", "b"};
    QTest::newRow("CR LF split across chunks")
        << QList<QByteArray>{"a\r", "\nb\r", "c\n"} << QStringList{"a", "b", "c"};
    QTest::newRow("empty lines kept")
        << QList<QByteArray>{"a\n\n\r\r\nb\n"} << QStringList{"a", "", "", "", "b"};
    QTest::newRow("unfinished last line")
        << QList<QByteArray>{"a\nlast"} << QStringList{"a", "last"};
    QTest::newRow("line spread over chunks")
        << QList<QByteArray>{"hel", "lo", " world\n"} << QStringList{"hello world"};
    QTest::newRow("UTF-8 character split across chunks")
        << QList<QByteArray>{"caf\xc3", "\xa9\n"} << QStringList{QString::fromUtf8("caf\xc3\xa9")};
    QTest::newRow("trailing CR at the end") << QList<QByteArray>{"a\r"} << QStringList{"a"};
}

void TestProcessUtil::line_splitting() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    QStringList got;
    for (const QByteArray& chunk : chunks)
        got << splitter.feed(chunk);
    got << splitter.finish();
    QCOMPARE(got, lines);
}

void TestProcessUtil::streaming_a_real_child_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");
    QTest::newRow("merged output, trailing blanks removed")
        << "printf 'out  \\t\\n'; printf 'err\\n' >&2; printf 'a\\rb\\r\\nc'; exit 0"
        << QStringList{"out", "err", "a", "b", "c"} << 0;
    QTest::newRow("exit status") << "echo failing; exit 3" << QStringList{"failing"} << 3;
    QTest::newRow("signal gives minus its number")
        << "echo dying; kill -9 $$" << QStringList{"dying"} << -9;
}

void TestProcessUtil::streaming_a_real_child() {
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    QFETCH(int, status);
    QStringList got;
    const int result = run_streaming({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script},
                                     [&](const QString& line) { got << line; });
    QCOMPARE(got, QStringList{QStringLiteral("$ /bin/sh -c ") + script} + lines);
    QCOMPARE(result, status);
}

void TestProcessUtil::program_that_cannot_start() {
    try {
        run_streaming({QStringLiteral("/nonexistent/xorriso")}, {});
        QFAIL("no error");
    } catch (const Error& e) {
        QVERIFY2(!e.message().isEmpty(), "the system's reason is passed on");
    }
}

QTEST_GUILESS_MAIN(TestProcessUtil)
#include "test_process_util.moc"
