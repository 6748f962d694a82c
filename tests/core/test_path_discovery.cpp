#include "core/path_discovery.h"
#include "support/guards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
#endif

using namespace spindra;

namespace {

// Creates `entries` below `root`: a name ending in "/" is a directory, any
// other an empty file; missing parents are created.
bool make_tree(const QString& root, const QStringList& entries) {
    const QDir dir(root);
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/')) {
            if (!dir.mkpath(entry))
                return false;
            continue;
        }
        const qsizetype slash = entry.lastIndexOf(u'/');
        if (slash >= 0 && !dir.mkpath(entry.left(slash)))
            return false;
        QFile file(dir.filePath(entry));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

QStringList under(const QString& root, const QStringList& relative) {
    QStringList paths;
    for (const QString& path : relative)
        paths << root + u'/' + path;
    return paths;
}

// `count` names "<prefix>00000", "<prefix>00001", ...
QStringList numbered(const QString& prefix, int count, const QString& suffix = {}) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << prefix + QString::number(i).rightJustified(5, u'0') + suffix;
    return names;
}

// Root opens any directory whatever its mode. Lowering, for this thread, the
// two capabilities that allow it makes a mode-000 directory fail to open as it
// does for any other user; the destructor raises them again.
class DirectoryModesEnforced {
public:
    DirectoryModesEnforced() {
#ifdef Q_OS_LINUX
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
#endif
    }
    ~DirectoryModesEnforced() {
#ifdef Q_OS_LINUX
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
#endif
    }
    DirectoryModesEnforced(const DirectoryModesEnforced&) = delete;
    DirectoryModesEnforced& operator=(const DirectoryModesEnforced&) = delete;

private:
#ifdef Q_OS_LINUX
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
#endif
};

} // namespace

class TestPathDiscovery : public QObject {
    Q_OBJECT

private slots:
    void path_forms_data();
    void path_forms();
    void child_path_data();
    void child_path();
    void dedup_keys_compared_data();
    void dedup_keys_compared();
    void dedup_key_follows_host();

    void walk_order_data();
    void walk_order();
    void named_directly_data();
    void named_directly();
    void empty_text_walks_current_directory();
    void result_limit_data();
    void result_limit();
    void scan_cap_data();
    void scan_cap();
    void links_inside_walk_not_followed();
    void named_directly_follows_links_data();
    void named_directly_follows_links();
    void unreadable_subdirectory_passed_over();
};

