/*
 * Qt Test cases for the filesystem helpers: home expansion, resolving a path's folder through
 * links, stat with an error reason, FileReader, copying that refuses links, ReplacingFile, and
 * (off Windows) the private temporary folder. Each slot ending in _data fills rows of named
 * columns, and QTest runs the slot of the same name once per row, fetching that row's values.
 * Several tests build the same set of entries with make_entries in a fresh QTemporaryDir and
 * return early if that setup failed. HOME and TMPDIR are set through test::EnvGuard, and the umask
 * is put back by a scope guard.
 */
#include "core/fs_util.h"
#include "support/errors.h"
#include "support/guards.h"
#include "support/zip_fixture.h"

#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace spindra;
using namespace Qt::StringLiterals;

// QTest runs every private slot as a test, and a slot named X_data supplies the rows for slot X.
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
    void regular_file_itself_data();
    void regular_file_itself();
    void copy_refusing_links_data();
    void copy_refusing_links();
    void replacing_file_replaces_a_link();
    void replacing_file_without_commit_leaves_nothing();
#ifndef Q_OS_WIN
    void private_temp_dir_data();
    void private_temp_dir();
#endif
};

namespace {

// In `dir`: "file" (a regular file), "dir", "fifo", "link" (to "file"),
// "dangling" (a link to nothing).
void make_entries(const QDir& dir) {
    // QVERIFY and QCOMPARE here return only from this helper, so each caller checks
    // QTest::currentTestFailed() afterwards.
    test::write_file(dir.filePath(QStringLiteral("file")), "content");
    QVERIFY(dir.mkdir(QStringLiteral("dir")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600),
             0);
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("file")), dir.filePath(QStringLiteral("link"))));
    // "none" is never created, so "dangling" points at nothing and "none" also serves as a missing
    // entry in the regular-file rows.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("none")),
                        dir.filePath(QStringLiteral("dangling"))));
}

} // namespace

void TestFsUtil::expand_home_data() {
    QTest::addColumn<QString>("home"); // the HOME variable while expanding
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expanded");

    // The HOME value for most rows, chosen to differ from the user database's home so the two
    // sources can be told apart.
    const QString home = QStringLiteral("/home/tester");
    QTest::newRow("tilde alone") << home << QStringLiteral("~") << home;
    QTest::newRow("tilde slash") << home << QStringLiteral("~/") << QStringLiteral("/home/tester/");
    QTest::newRow("file in home") << home << QStringLiteral("~/p.spnd")
                                  << QStringLiteral("/home/tester/p.spnd");
    // Expected "/p.spnd", not "//p.spnd": a HOME of "/" must not produce a doubled separator.
    QTest::newRow("home is the root")
        << QStringLiteral("/") << QStringLiteral("~/p.spnd") << QStringLiteral("/p.spnd");
    // A tilde counts only as the first character; these three rows expect it to pass through
    // unchanged anywhere else.
    QTest::newRow("tilde mid-path") << home << QStringLiteral("a/~x/b") << QStringLiteral("a/~x/b");
    QTest::newRow("tilde after root") << home << QStringLiteral("/~") << QStringLiteral("/~");
    QTest::newRow("tilde last") << home << QStringLiteral("p~") << QStringLiteral("p~");
    QTest::newRow("empty") << home << QString() << QString();
    // A user the database does not know leaves the path exactly as given, with or without a rest
    // after the name.
    QTest::newRow("unknown user") << home << QStringLiteral("~no-such-user-spindra/p.spnd")
                                  << QStringLiteral("~no-such-user-spindra/p.spnd");
    QTest::newRow("unknown user alone") << home << QStringLiteral("~no-such-user-spindra")
                                        << QStringLiteral("~no-such-user-spindra");

#ifndef Q_OS_WIN
    // The current user as the user database knows them, independent of HOME.
    const struct passwd* me = ::getpwuid(::getuid());
    // Checked before use, since pw_name and pw_dir are decoded just below.
    QVERIFY(me && me->pw_name && me->pw_dir);
    const QString name = QFile::decodeName(me->pw_name);
    const QString user_home = QFile::decodeName(me->pw_dir);
    // If the database home equaled the HOME value, a passing row could not show which source the
    // expansion used.
    QVERIFY(user_home != home);
    QTest::newRow("current user by name") << home << u'~' + name << user_home;
    QTest::newRow("file of the current user")
        << home << QString(u'~' + name + QStringLiteral("/p.spnd"))
        << QString(user_home + QStringLiteral("/p.spnd"));
    // "~<name>x" names a different, unknown user, so a mere prefix match on the current name must
    // not expand it.
    QTest::newRow("user name followed by more")
        << home << QString(u'~' + name + QStringLiteral("x/p"))
        << QString(u'~' + name + QStringLiteral("x/p"));
    // Off Windows the backslash is part of the user name "\p.spnd", which is unknown, so nothing
    // changes.
    QTest::newRow("backslash is no separator")
        << home << QStringLiteral("~\\p.spnd") << QStringLiteral("~\\p.spnd");
#else
    // On Windows the backslash ends the tilde part, so HOME is put in front and the rest is kept
    // as written.
    QTest::newRow("backslash separator")
        << home << QStringLiteral("~\\p.spnd") << QStringLiteral("/home/tester\\p.spnd");
    // On Windows "~name" forms are not looked up and stay unchanged.
    QTest::newRow("no other users")
        << home << QStringLiteral("~Administrator\\p") << QStringLiteral("~Administrator\\p");
#endif
}

