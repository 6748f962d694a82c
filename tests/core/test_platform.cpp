#include "core/error.h"
#include "core/platform.h"
#include "support/errors.h"
#include "support/guards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

using namespace spindra;

Q_DECLARE_METATYPE(spindra::Platform)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

using spindra::test::EnvGuard;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void platform_values_data();
    void platform_values();
    void running_host_is_linux();
    void cache_dir_rules_data();
    void cache_dir_rules();
    void cache_dir_is_created_from_the_environment_data();
    void cache_dir_is_created_from_the_environment();
    void cache_dir_leaves_an_existing_folder_alone();
    void cache_dir_failure_carries_the_system_reason_data();
    void cache_dir_failure_carries_the_system_reason();
};

void TestPlatform::platform_values_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("value");
    QTest::newRow("macos") << Platform::MACOS << "macos";
    QTest::newRow("windows") << Platform::WINDOWS << "windows";
    QTest::newRow("linux") << Platform::LINUX << "linux";
}

void TestPlatform::platform_values() {
    QFETCH(Platform, platform);
    QFETCH(QString, value);
    QCOMPARE(platform_value(platform), value);
}

void TestPlatform::running_host_is_linux() {
#ifdef Q_OS_LINUX
    QCOMPARE(current_platform(), Platform::LINUX);
#else
    QSKIP("The suite's host checks are written for Linux");
#endif
}

void TestPlatform::cache_dir_rules_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("env"); // NAME=value pairs
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("app_name");
    QTest::addColumn<QString>("expected");

    const QString app = QStringLiteral("Spindra");
    const QStringList both{u"XDG_CACHE_HOME=/tmp/xc"_s, u"LOCALAPPDATA=D:\\Local"_s};
    QTest::newRow("linux xdg absolute")
        << Platform::LINUX << QStringList{u"XDG_CACHE_HOME=/tmp/xc"_s} << u"/home/u"_s << app
        << u"/tmp/xc/Spindra"_s;
    QTest::newRow("linux xdg trailing slash")
        << Platform::LINUX << QStringList{u"XDG_CACHE_HOME=/tmp/xc/"_s} << u"/home/u"_s << app
        << u"/tmp/xc/Spindra"_s;
    QTest::newRow("linux xdg unset")
        << Platform::LINUX << QStringList{} << u"/home/u"_s << app << u"/home/u/.cache/Spindra"_s;
    QTest::newRow("linux xdg empty") << Platform::LINUX << QStringList{u"XDG_CACHE_HOME="_s}
                                     << u"/home/u"_s << app << u"/home/u/.cache/Spindra"_s;
    QTest::newRow("linux xdg relative") << Platform::LINUX << QStringList{u"XDG_CACHE_HOME=cache"_s}
                                        << u"/home/u"_s << app << u"/home/u/.cache/Spindra"_s;
    QTest::newRow("linux ignores LOCALAPPDATA")
        << Platform::LINUX << QStringList{u"LOCALAPPDATA=/tmp/local"_s} << u"/home/u"_s << app
        << u"/home/u/.cache/Spindra"_s;
    QTest::newRow("linux other app") << Platform::LINUX << QStringList{} << u"/home/u"_s
                                     << u"Other App"_s << u"/home/u/.cache/Other App"_s;
    QTest::newRow("macos ignores both variables")
        << Platform::MACOS << both << "/Users/u" << app << "/Users/u/Library/Caches/Spindra";
    QTest::newRow("windows LOCALAPPDATA")
        << Platform::WINDOWS << QStringList{u"LOCALAPPDATA=C:\\Users\\u\\AppData\\Local"_s}
        << u"C:/Users/u"_s << app << u"C:/Users/u/AppData/Local/Spindra"_s;
    QTest::newRow("windows LOCALAPPDATA wins over XDG")
        << Platform::WINDOWS << both << "C:/Users/u" << app << "D:/Local/Spindra";
    QTest::newRow("windows without LOCALAPPDATA")
        << Platform::WINDOWS << QStringList{u"XDG_CACHE_HOME=/tmp/xc"_s} << u"C:/Users/u"_s << app
        << u"C:/Users/u/AppData/Local/Spindra"_s;
    QTest::newRow("windows empty LOCALAPPDATA")
        << Platform::WINDOWS << QStringList{u"LOCALAPPDATA="_s} << u"C:/Users/u"_s << app
        << u"C:/Users/u/AppData/Local/Spindra"_s;
}

