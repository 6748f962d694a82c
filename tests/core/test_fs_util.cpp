#include "core/fs_util.h"
#include "support/env_guard.h"

#include <QFile>
#include <QTest>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace spindra;

class TestFsUtil : public QObject {
    Q_OBJECT

private slots:
    void expand_home_data();
    void expand_home();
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

QTEST_GUILESS_MAIN(TestFsUtil)
#include "test_fs_util.moc"