void TestFsUtil::expand_home() {
    QFETCH(QString, home);
    QFETCH(QString, path);
    const test::EnvGuard guard("HOME", home.toUtf8());
    // QTEST compares the result with the current row's "expanded" column.
    QTEST(spindra::expand_home(path), "expanded");
}

// "%D" is a folder holding "real/" and "alias", a link to "real".
void TestFsUtil::resolve_folder_of_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolved");
    // Only the folder part is resolved; a link as the last component keeps its own name.
    QTest::newRow("link at the end named, not followed") << u"%D/alias"_s << u"%D/alias"_s;
    QTest::newRow("linked folder resolved") << u"%D/alias/x.iso"_s << u"%D/real/x.iso"_s;
    // Folders that do not exist yet are appended unchanged after the resolved existing part.
    QTest::newRow("missing folders kept")
        << u"%D/alias/new/deeper/x.iso"_s << u"%D/real/new/deeper/x.iso"_s;
    QTest::newRow("dot-dot in the folder") << u"%D/alias/../x.iso"_s << u"%D/x.iso"_s;
    QTest::newRow("ends in dot") << u"%D/alias/."_s << u"%D/real"_s;
    QTest::newRow("ends in dot-dot") << u"%D/real/.."_s << u"%D"_s;
    // A trailing separator makes the whole path the folder, and the result comes back without the
    // separator.
    QTest::newRow("ends in a separator") << u"%D/alias/"_s << u"%D/real"_s;
}

void TestFsUtil::resolve_folder_of() {
    QFETCH(QString, path);
    QFETCH(QString, resolved);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"real"_s));
    QVERIFY(QFile::link(dir.filePath(u"real"_s), dir.filePath(u"alias"_s)));
    // The temporary folder's own path may pass through links that resolve_folder_of also resolves,
    // so expectations use the canonical form while the input uses dir.path().
    const QString canonical = QDir(dir.path()).canonicalPath();
    QCOMPARE(spindra::resolve_folder_of(path.replace(u"%D"_s, dir.path())),
             resolved.replace(u"%D"_s, canonical));
}

void TestFsUtil::status_gives_its_reason() {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"a.img"_s);
    // A known nonzero size, so the size field is checked against real content.
    test::write_file(file, QByteArray(1474, 'x'));
    std::error_code reason = std::make_error_code(std::errc::io_error);
    const std::optional<FileStatus> status = stat_follow(file, reason);
    QVERIFY(status && status->regular && !status->directory);
    QCOMPARE(status->size, 1474);
    QVERIFY(!reason);

    const QString missing = dir.filePath(u"gone/a.img"_s);
    // The parent "gone" does not exist, giving ENOENT for the whole path.
    QVERIFY(!stat_follow(missing, reason));
    QVERIFY(reason == std::errc::no_such_file_or_directory);
    // Messages take the form "<verb> '<path>': <system text>".
    QCOMPARE(file_error(u"Cannot read"_s, missing, reason).message(),
             u"Cannot read '"_s + missing + u"': No such file or directory"_s);
    // An empty path reports the same ENOENT, not some other failure.
    QVERIFY(!stat_follow(QString(), reason));
    QVERIFY(reason == std::errc::no_such_file_or_directory);
    // Below a file there is nothing: the system says so in its own words.
    QVERIFY(!stat_follow(file + u"/inside"_s, reason));
    QVERIFY(reason == std::errc::not_a_directory);
}