void TestPathDiscovery::path_forms_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("key");
    const auto row = [](const char* name, bool windows, const QString& path, const QString& plain,
                        const QString& key) {
        QTest::newRow(name) << windows << path << plain << key;
    };
    row("posix: empty", false, u""_s, u"."_s, u"."_s);
    row("posix: root", false, u"/"_s, u"/"_s, u"/"_s);
    row("posix: dot with separator", false, u"./"_s, u"."_s, u"."_s);
    row("posix: dots, repeats, parent", false, u"/home/u/./floppies//dos/../boot.img"_s,
        u"/home/u/floppies/dos/../boot.img"_s, u"/home/u/floppies/boot.img"_s);
    row("posix: up to the root", false, u"/a/b/../.."_s, u"/a/b/../.."_s, u"/"_s);
    row("posix: relative climbs out", false, u"a/../../b"_s, u"a/../../b"_s, u"../b"_s);
    row("posix: two leading slashes stay", false, u"//srv//x/"_s, u"//srv/x"_s, u"//srv/x"_s);
    row("posix: three leading slashes collapse", false, u"///srv/x/"_s, u"/srv/x"_s, u"/srv/x"_s);
    row("posix: case kept", false, u"/Floppies/DOS.IMG"_s, u"/Floppies/DOS.IMG"_s,
        u"/Floppies/DOS.IMG"_s);
    row("posix: backslash is a character", false, u"./C:\\a\\.."_s, u"C:\\a\\.."_s, u"C:\\a\\.."_s);
    row("posix: relative vanishes", false, u"a/.."_s, u"a/.."_s, u"."_s);
    row("posix: parent of root", false, u"/../a"_s, u"/../a"_s, u"/a"_s);
    row("posix: parents pile up", false, u"../../a/../.."_s, u"../../a/../.."_s, u"../../.."_s);

    row("windows: empty", true, u""_s, u"."_s, u"."_s);
    row("windows: slashes and case", true, u"C:/DOS//Boot.IMG"_s, u"C:\\DOS\\Boot.IMG"_s,
        u"c:\\dos\\boot.img"_s);
    row("windows: parent", true, u"C:\\dos\\..\\x.img"_s, u"C:\\dos\\..\\x.img"_s, u"c:\\x.img"_s);
    row("windows: UNC share", true, u"\\\\Server\\Share\\dir\\..\\a.img"_s,
        u"\\\\Server\\Share\\dir\\..\\a.img"_s, u"\\\\server\\share\\a.img"_s);
    row("windows: trailing separator", true, u"D:\\Floppies\\"_s, u"D:\\Floppies"_s,
        u"d:\\floppies"_s);
    row("windows: drive root", true, u"C:/"_s, u"C:\\"_s, u"c:\\"_s);
    row("windows: bare drive", true, u"C:"_s, u"C:"_s, u"c:"_s);
    row("windows: drive-relative", true, u"C:./x.img"_s, u"C:x.img"_s, u"c:x.img"_s);
    row("windows: drive-relative keeps parent", true, u"C:..\\x"_s, u"C:..\\x"_s, u"c:..\\x"_s);
    row("windows: parent of drive root", true, u"C:\\..\\x"_s, u"C:\\..\\x"_s, u"c:\\x"_s);
    row("windows: share root", true, u"//Srv/Share/"_s, u"\\\\Srv\\Share\\"_s,
        u"\\\\srv\\share\\"_s);
    row("windows: parent of share root", true, u"\\\\srv\\share\\..\\x"_s,
        u"\\\\srv\\share\\..\\x"_s, u"\\\\srv\\share\\x"_s);
    row("windows: rooted without drive", true, u"\\..\\A\\\\b\\.\\"_s, u"\\..\\A\\b"_s,
        u"\\a\\b"_s);
    row("windows: relative climbs out", true, u".\\a\\..\\..\\B\\"_s, u"a\\..\\..\\B"_s,
        u"..\\b"_s);
    row("windows: device path", true, u"\\\\?\\C:\\X\\.\\..\\Y.IMG"_s, u"\\\\?\\C:\\X\\..\\Y.IMG"_s,
        u"\\\\?\\c:\\y.img"_s);
    row("windows: non-ASCII", true, u"C:\\ÄRGER.IMG"_s, u"C:\\ÄRGER.IMG"_s, u"c:\\ärger.img"_s);
    // U+10400 lower-cases to U+10428: both stand as surrogate pairs in the text.
    row("windows: beyond U+FFFF", true, QStringLiteral("C:\\\U00010400.img"),
        QStringLiteral("C:\\\U00010400.img"), QStringLiteral("c:\\\U00010428.img"));
}

void TestPathDiscovery::path_forms() {
    QFETCH(bool, windows);
    QFETCH(QString, path);
    QFETCH(QString, plain);
    QFETCH(QString, key);
    const auto plain_form = windows ? detail::plain_path_windows : detail::plain_path_posix;
    const auto dedup_key =
        windows ? detail::normalize_for_dedup_windows : detail::normalize_for_dedup_posix;
    QCOMPARE(plain_form(path), plain);
    QCOMPARE(dedup_key(path), key);
}

void TestPathDiscovery::child_path_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("joined");
    QTest::newRow("posix root") << false << "/"
                                << "/x.img";
    QTest::newRow("posix double slash") << false << "//"
                                        << "//x.img";
    QTest::newRow("posix current") << false << "."
                                   << "./x.img";
    QTest::newRow("posix folder") << false << "/a"
                                  << "/a/x.img";
    QTest::newRow("windows drive root") << true << "C:\\"
                                        << "C:\\x.img";
    QTest::newRow("windows bare drive") << true << "C:"
                                        << "C:x.img";
    QTest::newRow("windows root") << true << "\\"
                                  << "\\x.img";
    QTest::newRow("windows share") << true << "\\\\srv\\share\\"
                                   << "\\\\srv\\share\\x.img";
    QTest::newRow("windows folder") << true << "C:\\a"
                                    << "C:\\a\\x.img";
    QTest::newRow("windows current") << true << "."
                                     << ".\\x.img";
}