void TestPlatform::cache_dir_rules() {
    QFETCH(Platform, platform);
    QFETCH(QStringList, env);
    QFETCH(QString, home);
    QFETCH(QString, app_name);
    QFETCH(QString, expected);

    QProcessEnvironment environment(QProcessEnvironment::InheritFromParent);
    environment.clear();
    for (const QString& pair : env)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    QCOMPARE(detail::cache_dir_path(platform, environment, home, app_name), expected);
}

void TestPlatform::cache_dir_is_created_from_the_environment_data() {
    QTest::addColumn<std::optional<QByteArray>>("xdg"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("expected");              // relative to the temporary folder
    QTest::newRow("xdg with missing parents")
        << std::optional<QByteArray>("@/a/b/c") << "a/b/c/Spindra";
    QTest::newRow("xdg unset") << std::optional<QByteArray>() << "home/.cache/Spindra";
    QTest::newRow("xdg empty") << std::optional<QByteArray>("") << "home/.cache/Spindra";
    QTest::newRow("xdg relative") << std::optional<QByteArray>("cache") << "home/.cache/Spindra";
}

void TestPlatform::cache_dir_is_created_from_the_environment() {
    QFETCH(std::optional<QByteArray>, xdg);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray root = QFile::encodeName(tmp.path());
    if (xdg)
        xdg->replace("@", root);
    const EnvGuard home_guard("HOME", root + "/home");
    const EnvGuard xdg_guard("XDG_CACHE_HOME", xdg);

    const QString path = tmp.filePath(expected);
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(cache_dir(), path);
    QVERIFY(QFileInfo(path).isDir());
    // The result is not remembered: another name gives another, new folder.
    QCOMPARE(cache_dir(QStringLiteral("Other")), QFileInfo(path).path() + u"/Other"_s);
    QVERIFY(QFileInfo(QFileInfo(path).path() + u"/Other"_s).isDir());
}

void TestPlatform::cache_dir_leaves_an_existing_folder_alone() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const EnvGuard xdg_guard("XDG_CACHE_HOME", QFile::encodeName(tmp.path()));
    const QString first = cache_dir();
    QCOMPARE(first, tmp.filePath(u"Spindra"_s));
    QFile kept(first + u"/kept"_s);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    QCOMPARE(kept.write("x"), 1);
    kept.close();

    QCOMPARE(cache_dir(), first);
    QCOMPARE(QDir(first).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{u"kept"_s});
}

void TestPlatform::cache_dir_failure_carries_the_system_reason_data() {
    QTest::addColumn<QString>("xdg");      // relative to the temporary folder
    QTest::addColumn<QString>("expected"); // the message, "@" for the temporary folder
    // A regular file named "file" sits in the temporary folder. Tests run as
    // root, so only a file in the way (not permissions) can stop creation.
    QTest::newRow("file as a parent")
        << "file/cache"
        << "Cannot create folder '@/file/cache/Spindra': Not a directory";
    QTest::newRow("file at the place") << ""
                                       << "Cannot create folder '@/Spindra': Not a directory";
}

void TestPlatform::cache_dir_failure_carries_the_system_reason() {
    QFETCH(QString, xdg);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (const char* name : {"file", "Spindra"}) {
        QFile file(tmp.filePath(QLatin1StringView(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const EnvGuard xdg_guard("XDG_CACHE_HOME", QFile::encodeName(tmp.filePath(xdg)));
    QCOMPARE(test::error_of([] { cache_dir(); }), QString(expected).replace(u'@', tmp.path()));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