void TestFsUtil::reader_reads_from_the_start() {
    QTemporaryDir dir;
    QByteArray data(10000, '\0');
    // Values cycle every 251 bytes, which does not divide the 4096-byte buffer, so a chunk
    // delivered at the wrong offset would not match; e.g. i = 36 gives 252 % 251 = 1.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    const QString path = dir.filePath(u"data.bin"_s);
    test::write_file(path, data);
    FileReader reader(path);
    QCOMPARE(reader.path(), path);
    QByteArray got;
    char buffer[4096];
    // Reads until read returns 0 or less; 10000 bytes need at least three reads of up to 4096.
    for (qint64 n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        got.append(buffer, n);
    QCOMPARE(got, data);
    // Once at the end, further reads keep returning 0.
    QCOMPARE(reader.read(buffer, sizeof buffer), 0);
}

void TestFsUtil::reader_failures_name_path_and_reason() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.iso"_s);
    // The constructor throws FileError for a missing file; QFAIL is reached only if it does not.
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
    // The destination is spelled "./a.img" yet names the source file, and it is still refused.
    QCOMPARE(test::error_of(
                 [&] { copy_file_preserving(file, QDir(dir.path()).filePath(u"./a.img"_s)); }),
             u"Cannot copy '"_s + file + u"' onto itself"_s);
    // The refused copy left the source content intact.
    QCOMPARE(test::read_file(file), QByteArray("floppy"));
}

void TestFsUtil::regular_file_itself_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("regular");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("link to a regular file") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("folder") << "dir" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("missing") << "none" << false;
    // An empty name is passed as an empty path, since dir.filePath("") would name the folder
    // itself.
    QTest::newRow("empty path") << "" << false;
}

void TestFsUtil::regular_file_itself() {
    QFETCH(QString, name);
    QFETCH(bool, regular);
    QTemporaryDir work;
    const QDir dir(work.path());
    make_entries(dir);
    // Setup already failed inside make_entries; continuing would test against missing entries.
    if (QTest::currentTestFailed())
        return;
    // The check does not follow links, so even a link to a regular file yields false.
    QCOMPARE(is_regular_file_nofollow(name.isEmpty() ? name : dir.filePath(name)), regular);
}

void TestFsUtil::copy_refusing_links_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // "@" for the source path; empty: copied
    QTest::newRow("regular file") << "file"
                                  << "";
    // Opening the link without following it fails with the system's ELOOP text, for live and
    // dangling links alike.
    QTest::newRow("link to a regular file") << "link"
                                            << "Cannot read '@': Too many levels of symbolic links";
    QTest::newRow("dangling link") << "dangling"
                                   << "Cannot read '@': Too many levels of symbolic links";
    // Refused at once, without waiting for a writer.
    QTest::newRow("FIFO") << "fifo"
                          << "Cannot read '@': not a regular file";
}

void TestFsUtil::copy_refusing_links() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    QTemporaryDir work;
    const QDir dir(work.path());
    make_entries(dir);
    if (QTest::currentTestFailed())
        return;
    const QString src = dir.filePath(name);
    const QString dest = dir.filePath(QStringLiteral("copy"));

    // error_of yields an empty string when the copy throws nothing, matching the empty "error" of
    // the copied row.
    QCOMPARE(test::error_of([&] { copy_file_preserving(src, dest, SourceLinks::Refuse); }),
             error.replace(u'@', src));
    // On success the copy holds the file's content; on refusal no destination is left behind.
    if (error.isEmpty())
        QCOMPARE(test::read_file(dest), QByteArray("content"));
    else
        QVERIFY(!QFileInfo::exists(dest));
}

void TestFsUtil::replacing_file_replaces_a_link() {
    QTemporaryDir work;
    const QDir dir(work.path());
    make_entries(dir);
    if (QTest::currentTestFailed())
        return;
    const QString path = dir.filePath(QStringLiteral("link"));

    // Writes go to a temporary file beside the target, named with the ".part-" suffix seen below,
    // until commit.
    ReplacingFile out(path);
    QCOMPARE(out.open(), std::nullopt);
    QVERIFY(out.temp_path().startsWith(path + QStringLiteral(".part-")));
    QCOMPARE(out.write("new", 3), std::nullopt);
    // Nothing shows under the final name until the commit.
    QCOMPARE(test::read_file(path), QByteArray("content"));
    out.commit();

    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(test::read_file(path), QByteArray("new"));
    QCOMPARE(test::read_file(dir.filePath(QStringLiteral("file"))), QByteArray("content"));
    QVERIFY(!QFileInfo::exists(out.temp_path()));
    // The mode of any new file, as QFile gives one.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    test::write_file(plain, "x");
    // The replacement gets the mode a newly created file gets here, not the mode of the old link's
    // target.
    QCOMPARE(QFileInfo(path).permissions(), QFileInfo(plain).permissions());
}