void TestPathDiscovery::child_path() {
    QFETCH(bool, windows);
    QFETCH(QString, dir);
    QFETCH(QString, joined);
    const QString name = QStringLiteral("x.img");
    QCOMPARE(windows ? detail::child_path_windows(dir, name) : detail::child_path_posix(dir, name),
             joined);
}

void TestPathDiscovery::dedup_keys_compared_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("posix: case differs") << false << "/a/B.img"
                                         << "/a/b.img" << false;
    QTest::newRow("posix: spelled differently") << false << "/a/./x//../b.img"
                                                << "/a/b.img" << true;
    QTest::newRow("posix: two slashes are another root") << false << "//a/b.img"
                                                         << "/a/b.img" << false;
    QTest::newRow("posix: backslash is a character") << false << "a\\b.img"
                                                     << "a/b.img" << false;
    QTest::newRow("windows: case and separators") << true << "C:/A/B.img"
                                                  << "c:\\a\\b.IMG" << true;
    QTest::newRow("windows: drive-relative vs rooted") << true << "C:a.img"
                                                       << "C:\\a.img" << false;
    QTest::newRow("windows: other drive") << true << "C:\\a.img"
                                          << "D:\\a.img" << false;
}

void TestPathDiscovery::dedup_keys_compared() {
    QFETCH(bool, windows);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const auto key =
        windows ? detail::normalize_for_dedup_windows : detail::normalize_for_dedup_posix;
    QCOMPARE(key(a) == key(b), same);
}

void TestPathDiscovery::dedup_key_follows_host() {
    // The two variants disagree on this text, so it tells which one is used.
    const QString path = QStringLiteral("/A\\B/../c.IMG");
    QVERIFY(detail::normalize_for_dedup_posix(path) != detail::normalize_for_dedup_windows(path));
#ifdef Q_OS_WIN
    QCOMPARE(normalize_for_dedup(path), detail::normalize_for_dedup_windows(path));
#else
    QCOMPARE(normalize_for_dedup(path), detail::normalize_for_dedup_posix(path));
#endif
}

void TestPathDiscovery::walk_order_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("mixed folder") << QStringList{u".hidden.img"_s, u"A.img"_s, u"b/c.img"_s,
                                                 u"d.ima"_s}
                                  << QStringList{u"A.img"_s, u"b/c.img"_s, u"d.ima"_s};
    QTest::newRow("code point order, files and folders interleaved")
        << QStringList{u"a.img"_s, u"b/x.img"_s, u"B.img"_s, u"C/y.img"_s, u"c.img"_s}
        << QStringList{u"B.img"_s, u"C/y.img"_s, u"a.img"_s, u"b/x.img"_s, u"c.img"_s};
    // UTF-16 would put the surrogate pair (0xD83D...) before U+FFFD.
    QTest::newRow("beyond U+FFFF sorts after U+FFFD")
        << QStringList{QStringLiteral("x\U0001F4BE.img"), QStringLiteral("x\uFFFD.img")}
        << QStringList{QStringLiteral("x\uFFFD.img"), QStringLiteral("x\U0001F4BE.img")};
    QTest::newRow("five levels down found, six not")
        << QStringList{u"1/2/3/4/5/five.img"_s, u"1/2/3/4/5/6/six.img"_s, u"top.img"_s}
        << QStringList{u"1/2/3/4/5/five.img"_s, u"top.img"_s};
    QTest::newRow("accepted extensions")
        << QStringList{u"DISK.IMG"_s, u"x.IMZ"_s,       u"a.flp"_s,     u"b.vfd"_s,
                       u"c.ima"_s,    u"dos.tar.imz"_s, u"notes.txt"_s, u"disk."_s,
                       u"img"_s,      u"dir.img/"_s,    u"empty/"_s}
        << QStringList{u"DISK.IMG"_s, u"a.flp"_s,       u"b.vfd"_s,
                       u"c.ima"_s,    u"dos.tar.imz"_s, u"x.IMZ"_s};
    QTest::newRow("hidden folder not entered")
        << QStringList{u".cache/x.img"_s, u"y.img"_s} << QStringList{u"y.img"_s};
    QTest::newRow("never-entered folders, case-sensitive")
        << QStringList{u"$RECYCLE.BIN/a.img"_s, u"System Volume Information/b.img"_s,
                       u".AppleDouble/c.img"_s, u"$recycle.bin/d.img"_s,
                       u"system volume information/e.img"_s}
        << QStringList{u"$recycle.bin/d.img"_s, u"system volume information/e.img"_s};
}

