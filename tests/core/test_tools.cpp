/*
 * Tests how xorriso is located, the exact install hint, which folders are searched for a shipped
 * xorriso, and general program lookup on the search path. The lookup tests write small scripts
 * into a temporary folder, put that folder in place of "%D" in each row, and set PATH through an
 * EnvGuard before calling the lookups. Expected paths are compared exactly, and an empty QString
 * means nothing was found.
 */
#include "core/tools.h"
#include "support/guards.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace spindra;
using namespace Qt::StringLiterals;

class TestTools : public QObject {
    Q_OBJECT
private slots:
    void xorriso_lookup_order_data();
    void xorriso_lookup_order();
    void install_hint_text();
    void shipped_xorriso_places_data();
    void shipped_xorriso_places();
    void program_lookup_data();
    void program_lookup();
};

void TestTools::xorriso_lookup_order_data() {
    // "%D" is a folder holding "tools/xorriso", "tools/xorrisofs" and
    // "only-fs/xorrisofs", all executable; "/usr/bin/xorriso" is Debian's.
    QTest::addColumn<QString>("override_path");
    QTest::addColumn<QString>("search_path");
    QTest::addColumn<QString>("found");
    // An override naming a file wins, even though an "xorriso" lies on the search path.
    QTest::newRow("override that is a file") << "%D/tools/xorrisofs"
                                             << "%D/tools"
                                             << "%D/tools/xorrisofs";
    // An override that names nothing is ignored, and the search path is used instead.
    QTest::newRow("override naming nothing") << "%D/none"
                                             << "%D/tools"
                                             << "%D/tools/xorriso";
    // A folder is not accepted as the program, so the lookup falls back to the search path.
    QTest::newRow("override naming a folder") << "%D/tools"
                                              << "%D/tools"
                                              << "%D/tools/xorriso";
    // Name outranks path order: "only-fs" comes first but holds only "xorrisofs", so "xorriso"
    // from the later folder wins.
    QTest::newRow("xorriso before xorrisofs") << ""
                                              << "%D/only-fs:%D/tools"
                                              << "%D/tools/xorriso";
    QTest::newRow("xorrisofs when no xorriso") << ""
                                               << "%D/only-fs"
                                               << "%D/only-fs/xorrisofs";
    // This row passes only on a host that has "/usr/bin/xorriso" installed.
    QTest::newRow("fixed places after the search path") << ""
                                                        << "%D/empty"
                                                        << "/usr/bin/xorriso";
}