void TestFsUtil::replacing_file_without_commit_leaves_nothing() {
    QTemporaryDir work;
    const QDir dir(work.path());
    const QString path = dir.filePath(QStringLiteral("archive"));
    QString temp;
    {
        ReplacingFile out(path);
        QCOMPARE(out.open(), std::nullopt);
        QCOMPARE(out.write("partial", 7), std::nullopt);
        temp = out.temp_path();
        QVERIFY(QFileInfo::exists(temp));
    }
    QVERIFY(!QFileInfo::exists(temp));
    // The folder is empty, hidden entries included: no final file and no leftover temporary file.
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

#ifndef Q_OS_WIN

// What stands at the private folder's place before it is asked for.
void TestFsUtil::private_temp_dir_data() {
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("refusal"); // empty: the folder is used
    const QString again = QStringLiteral(" Remove it and try again.");
    // Shared by the link, dangling link and file rows, which all put a non-folder at the folder's
    // place.
    const QString not_a_folder =
        QStringLiteral("it is not a real folder (a link or a file stands there).") + again;
    QTest::newRow("nothing") << QString() << QString();
    // With umask 777 a plain mkdir would create mode 000, yet the row expects a usable 0700
    // folder.
    QTest::newRow("nothing, strict umask") << QStringLiteral("umask 777") << QString();
    QTest::newRow("own private folder") << QStringLiteral("mode 700") << QString();
    QTest::newRow("link to a folder") << QStringLiteral("link") << not_a_folder;
    QTest::newRow("dangling link") << QStringLiteral("dangling link") << not_a_folder;
    QTest::newRow("file") << QStringLiteral("file") << not_a_folder;
    // Any group or other bit is refused: 0740 for group read, and 1777 for a sticky folder open to
    // all.
    QTest::newRow("readable by the group")
        << QStringLiteral("mode 740")
        << QStringLiteral("other users can access it. Remove it, or make it private with "
                          "'chmod 700', and try again.");
    QTest::newRow("open to all")
        << QStringLiteral("mode 1777")
        << QStringLiteral("other users can access it. Remove it, or make it private with "
                          "'chmod 700', and try again.");
    // Only root can give a folder to another user; other runs skip this row.
    QTest::newRow("another user's")
        << QStringLiteral("owner nobody") << QStringLiteral("it belongs to another user.") + again;
}

void TestFsUtil::private_temp_dir() {
    QFETCH(QString, planted);
    QFETCH(QString, refusal);
    QTemporaryDir temp, elsewhere;
    QVERIFY(temp.isValid() && elsewhere.isValid());
    // private_temp_dir is expected to create "spindra-<uid>" inside TMPDIR, here a fresh folder.
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(temp.path()));
    const QString folder = temp.filePath(QStringLiteral("spindra-%1").arg(::getuid()));
    const QByteArray name = QFile::encodeName(folder);
    // A known baseline umask of 022, restored by the guard on any return, including QVERIFY and
    // QSKIP.
    mode_t umask_before = ::umask(022);
    const auto restore_umask = qScopeGuard([&] { ::umask(umask_before); });
    if (planted == u"umask 777") {
        ::umask(0777);
    } else if (planted == u"link") {
        QVERIFY(QFile::link(elsewhere.path(), folder));
    } else if (planted == u"dangling link") {
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("gone")), folder));
    } else if (planted == u"file") {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (planted.startsWith(u"mode ") || planted == u"owner nobody") {
        QVERIFY(QDir().mkdir(folder));
        // The mode is read in base 8 from the row, so "mode 740" gives 0740; the "owner nobody"
        // row gets 0700 so that only the owner differs.
        const mode_t mode =
            planted == u"owner nobody" ? 0700 : mode_t(planted.mid(5).toUInt(nullptr, 8));
        QCOMPARE(::chmod(name.constData(), mode), 0);
        if (planted == u"owner nobody") {
            if (::getuid() != 0)
                QSKIP("only root can give a folder to another user");
            const struct passwd* nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    }

    QString path;
    // path is set only when no error is thrown, in which case error_of returns an empty string.
    const QString refused = test::error_of([&] { path = spindra::private_temp_dir(); });
    if (!refusal.isEmpty()) {
        QCOMPARE(
            refused,
            QStringLiteral("Refusing to use '%1' for temporary files: %2").arg(folder, refusal));
        return;
    }
    QCOMPARE(refused, QString());
    QCOMPARE(path, folder);
    // lstat, not stat, so a link standing at that place would show as a link rather than as its
    // target folder.
    struct stat sb {};
    QCOMPARE(::lstat(name.constData(), &sb), 0);
    QVERIFY(S_ISDIR(sb.st_mode));
    // The mask keeps setuid, setgid and sticky bits, so only exactly 0700 passes.
    QCOMPARE(sb.st_mode & 07777, mode_t(0700));
    QCOMPARE(sb.st_uid, ::getuid());
    // Asked again, the same folder serves.
    QCOMPARE(spindra::private_temp_dir(), folder);
}

#endif

// Provides main with a QCoreApplication only, since no test needs a GUI.
QTEST_GUILESS_MAIN(TestFsUtil)
#include "test_fs_util.moc"