void TestPathDiscovery::walk_order() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), tree));
    QCOMPARE(walk_floppy_images(root.path()), under(root.path(), found));
}

void TestPathDiscovery::named_directly_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("container") << QStringList{u"DOS.IMZ"_s} << u"DOS.IMZ"_s
                               << QStringList{u"DOS.IMZ"_s};
    QTest::newRow("not an image") << QStringList{u"notes.txt"_s} << u"notes.txt"_s << QStringList{};
    QTest::newRow("hidden file in hidden folder")
        << QStringList{u".private/.boot.img"_s} << u".private/.boot.img"_s
        << QStringList{u".private/.boot.img"_s};
    QTest::newRow("missing") << QStringList{} << u"missing.img"_s << QStringList{};
    QTest::newRow("file in plain form")
        << QStringList{u"a/b.img"_s} << u"a//./b.img"_s << QStringList{u"a/b.img"_s};
    QTest::newRow("folder in plain form") << QStringList{u"a/b.img"_s, u"a/c/d.img"_s} << u"a//./"_s
                                          << QStringList{u"a/b.img"_s, u"a/c/d.img"_s};
    QTest::newRow("parent kept in results")
        << QStringList{u"a/"_s, u"b/x.img"_s} << u"a/../b"_s << QStringList{u"a/../b/x.img"_s};
    QTest::newRow("hidden folder")
        << QStringList{u".hidden/x.img"_s} << u".hidden"_s << QStringList{u".hidden/x.img"_s};
    QTest::newRow("never-entered folder")
        << QStringList{u"$RECYCLE.BIN/x.img"_s} << u"$RECYCLE.BIN"_s
        << QStringList{u"$RECYCLE.BIN/x.img"_s};
}

void TestPathDiscovery::named_directly() {
    QFETCH(QStringList, tree);
    QFETCH(QString, given);
    QFETCH(QStringList, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), tree));
    QCOMPARE(walk_floppy_images(root.path() + u'/' + given), under(root.path(), found));
}

void TestPathDiscovery::empty_text_walks_current_directory() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), {u"A.img"_s, u"b/c.img"_s, u"d.txt"_s}));
    const test::WorkingDirGuard inside(root.path());
    QVERIFY(inside.entered());
    const QStringList expected{u"./A.img"_s, u"./b/c.img"_s};
    QCOMPARE(walk_floppy_images(QString()), expected);
    QCOMPARE(walk_floppy_images(QStringLiteral(".")), expected);
    QCOMPARE(walk_floppy_images(QStringLiteral("b")), QStringList{u"b/c.img"_s});
}

void TestPathDiscovery::result_limit_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("found");

    // Upper- and lower-case names alternate, so code-point order differs from
    // both creation order and numeric order.
    QStringList images;
    for (int i = 0; i < 2000; ++i)
        images << (i % 2 ? u"d"_s : u"D"_s) + QString::number(i).rightJustified(4, u'0') +
                      u".img"_s;
    QStringList sorted = images;
    std::sort(sorted.begin(), sorted.end());
    QTest::newRow("2000 images in one folder") << images << sorted.first(detail::DROP_FILE_LIMIT);

    // The limit is reached inside "a": the walk ends there, before "b.img".
    const QStringList nested = numbered(u"a/"_s, 1100, u".img"_s);
    QTest::newRow("limit reached in a subfolder")
        << nested + QStringList{u"b.img"_s, u"0.img"_s}
        << QStringList{u"0.img"_s} + nested.first(detail::DROP_FILE_LIMIT - 1);
}

void TestPathDiscovery::result_limit() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), tree));
    QCOMPARE(walk_floppy_images(root.path()), under(root.path(), found));
}

