#include "core/fs_util.h"
#include "support/errors.h"
#include "support/guards.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace spindra;
using namespace Qt::StringLiterals;

class TestFsUtil : public QObject {
    Q_OBJECT

private slots:
    void expand_home_data();
    void expand_home();
    void resolve_folder_of_data();
    void resolve_folder_of();
    void status_gives_its_reason();
    void reader_reads_from_the_start();
    void reader_failures_name_path_and_reason();
};

void TestFsUtil::expand_home_data() {
    QTest::addColumn<QString>("home"); // the HOME variable while expanding
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expanded");

    const QString home = QStringLiteral("/home/tester");
    QTest::newRow("tilde alone") << home << QStringLiteral("~") << home;
    QTest::newRow("tilde slash") << home << QStringLiteral("~/") << QStringLiteral("/home/tester/");
    QTest::newRow("file in home") << home << QStringLiteral("~/p.spnd")
                                  << QStringLiteral("/home/tester/p.spnd");
    QTest::newRow("home is the root")
        << QStringLiteral("/") << QStringLiteral("~/p.spnd") << QStringLiteral("/p.spnd");
    QTest::newRow("tilde mid-path") << home << QStringLiteral("a/~x/b") << QStringLiteral("a/~x/b");
    QTest::newRow("tilde after root") << home << QStringLiteral("/~") << QStringLiteral("/~");
    QTest::newRow("tilde last") << home << QStringLiteral("p~") << QStringLiteral("p~");
    QTest::newRow("empty") << home << QString() << QString();
    QTest::newRow("unknown user") << home << QStringLiteral("~no-such-user-spindra/p.spnd")
                                  << QStringLiteral("~no-such-user-spindra/p.spnd");
    QTest::newRow("unknown user alone") << home << QStringLiteral("~no-such-user-spindra")
                                        << QStringLiteral("~no-such-user-spindra");

#ifndef Q_OS_WIN
    // The current user as the user database knows them, independent of HOME.
    const struct passwd* me = ::getpwuid(::getuid());
    QVERIFY(me && me->pw_name && me->pw_dir);
    const QString name = QFile::decodeName(me->pw_name);
    const QString user_home = QFile::decodeName(me->pw_dir);
    QVERIFY(user_home != home);
    QTest::newRow("current user by name") << home << u'~' + name << user_home;
    QTest::newRow("file of the current user")
        << home << QString(u'~' + name + QStringLiteral("/p.spnd"))
        << QString(user_home + QStringLiteral("/p.spnd"));
    QTest::newRow("user name followed by more")
        << home << QString(u'~' + name + QStringLiteral("x/p"))
        << QString(u'~' + name + QStringLiteral("x/p"));
    QTest::newRow("backslash is no separator")
        << home << QStringLiteral("~\\p.spnd") << QStringLiteral("~\\p.spnd");
#else
    QTest::newRow("backslash separator")
        << home << QStringLiteral("~\\p.spnd") << QStringLiteral("/home/tester\\p.spnd");
    QTest::newRow("no other users")
        << home << QStringLiteral("~Administrator\\p") << QStringLiteral("~Administrator\\p");
#endif
}

void TestFsUtil::expand_home() {
    QFETCH(QString, home);
    QFETCH(QString, path);
    const test::EnvGuard guard("HOME", home.toUtf8());
    QTEST(spindra::expand_home(path), "expanded");
}

// "%D" is a folder holding "real/" and "alias", a link to "real".
void TestFsUtil::resolve_folder_of_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("link at the end named, not followed") << u"%D/alias"_s << u"%D/alias"_s;
    QTest::newRow("linked folder resolved") << u"%D/alias/x.iso"_s << u"%D/real/x.iso"_s;
    QTest::newRow("missing folders kept")
        << u"%D/alias/new/deeper/x.iso"_s << u"%D/real/new/deeper/x.iso"_s;
    QTest::newRow("dot-dot in the folder") << u"%D/alias/../x.iso"_s << u"%D/x.iso"_s;
    QTest::newRow("ends in dot") << u"%D/alias/."_s << u"%D/real"_s;
    QTest::newRow("ends in dot-dot") << u"%D/real/.."_s << u"%D"_s;
    QTest::newRow("ends in a separator") << u"%D/alias/"_s << u"%D/real"_s;
}

void TestFsUtil::resolve_folder_of() {
    QFETCH(QString, path);
    QFETCH(QString, resolved);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"real"_s));
    QVERIFY(QFile::link(dir.filePath(u"real"_s), dir.filePath(u"alias"_s)));
    const QString canonical = QDir(dir.path()).canonicalPath();
    QCOMPARE(spindra::resolve_folder_of(path.replace(u"%D"_s, dir.path())),
             resolved.replace(u"%D"_s, canonical));
}

void TestFsUtil::status_gives_its_reason() {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"a.img"_s);
    test::write_file(file, QByteArray(1474, 'x'));
    std::error_code reason = std::make_error_code(std::errc::io_error);
    const std::optional<FileStatus> status = stat_follow(file, reason);
    QVERIFY(status && status->regular && !status->directory);
    QCOMPARE(status->size, 1474);
    QVERIFY(!reason);

    const QString missing = dir.filePath(u"gone/a.img"_s);
    QVERIFY(!stat_follow(missing, reason));
    QVERIFY(reason == std::errc::no_such_file_or_directory);
    QCOMPARE(file_error(u"Cannot read"_s, missing, reason).message(),
             u"Cannot read '"_s + missing + u"': No such file or directory"_s);
    QVERIFY(!stat_follow(QString(), reason));
    QVERIFY(reason == std::errc::no_such_file_or_directory);
    // Below a file there is nothing: the system says so in its own words.
    QVERIFY(!stat_follow(file + u"/inside"_s, reason));
    QVERIFY(reason == std::errc::not_a_directory);
}

void TestFsUtil::reader_reads_from_the_start() {
    QTemporaryDir dir;
    QByteArray data(10000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    const QString path = dir.filePath(u"data.bin"_s);
    test::write_file(path, data);
    FileReader reader(path);
    QCOMPARE(reader.path(), path);
    QByteArray got;
    char buffer[4096];
    for (qint64 n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        got.append(buffer, n);
    QCOMPARE(got, data);
    QCOMPARE(reader.read(buffer, sizeof buffer), 0);
}

void TestFsUtil::reader_failures_name_path_and_reason() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.iso"_s);
    try {
        FileReader reader(missing);
        QFAIL("a missing file opened");
    } catch (const FileError& e) {
        QCOMPARE(e.message(), u"Cannot open '"_s + missing + u"': No such file or directory"_s);
        QVERIFY(e.code() == std::errc::no_such_file_or_directory);
    }
    // A folder opens for reading, but yields no bytes.
    FileReader folder(dir.path());
    char byte = 0;
    QCOMPARE(test::error_of([&] { folder.read(&byte, 1); }),
             u"Cannot read '"_s + dir.path() + u"': Is a directory"_s);
    // A copy onto its own source is refused before anything is touched.
    const QString file = dir.filePath(u"a.img"_s);
    test::write_file(file, "floppy");
    QCOMPARE(test::error_of(
                 [&] { copy_file_preserving(file, QDir(dir.path()).filePath(u"./a.img"_s)); }),
             u"Cannot copy '"_s + file + u"' onto itself"_s);
    QCOMPARE(test::read_file(file), QByteArray("floppy"));
}

QTEST_GUILESS_MAIN(TestFsUtil)
#include "test_fs_util.moc"
