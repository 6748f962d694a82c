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
    row("posix: empty", false, "", ".", ".");
    row("posix: root", false, "/", "/", "/");
    row("posix: dot with separator", false, "./", ".", ".");
    row("posix: dots, repeats, parent", false, "/home/u/./floppies//dos/../boot.img",
        "/home/u/floppies/dos/../boot.img", "/home/u/floppies/boot.img");
    row("posix: up to the root", false, "/a/b/../..", "/a/b/../..", "/");
    row("posix: relative climbs out", false, "a/../../b", "a/../../b", "../b");
    row("posix: two leading slashes stay", false, "//srv//x/", "//srv/x", "//srv/x");
    row("posix: three leading slashes collapse", false, "///srv/x/", "/srv/x", "/srv/x");
    row("posix: case kept", false, "/Floppies/DOS.IMG", "/Floppies/DOS.IMG", "/Floppies/DOS.IMG");
    row("posix: backslash is a character", false, "./C:\\a\\..", "C:\\a\\..", "C:\\a\\..");
    row("posix: relative vanishes", false, "a/..", "a/..", ".");
    row("posix: parent of root", false, "/../a", "/../a", "/a");
    row("posix: parents pile up", false, "../../a/../..", "../../a/../..", "../../..");

    row("windows: empty", true, "", ".", ".");
    row("windows: slashes and case", true, "C:/DOS//Boot.IMG", "C:\\DOS\\Boot.IMG",
        "c:\\dos\\boot.img");
    row("windows: parent", true, "C:\\dos\\..\\x.img", "C:\\dos\\..\\x.img", "c:\\x.img");
    row("windows: UNC share", true, "\\\\Server\\Share\\dir\\..\\a.img",
        "\\\\Server\\Share\\dir\\..\\a.img", "\\\\server\\share\\a.img");
    row("windows: trailing separator", true, "D:\\Floppies\\", "D:\\Floppies", "d:\\floppies");
    row("windows: drive root", true, "C:/", "C:\\", "c:\\");
    row("windows: bare drive", true, "C:", "C:", "c:");
    row("windows: drive-relative", true, "C:./x.img", "C:x.img", "c:x.img");
    row("windows: drive-relative keeps parent", true, "C:..\\x", "C:..\\x", "c:..\\x");
    row("windows: parent of drive root", true, "C:\\..\\x", "C:\\..\\x", "c:\\x");
    row("windows: share root", true, "//Srv/Share/", "\\\\Srv\\Share\\", "\\\\srv\\share\\");
    row("windows: parent of share root", true, "\\\\srv\\share\\..\\x", "\\\\srv\\share\\..\\x",
        "\\\\srv\\share\\x");
    row("windows: rooted without drive", true, "\\..\\A\\\\b\\.\\", "\\..\\A\\b", "\\a\\b");
    row("windows: relative climbs out", true, ".\\a\\..\\..\\B\\", "a\\..\\..\\B", "..\\b");
    row("windows: device path", true, "\\\\?\\C:\\X\\.\\..\\Y.IMG", "\\\\?\\C:\\X\\..\\Y.IMG",
        "\\\\?\\c:\\y.img");
    row("windows: non-ASCII", true, "C:\\ÄRGER.IMG", "C:\\ÄRGER.IMG", "c:\\ärger.img");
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
    QTest::newRow("mixed folder") << QStringList{".hidden.img", "A.img", "b/c.img", "d.ima"}
                                  << QStringList{"A.img", "b/c.img", "d.ima"};
    QTest::newRow("code point order, files and folders interleaved")
        << QStringList{"a.img", "b/x.img", "B.img", "C/y.img", "c.img"}
        << QStringList{"B.img", "C/y.img", "a.img", "b/x.img", "c.img"};
    // UTF-16 would put the surrogate pair (0xD83D...) before U+FFFD.
    QTest::newRow("beyond U+FFFF sorts after U+FFFD")
        << QStringList{QStringLiteral("x\U0001F4BE.img"), QStringLiteral("x\uFFFD.img")}
        << QStringList{QStringLiteral("x\uFFFD.img"), QStringLiteral("x\U0001F4BE.img")};
    QTest::newRow("five levels down found, six not")
        << QStringList{"1/2/3/4/5/five.img", "1/2/3/4/5/6/six.img", "top.img"}
        << QStringList{"1/2/3/4/5/five.img", "top.img"};
    QTest::newRow("accepted extensions")
        << QStringList{"DISK.IMG",  "x.IMZ", "a.flp", "b.vfd",    "c.ima", "dos.tar.imz",
                       "notes.txt", "disk.", "img",   "dir.img/", "empty/"}
        << QStringList{"DISK.IMG", "a.flp", "b.vfd", "c.ima", "dos.tar.imz", "x.IMZ"};
    QTest::newRow("hidden folder not entered")
        << QStringList{".cache/x.img", "y.img"} << QStringList{"y.img"};
    QTest::newRow("never-entered folders, case-sensitive")
        << QStringList{"$RECYCLE.BIN/a.img", "System Volume Information/b.img",
                       ".AppleDouble/c.img", "$recycle.bin/d.img",
                       "system volume information/e.img"}
        << QStringList{"$recycle.bin/d.img", "system volume information/e.img"};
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
    QTest::newRow("container") << QStringList{"DOS.IMZ"} << "DOS.IMZ" << QStringList{"DOS.IMZ"};
    QTest::newRow("not an image") << QStringList{"notes.txt"} << "notes.txt" << QStringList{};
    QTest::newRow("hidden file in hidden folder")
        << QStringList{".private/.boot.img"} << ".private/.boot.img"
        << QStringList{".private/.boot.img"};
    QTest::newRow("missing") << QStringList{} << "missing.img" << QStringList{};
    QTest::newRow("file in plain form")
        << QStringList{"a/b.img"} << "a//./b.img" << QStringList{"a/b.img"};
    QTest::newRow("folder in plain form")
        << QStringList{"a/b.img", "a/c/d.img"} << "a//./" << QStringList{"a/b.img", "a/c/d.img"};
    QTest::newRow("parent kept in results")
        << QStringList{"a/", "b/x.img"} << "a/../b" << QStringList{"a/../b/x.img"};
    QTest::newRow("hidden folder")
        << QStringList{".hidden/x.img"} << ".hidden" << QStringList{".hidden/x.img"};
    QTest::newRow("never-entered folder")
        << QStringList{"$RECYCLE.BIN/x.img"} << "$RECYCLE.BIN" << QStringList{"$RECYCLE.BIN/x.img"};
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
    QVERIFY(make_tree(root.path(), {"A.img", "b/c.img", "d.txt"}));
    const test::WorkingDirGuard inside(root.path());
    QVERIFY(inside.entered());
    const QStringList expected{"./A.img", "./b/c.img"};
    QCOMPARE(walk_floppy_images(QString()), expected);
    QCOMPARE(walk_floppy_images(QStringLiteral(".")), expected);
    QCOMPARE(walk_floppy_images(QStringLiteral("b")), QStringList{"b/c.img"});
}