void TestPathDiscovery::scan_cap_data() {
    // Every row holds "0.img" and "m.img"; `before` entries sort between them
    // (or, hidden, before both) and `after` entries after "m.img".
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("m_found");
    const int cap = int(detail::DROP_DIR_SCAN_CAP);
    QTest::newRow("10000 entries, image sorts last") << numbered(u"a"_s, 9998) << 0 << false;
    QTest::newRow("image is the last retained") << numbered(u"a"_s, cap - 2) << 1000 << true;
    QTest::newRow("image is the first dropped") << numbered(u"a"_s, cap - 1) << 1000 << false;
    QTest::newRow("hidden names take places") << numbered(u".a"_s, cap - 1) << 1000 << false;
    QTest::newRow("hidden names one short") << numbered(u".a"_s, cap - 2) << 1000 << true;
}

void TestPathDiscovery::scan_cap() {
    QFETCH(QStringList, before);
    QFETCH(int, after);
    QFETCH(bool, m_found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(),
                      before + numbered(u"z"_s, after) + QStringList{u"0.img"_s, u"m.img"_s}));
    const QStringList found =
        m_found ? QStringList{u"0.img"_s, u"m.img"_s} : QStringList{u"0.img"_s};
    QCOMPARE(walk_floppy_images(root.path()), under(root.path(), found));
}

void TestPathDiscovery::links_inside_walk_not_followed() {
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links and named pipes");
#else
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(
        make_tree(root.path(), {u"walked/real.img"_s, u"outside/inner.img"_s, u"outside.img"_s}));
    const QString walked = root.filePath(u"walked"_s);
    QVERIFY(QFile::link(root.filePath(u"walked/real.img"_s), walked + u"/link.img"_s));
    QVERIFY(QFile::link(root.filePath(u"outside.img"_s), walked + u"/link2.img"_s));
    QVERIFY(QFile::link(root.filePath(u"outside"_s), walked + u"/linkdir"_s));
    QCOMPARE(::mkfifo(QFile::encodeName(walked + u"/pipe.img"_s).constData(), 0600), 0);
    QCOMPARE(walk_floppy_images(walked), QStringList{walked + u"/real.img"_s});
    // Named directly, a pipe is no regular file either.
    QCOMPARE(walk_floppy_images(walked + u"/pipe.img"_s), QStringList{});
#endif
}

void TestPathDiscovery::named_directly_follows_links_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("link to image") << "real.img"
                                   << "link.img" << QStringList{u"link.img"_s};
    QTest::newRow("link to image, named without extension") << "real.img"
                                                            << "link" << QStringList{};
    QTest::newRow("link to folder") << "dir"
                                    << "linkdir" << QStringList{u"linkdir/inner.img"_s};
    QTest::newRow("dangling link") << "gone.img"
                                   << "dangling.img" << QStringList{};
}

void TestPathDiscovery::named_directly_follows_links() {
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links");
#else
    QFETCH(QString, target);
    QFETCH(QString, link);
    QFETCH(QStringList, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), {u"real.img"_s, u"dir/inner.img"_s}));
    QVERIFY(QFile::link(root.filePath(target), root.filePath(link)));
    QCOMPARE(walk_floppy_images(root.filePath(link)), under(root.path(), found));
#endif
}

void TestPathDiscovery::unreadable_subdirectory_passed_over() {
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX directory modes");
#else
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), {u"a.img"_s, u"locked/x.img"_s, u"m/y.img"_s, u"z.img"_s}));
    const QString locked = root.filePath(u"locked"_s);
    QVERIFY(QFile::setPermissions(locked, {}));
    QStringList found;
    QStringList found_locked;
    {
        const DirectoryModesEnforced enforced;
        const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
        const bool unreadable = QDir(locked).entryList(all).isEmpty();
        found = walk_floppy_images(root.path());
        found_locked = walk_floppy_images(locked);
        QVERIFY(
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY2(unreadable, "the locked directory could still be listed");
    }
    QCOMPARE(found, under(root.path(), {u"a.img"_s, u"m/y.img"_s, u"z.img"_s}));
    QCOMPARE(found_locked, QStringList{});
#endif
}

QTEST_GUILESS_MAIN(TestPathDiscovery)
#include "test_path_discovery.moc"