void TestTools::xorriso_lookup_order() {
    QFETCH(QString, override_path);
    QFETCH(QString, search_path);
    QFETCH(QString, found);
    QTemporaryDir dir;
    for (const char* tool : {"tools/xorriso", "tools/xorrisofs", "only-fs/xorrisofs"}) {
        const QString path = dir.filePath(QLatin1String(tool));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        test::write_file(path, "#!/bin/sh\n");
        // Owner read and execute bits are what make these scripts count as executable for the
        // lookup.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    QVERIFY(QDir().mkpath(dir.filePath(u"empty"_s)));
    // The argument is taken by value, so replace edits a copy; "%D/only-fs:%D/tools" becomes two
    // absolute folders joined by ':'.
    const auto fill = [&](QString text) { return text.replace(u"%D"_s, dir.path()); };
    const test::EnvGuard path("PATH", fill(search_path).toUtf8());
    // Comparing against an engaged optional means every row expects a hit.
    QCOMPARE(find_xorriso(fill(override_path)), std::optional<QString>(fill(found)));
}

void TestTools::install_hint_text() {
    // The comparison is exact, including the U+2022 bullets and the column spacing.
    QCOMPARE(install_hint(),
             QStringLiteral(
                 "xorriso is required to build ISOs. Install it:\n"
                 "  \u2022 macOS:    brew install xorriso\n"
                 "  \u2022 Linux:    sudo apt install xorriso   (or your distro's equivalent)\n"
                 "  \u2022 Windows:  https://www.gnu.org/software/xorriso/  (or scoop install "
                 "xorriso)"));
}

void TestTools::shipped_xorriso_places_data() {
    QTest::addColumn<QString>("data_dir");
    QTest::addColumn<QString>("exe_dir");
    QTest::addColumn<QStringList>("roots");
    // Without a data folder, the roots are the executable's folder followed by its "_internal"
    // subfolder.
    QTest::newRow("plain folder") << ""
                                  << "/opt/spindra"
                                  << QStringList{u"/opt/spindra"_s, u"/opt/spindra/_internal"_s};
    // A non-empty data folder is placed ahead of the executable's folders.
    QTest::newRow("unpacked package")
        << "/tmp/_unpacked"
        << "/opt/spindra"
        << QStringList{u"/tmp/_unpacked"_s, u"/opt/spindra"_s, u"/opt/spindra/_internal"_s};
    // An executable in a bundle's Contents/MacOS also adds the sibling Resources and Frameworks
    // folders, after "_internal".
    QTest::newRow("macOS bundle") << ""
                                  << "/Applications/Spindra.app/Contents/MacOS"
                                  << QStringList{
                                         u"/Applications/Spindra.app/Contents/MacOS"_s,
                                         u"/Applications/Spindra.app/Contents/MacOS/_internal"_s,
                                         u"/Applications/Spindra.app/Contents/Resources"_s,
                                         u"/Applications/Spindra.app/Contents/Frameworks"_s};
    // A MacOS folder not inside a bundle's Contents gets no extra folders.
    QTest::newRow("MacOS folder outside a bundle")
        << ""
        << "/x/MacOS" << QStringList{u"/x/MacOS"_s, u"/x/MacOS/_internal"_s};
}

void TestTools::shipped_xorriso_places() {
    QFETCH(QString, data_dir);
    QFETCH(QString, exe_dir);
    QFETCH(QStringList, roots);
    QCOMPARE(detail::shipped_xorriso_roots(data_dir, exe_dir), roots);
}

// A folder on the search path holding "tool" (executable) and "data" (not
// executable); "%D" stands for it.
void TestTools::program_lookup_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("search_path");
    QTest::addColumn<bool>("exists");   // program_exists
    QTest::addColumn<QString>("found"); // find_executable_in with that PATH
    QTest::newRow("executable on the path") << u"tool"_s << u"%D"_s << true << u"%D/tool"_s;
    // program_exists only needs the file to exist, while both executable lookups also need the
    // execute bit.
    QTest::newRow("on the path but not executable") << u"data"_s << u"%D"_s << true << QString();
    QTest::newRow("not on the path") << u"tool"_s << u"%D/empty"_s << false << QString();
    // An empty PATH gives the lookup no folders, so even the executable "tool" is not found.
    QTest::newRow("empty path searches nothing") << u"tool"_s << QString() << false << QString();
    // A program given as a path is checked where it is and not searched for; "data" exists but is
    // not executable.
    QTest::newRow("a path names itself") << u"%D/data"_s << u"%D/empty"_s << true << QString();
    QTest::newRow("a path to nothing") << u"%D/none"_s << u"%D"_s << false << QString();
}

void TestTools::program_lookup() {
    QFETCH(QString, program);
    QFETCH(QString, search_path);
    QFETCH(bool, exists);
    QFETCH(QString, found);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(u"empty"_s)));
    test::write_file(dir.filePath(u"tool"_s), "#!/bin/sh\n");
    QVERIFY(QFile::setPermissions(dir.filePath(u"tool"_s), QFile::ReadOwner | QFile::ExeOwner));
    test::write_file(dir.filePath(u"data"_s), "data\n");
    const auto fill = [&](QString text) { return text.replace(u"%D"_s, dir.path()); };

    const test::EnvGuard path("PATH", fill(search_path).toUtf8());
    QCOMPARE(program_exists(fill(program)), exists);
    QProcessEnvironment env;
    env.insert(u"PATH"_s, fill(search_path));
    QCOMPARE(find_executable_in(fill(program), env), fill(found));
    QCOMPARE(find_executable(fill(program)), fill(found));
}

QTEST_GUILESS_MAIN(TestTools)
#include "test_tools.moc"