void TestPathDiscovery::result_limit_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("found");

    // Upper- and lower-case names alternate, so code-point order differs from
    // both creation order and numeric order.
    QStringList images;
    for (int i = 0; i < 2000; ++i)
        images << (i % 2 ? "d" : "D") + QString::number(i).rightJustified(4, u'0') + ".img";
    QStringList sorted = images;
    std::sort(sorted.begin(), sorted.end());
    QTest::newRow("2000 images in one folder") << images << sorted.first(detail::DROP_FILE_LIMIT);

    // The limit is reached inside "a": the walk ends there, before "b.img".
    const QStringList nested = numbered("a/", 1100, ".img");
    QTest::newRow("limit reached in a subfolder")
        << nested + QStringList{"b.img", "0.img"}
        << QStringList{"0.img"} + nested.first(detail::DROP_FILE_LIMIT - 1);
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
    QTest::newRow("10000 entries, image sorts last") << numbered("a", 9998) << 0 << false;
    QTest::newRow("image is the last retained") << numbered("a", cap - 2) << 1000 << true;
    QTest::newRow("image is the first dropped") << numbered("a", cap - 1) << 1000 << false;
    QTest::newRow("hidden names take places") << numbered(".a", cap - 1) << 1000 << false;
    QTest::newRow("hidden names one short") << numbered(".a", cap - 2) << 1000 << true;
}

void TestPathDiscovery::scan_cap() {
    QFETCH(QStringList, before);
    QFETCH(int, after);
    QFETCH(bool, m_found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), before + numbered("z", after) + QStringList{"0.img", "m.img"}));
    const QStringList found = m_found ? QStringList{"0.img", "m.img"} : QStringList{"0.img"};
    QCOMPARE(walk_floppy_images(root.path()), under(root.path(), found));
}

void TestPathDiscovery::links_inside_walk_not_followed() {
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links and named pipes");
#else
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(make_tree(root.path(), {"walked/real.img", "outside/inner.img", "outside.img"}));
    const QString walked = root.filePath("walked");
    QVERIFY(QFile::link(root.filePath("walked/real.img"), walked + "/link.img"));
    QVERIFY(QFile::link(root.filePath("outside.img"), walked + "/link2.img"));
    QVERIFY(QFile::link(root.filePath("outside"), walked + "/linkdir"));
    QCOMPARE(::mkfifo(QFile::encodeName(walked + "/pipe.img").constData(), 0600), 0);
    QCOMPARE(walk_floppy_images(walked), QStringList{walked + "/real.img"});
    // Named directly, a pipe is no regular file either.
    QCOMPARE(walk_floppy_images(walked + "/pipe.img"), QStringList{});
#endif
}

void TestPathDiscovery::named_directly_follows_links_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("link to image") << "real.img"
                                   << "link.img" << QStringList{"link.img"};
    QTest::newRow("link to image, named without extension") << "real.img"
                                                            << "link" << QStringList{};
    QTest::newRow("link to folder") << "dir"
                                    << "linkdir" << QStringList{"linkdir/inner.img"};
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
    QVERIFY(make_tree(root.path(), {"real.img", "dir/inner.img"}));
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
    QVERIFY(make_tree(root.path(), {"a.img", "locked/x.img", "m/y.img", "z.img"}));
    const QString locked = root.filePath("locked");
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
    QCOMPARE(found, under(root.path(), {"a.img", "m/y.img", "z.img"}));
    QCOMPARE(found_locked, QStringList{});
#endif
}

QTEST_GUILESS_MAIN(TestPathDiscovery)
#include "test_path_discovery.moc"
