/*
 * Tests plug-in loading: which folders are searched, how plug-in metadata entries are listed
 * without loading, how loaded entries join the bootloader and burner registries, and how failing
 * or changeable libraries are reported and skipped. Fixture libraries sit one per folder under
 * SPINDRA_PLUGIN_FIXTURES, and tests often copy them into temporary folders. The sample plug-in
 * appends a line to the file named by SPINDRA_SAMPLE_PLUGIN_MARKER when its static initialisation
 * runs, so reading that file tells whether a library was actually loaded. Most tests turn every
 * unannounced warning into a failure, so each expected warning is registered with
 * QTest::ignoreMessage before the load. initTestCase must run first, since later loads need the
 * fixtures at mode 0755.
 */
#include "core/bootloader.h"
#include "core/burner.h"
#include "core/burner_linux.h"
#include "core/burner_macos.h"
#include "core/burner_windows.h"
#include "core/plugins.h"
#include "core/project.h"
#include "support/command.h"
#include "support/guards.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace spindra;

namespace {

// Group names as they appear in the first field of the lines that describe() builds from
// detail::plugin_entries.
const QString BOOTLOADERS = QStringLiteral("spindra.bootloaders");
const QString BURNERS = QStringLiteral("spindra.burners");
// The line the sample plug-in appends to the marker file each time its static initialisation runs;
// a count of these lines is a count of loads.
const QString LOADED_LINE = QStringLiteral("sample plug-in loaded");

// The macro is a string literal, so it joins "/" at compile time; each fixture name selects its
// own folder.
QString fixture_folder(const QString& name) {
    return QStringLiteral(SPINDRA_PLUGIN_FIXTURES "/") + name;
}

// The one library CMake built into the fixture's folder.
QString fixture_library(const QString& name) {
    const QDir folder(fixture_folder(name));
    const QStringList files = folder.entryList(QDir::Files);
    // Empty when the folder holds no file or several, which initTestCase rejects for every
    // fixture, so later callers can rely on a single path.
    return files.size() == 1 ? folder.filePath(files.front()) : QString();
}

// A copy is a new file to the dynamic loader, so it is mapped afresh, and its
// static initialisation runs again, even when the original is already loaded
// in this process.
QString copy_fixture(const QString& name, const QString& folder, QString file_name = {}) {
    const QString source = fixture_library(name);
    // Without a given name the copy keeps the fixture library's own file name.
    if (file_name.isEmpty())
        file_name = QFileInfo(source).fileName();
    const QString target = QDir(folder).filePath(file_name);
    // QFile::copy does not overwrite, so copying one fixture twice under the same name into one
    // folder throws here.
    if (!QFile::copy(source, target))
        throw std::runtime_error("cannot copy " + source.toStdString());
    return target;
}

// The exact warning expected when the broken fixture is loaded; both %1 markers take the same
// library path, so the path must match the file actually loaded, copy or original.
QString broken_warning(const QString& library) {
    return QStringLiteral("Failed to load plugin broken: Cannot load library %1: (%1: undefined "
                          "symbol: spindra_undefined_test_symbol)")
        .arg(library);
}

// Ids in registry order, so every comparison with this list also checks the order of the entries.
QStringList bootloader_ids(const BackendRegistry& registry) {
    QStringList ids;
    for (const BootloaderDescriptor& type : registry.entries())
        ids << type.id;
    return ids;
}

// A fresh registry with only the built-in ISOLINUX descriptor, so loads into it leave the global
// BUILTIN_BACKENDS untouched.
BackendRegistry builtin_bootloaders() {
    return BackendRegistry{{IsolinuxBackend::descriptor()}};
}

// Being a function-local static, the vector and the descriptor addresses are the same on every
// call, so comparing it with registry entries checks that the registry holds these very
// descriptors, in this order.
const std::vector<const BurnerDescriptor*>& builtin_burners() {
    static const std::vector<const BurnerDescriptor*> types{
        &MacOSBurner::descriptor(), &WindowsBurner::descriptor(), &LinuxBurner::descriptor()};
    return types;
}

// Any warning not announced with QTest::ignoreMessage fails the test.
void fail_on_any_warning() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// The lines the sample plug-in's static initialisation appended; none when
// the file does not exist.
QStringList marker_lines(const QString& path) {
    // SkipEmptyParts drops the empty piece after the final newline, so a file holding "x\n" gives
    // one line, not two.
    return QString::fromUtf8(test::read_file(path)).split(u'\n', Qt::SkipEmptyParts);
}

QStringList describe(const std::vector<detail::PluginEntry>& entries) {
    QStringList lines;
    for (const auto& e : entries)
        lines << QStringList{e.group, e.name, e.type, e.library}.join(u' ');
    return lines;
}

// The "plugins" folder beside this test program, there only while the
// guard lives.
class BesideProgramFolder {
public:
    // mkdir fails when the folder already exists, leaving created_ false; the destructor then
    // leaves that folder alone, so tests check created() before using it.
    BesideProgramFolder()
        : path_(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("plugins"))) {
        created_ = QDir().mkdir(path_);
    }
    BesideProgramFolder(const BesideProgramFolder&) = delete;
    BesideProgramFolder& operator=(const BesideProgramFolder&) = delete;
    // rmdir removes only an empty folder, so anything a test leaves inside keeps the folder in
    // place.
    ~BesideProgramFolder() {
        if (created_)
            QDir().rmdir(path_);
    }
    bool created() const { return created_; }
    const QString& path() const { return path_; }

private:
    QString path_;
    bool created_ = false;
};

// status -1 and empty text remain when the command did not finish, so a timed-out run fails any
// comparison with a real status.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// What the real program needs for a build without network: a filled Syslinux
// cache, a temporary folder and a project whose bootloader only the sample
// plug-in provides. Plug-ins are searched in the sample's and the broken
// plug-in's folders.
class ProgramSandbox {
public:
    ProgramSandbox() {
        test::fill_syslinux_cache(cache_.path(), QStringLiteral("6.03"));
        // The project's one image, a raw file of this byte size in the work folder.
        test::write_raw_file(path(u"a.img"_s), 1474560);
        Project project;
        project.title = QStringLiteral("Plugin Disc");
        project.bootloader = QStringLiteral("sample");
        project.images.emplace_back(path(u"a.img"_s));
        project.save(project_path());

        // Starts from the test's own environment; the child gets the filled cache, a private
        // temporary folder and no mirror setting from outside.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), cache_.path());
        env_.insert(QStringLiteral("TMPDIR"), temp_.path());
        env_.remove(QStringLiteral("SPINDRA_SYSLINUX_MIRROR"));
        env_.insert(QStringLiteral("SPINDRA_SAMPLE_PLUGIN_MARKER"), marker_path());
        // Sample first, then broken, joined with the platform's list separator; any plug-in load
        // therefore also prints the broken fixture's warning on stderr, which
        // build_uses_plugin_bootloader expects and commands_without_plugins must not see.
        env_.insert(QStringLiteral("SPINDRA_PLUGIN_PATH"),
                    fixture_folder(QStringLiteral("sample")) + QDir::listSeparator() +
                        fixture_folder(QStringLiteral("broken")));
    }
    QString path(const QString& name) const { return work_.filePath(name); }
    QString project_path() const { return path(QStringLiteral("disc.spnd")); }
    QString marker_path() const { return path(QStringLiteral("loaded.txt")); }
    // Later runs then find neither fixture folder.
    void remove_plugin_path() { env_.remove(QStringLiteral("SPINDRA_PLUGIN_PATH")); }

    // Runs the built program in the work folder with the sandbox environment, allowing up to
    // 300000 ms; an unfinished run returns Run's defaults.
    Run run(const QStringList& args) const {
        test::CommandOptions options;
        options.environment = env_;
        options.working_dir = work_.path();
        options.timeout_ms = 300000;
        const test::CommandRun done = test::run_command(QStringLiteral(SPINDRA_EXE), args, options);
        Run run;
        if (done.finished)
            run = {done.status, QString::fromUtf8(done.out), QString::fromUtf8(done.err)};
        return run;
    }

private:
    // Each temporary folder is removed with the sandbox, so every test row gets new ones.
    QTemporaryDir cache_, temp_, work_;
    QProcessEnvironment env_;
};

} // namespace

// QtTest runs these slots in declaration order; each slot ending in _data supplies the rows for
// the slot of the same name without it.
class TestPlugins : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void no_plugins_leave_registries_unchanged();
    void plugin_types_join_registries_data();
    void plugin_types_join_registries();
    void plugin_burner_when_no_builtin_is_available();
    void plugin_folders_data();
    void plugin_folders();
    void working_directory_is_never_searched();
    void enumeration_reads_metadata_without_loading();
    void failures_are_reported_and_skipped_data();
    void failures_are_reported_and_skipped();
    void plugins_others_can_change_are_skipped_data();
    void plugins_others_can_change_are_skipped();
    void build_uses_plugin_bootloader();
    void commands_without_plugins_data();
    void commands_without_plugins();
};

void TestPlugins::initTestCase() {
    for (const char* name :
         {"sample", "broken", "override", "odd", "impostor", "foreign", "outdated"}) {
        // A missing or ambiguous fixture stops the whole run here instead of failing every later
        // test with an empty path.
        QVERIFY2(!fixture_library(QLatin1String(name)).isEmpty(), name);
        // Under a umask of 002 the build leaves them writable by the group,
        // and plug-ins that others can change are never loaded.
        for (const QString& path :
             {fixture_folder(QLatin1String(name)), fixture_library(QLatin1String(name))})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
}

void TestPlugins::no_plugins_leave_registries_unchanged() {
    // Unsets SPINDRA_PLUGIN_PATH for this test; the guard restores it afterwards.
    test::EnvGuard listed("SPINDRA_PLUGIN_PATH", std::nullopt);
    fail_on_any_warning();
    QCOMPARE(detail::plugin_folders(), QStringList());

    // Loads into the global registries; with no folder searched they must keep exactly their
    // built-in contents.
    load_plugins();

    QCOMPARE(bootloader_ids(BUILTIN_BACKENDS), QStringList{u"isolinux"_s});
    // The built-in label proves the override plug-in's isolinux entry did not reach the global
    // registry.
    QCOMPARE(BUILTIN_BACKENDS.entries().front().label, QStringLiteral("ISOLINUX (BIOS)"));
    QCOMPARE(ALL_BURNERS.entries(), builtin_burners());
}

// Three bootloader entries, one of them broken; the order of the folders
// does not move the built-in id from its first place.
void TestPlugins::plugin_types_join_registries_data() {
    QTest::addColumn<QStringList>("fixtures");
    QTest::newRow("override first") << QStringList{u"override"_s, u"broken"_s, u"sample"_s};
    QTest::newRow("override last") << QStringList{u"sample"_s, u"broken"_s, u"override"_s};
}

void TestPlugins::plugin_types_join_registries() {
    QFETCH(QStringList, fixtures);
    QStringList folders;
    for (const QString& name : fixtures)
        folders << fixture_folder(name);
    BackendRegistry bootloaders = builtin_bootloaders();
    BurnerRegistry burners(builtin_burners());

    fail_on_any_warning();
    // The broken fixture's load fails once whatever its place in the folder list.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(broken_warning(fixture_library(QStringLiteral("broken")))));
    detail::load_plugins_from(folders, bootloaders, burners);

    // The override entry keeps the built-in id in first place, while the sample bootloader is
    // appended after it.
    QCOMPARE(bootloader_ids(bootloaders), (QStringList{u"isolinux"_s, u"sample"_s}));
    // The override replaces the label but, per the next check, its factory still creates an
    // IsolinuxBackend.
    QCOMPARE(bootloaders.entries()[0].label, QStringLiteral("ISOLINUX (override plug-in)"));
    QCOMPARE(bootloaders.entries()[1].label, QStringLiteral("Sample loader"));
    QVERIFY(dynamic_cast<IsolinuxBackend*>(bootloaders.entries()[0].create().get()));

    // Two entries name the same burner type; it is listed once, after the
    // built-in ones.
    QCOMPARE(burners.entries().size(), builtin_burners().size() + 1);
    // Compares only the first three entries, checking that the built-in descriptors keep their
    // identity and order ahead of the plug-in one.
    QVERIFY(
        std::equal(builtin_burners().begin(), builtin_burners().end(), burners.entries().begin()));
    QCOMPARE(burners.entries().back()->id, QStringLiteral("sample"));
    QCOMPARE(burners.entries().back()->label, QStringLiteral("Sample burner"));

    // A host precondition: without xorriso the built-in Linux burner is unavailable and the next
    // checks would test something else.
    QVERIFY2(LinuxBurner::is_available(), "this host has xorriso");
    QVERIFY(burners.entries().back()->is_available());
    // With both available, the built-in LinuxBurner is chosen over the plug-in burner.
    QVERIFY(dynamic_cast<LinuxBurner*>(get_native_burner(burners).get()));
}

void TestPlugins::plugin_burner_when_no_builtin_is_available() {
    BackendRegistry bootloaders;
    // Empty registries, so the plug-in's burner is the only candidate.
    BurnerRegistry burners;
    fail_on_any_warning();
    detail::load_plugins_from({fixture_folder(QStringLiteral("sample"))}, bootloaders, burners);
    // Both burner entries of the sample library name the same type, so only one is registered.
    QCOMPARE(burners.entries().size(), std::size_t(1));

    // With no built-in burner, get_native_burner falls back to the plug-in one.
    const std::unique_ptr<BurnerBackend> burner = get_native_burner(burners);
    QVERIFY(burner);
    QTemporaryDir dir;
    const QString iso = dir.filePath(u"disc.iso"_s);
    const QString disc = dir.filePath(u"drive.bin"_s);
    test::write_file(iso, "an ISO image\n");
    // The sample burner reads this variable to know which file to present as its one drive.
    test::EnvGuard drive_file("SPINDRA_SAMPLE_DISC", disc.toUtf8());
    const std::vector<OpticalDrive> drives = burner->list_drives();
    QCOMPARE(drives.size(), std::size_t(1));
    // The drive's display text is its path, an em dash and the drive's label.
    QCOMPARE(drives[0].display(), disc + QStringLiteral(" \u2014 Sample drive"));

    QStringList log;
    burner->burn(iso, drives[0], true, false, {}, [&log](const QString& line) { log << line; });
    QCOMPARE(log, QStringList{u"Copying "_s + iso + u" to "_s + disc});
    // The burn copied the image's bytes into the drive file unchanged.
    QCOMPARE(test::read_file(disc), QByteArray("an ISO image\n"));
}

// Entries of SPINDRA_PLUGIN_PATH use {a}, {b} (folders that exist), {root}
// (their parent, also the working directory), {link} (a link to {a}) and
// {beside} (the "plugins" folder beside this program, made for the row).
void TestPlugins::plugin_folders_data() {
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("listed order kept")
        << false << QStringList{u"{b}"_s, u"{a}"_s} << QStringList{u"{b}"_s, u"{a}"_s};
    // "c" exists under the working folder, yet the relative entry is still dropped, as are ".",
    // "./b" and "../x".
    QTest::newRow("empty and relative entries skipped")
        << false
        << QStringList{u""_s, u"c"_s, u"{a}"_s, u""_s, u"."_s, u"./b"_s, u"../x"_s, u"{b}"_s, u""_s}
        << QStringList{u"{a}"_s, u"{b}"_s};
    // a.txt exists but is a file, so only real folders count.
    QTest::newRow("missing folders skipped")
        << false << QStringList{u"{root}/missing"_s, u"{a}"_s, u"{root}/a.txt"_s}
        << QStringList{u"{a}"_s};
    // A trailing slash, a path through ".." and a symbolic link all resolve to {a}; only the first
    // listing survives, in its listed form.
    QTest::newRow("one folder under several names")
        << false << QStringList{u"{a}"_s, u"{a}/"_s, u"{root}/./b/../a"_s, u"{link}"_s}
        << QStringList{u"{a}"_s};
    // The folder beside the program is placed first even though it is listed after {a}.
    QTest::newRow("beside the program first")
        << true << QStringList{u"{a}"_s, u"{beside}"_s} << QStringList{u"{beside}"_s, u"{a}"_s};
}

void TestPlugins::plugin_folders() {
    QFETCH(bool, beside);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    for (const char* name : {"a", "b", "c"})
        QVERIFY(QDir(root.path()).mkdir(QLatin1String(name)));
    test::write_file(root.filePath(u"a.txt"_s), "not a folder\n");
    // The link named in the "one folder under several names" row.
    QVERIFY(QFile::link(root.filePath(u"a"_s), root.filePath(u"link"_s)));
    // Made only for rows that ask for it, so other rows never see a "plugins" folder beside the
    // program.
    std::optional<BesideProgramFolder> beside_folder;
    if (beside) {
        beside_folder.emplace();
        QVERIFY(beside_folder->created());
    }
    // Replaces placeholders with real paths; for example "{root}/missing" becomes the temporary
    // root's path followed by "/missing".
    const auto fill = [&](QString text) {
        text.replace(u"{root}"_s, root.path());
        text.replace(u"{a}"_s, root.filePath(u"a"_s));
        text.replace(u"{b}"_s, root.filePath(u"b"_s));
        text.replace(u"{link}"_s, root.filePath(u"link"_s));
        if (beside_folder)
            text.replace(u"{beside}"_s, beside_folder->path());
        return text;
    };
    QStringList entries;
    for (const QString& entry : listed)
        entries << fill(entry);
    QStringList wanted;
    for (const QString& folder : expected)
        wanted << fill(folder);

    // The working folder is the root, so relative entries such as "c" would reach an existing
    // folder if they were honoured.
    const test::WorkingDirGuard cwd(root.path());
    QVERIFY(cwd.entered());
    test::EnvGuard path("SPINDRA_PLUGIN_PATH", entries.join(QDir::listSeparator()).toUtf8());
    QCOMPARE(detail::plugin_folders(), wanted);
}

void TestPlugins::working_directory_is_never_searched() {
    QTemporaryDir cwd_dir, marker_dir;
    QVERIFY(QDir(cwd_dir.path()).mkdir(u"plugins"_s));
    // The sample library sits both in the working folder and in its "plugins" folder, the two
    // places the relative entries below would reach.
    copy_fixture(QStringLiteral("sample"), cwd_dir.path());
    copy_fixture(QStringLiteral("sample"), cwd_dir.filePath(u"plugins"_s));
    const QString marker = marker_dir.filePath(u"loaded.txt"_s);
    test::EnvGuard marker_env("SPINDRA_SAMPLE_PLUGIN_MARKER", marker.toUtf8());
    const QChar sep = QDir::listSeparator();
    test::EnvGuard listed(
        "SPINDRA_PLUGIN_PATH",
        QStringList{u""_s, u"."_s, u"plugins"_s, u"./plugins"_s, u""_s}.join(sep).toUtf8());
    const test::WorkingDirGuard cwd(cwd_dir.path());
    QVERIFY(cwd.entered());
    fail_on_any_warning();

    // All five entries are empty or relative, so no folder is searched.
    QCOMPARE(detail::plugin_folders(), QStringList());
    load_plugins();

    // An empty marker shows the library was never mapped at all, not merely rejected after
    // loading.
    QCOMPARE(marker_lines(marker), QStringList());
    QCOMPARE(bootloader_ids(BUILTIN_BACKENDS), QStringList{u"isolinux"_s});
    QCOMPARE(ALL_BURNERS.entries(), builtin_burners());
}

void TestPlugins::enumeration_reads_metadata_without_loading() {
    QTemporaryDir folder, marker_dir;
    const QString broken = copy_fixture(QStringLiteral("broken"), folder.path());
    const QString override_lib = copy_fixture(QStringLiteral("override"), folder.path());
    const QString sample = copy_fixture(QStringLiteral("sample"), folder.path());
    const QString marker = marker_dir.filePath(u"loaded.txt"_s);
    test::EnvGuard marker_env("SPINDRA_SAMPLE_PLUGIN_MARKER", marker.toUtf8());
    fail_on_any_warning();

    // Bootloader entries of every library come before any burner entry.
    const QStringList expected{
        BOOTLOADERS + u" broken broken "_s + broken,
        BOOTLOADERS + u" override isolinux "_s + override_lib,
        BOOTLOADERS + u" sample sample "_s + sample,
        BURNERS + u" sample sample "_s + sample,
        BURNERS + u" sample-again sample "_s + sample,
    };
    // Listing reads only metadata; the next check shows the sample library's static initialisation
    // did not run.
    QCOMPARE(describe(detail::plugin_entries({folder.path()})), expected);
    QCOMPARE(marker_lines(marker), QStringList());

    BackendRegistry bootloaders;
    BurnerRegistry burners;
    QTest::ignoreMessage(QtWarningMsg, qPrintable(broken_warning(broken)));
    // Only the broken fixture fails, with its warning naming the copy's path.
    detail::load_plugins_from({folder.path()}, bootloaders, burners);
    // Loaded once, though three of its entries were loaded.
    QCOMPARE(marker_lines(marker), QStringList{LOADED_LINE});
    // The override entry enters an empty registry under the id isolinux, ahead of sample.
    QCOMPARE(bootloader_ids(bootloaders), (QStringList{u"isolinux"_s, u"sample"_s}));
    // The sample library's two burner entries name one type, so one burner is registered.
    QCOMPARE(burners.entries().size(), std::size_t(1));
}

// A folder holding one file: a copy of a fixture library ("source") or a
// file written with `content`, under `file_name`. "{lib}" in the expected
// warnings stands for the file's path.
void TestPlugins::failures_are_reported_and_skipped_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("file_name");
    // Written to the file when source is empty; ignored otherwise.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("library cannot be loaded")
        << "broken"
        << "libbroken.so" << QByteArray()
        << QStringList{u"Failed to load plugin broken: Cannot load library {lib}: ({lib}: "
                       "undefined symbol: spindra_undefined_test_symbol)"_s};
    QTest::newRow("root object lacks the interface")
        << "impostor"
        << "libimpostor.so" << QByteArray()
        << QStringList{
               u"Failed to load plugin impostor: {lib} does not implement "_s SPINDRA_PLUGIN_IID};
    // Only the unknown burner type warns; the fixture's malformed groups add nothing and say
    // nothing.
    QTest::newRow("malformed groups and an unknown type")
        << "odd"
        << "libodd.so" << QByteArray()
        << QStringList{
               u"Failed to load plugin no-such-burner: {lib} has no burner type 'missing'"_s};
    QTest::newRow("library file without metadata")
        << ""
        << "libjunk.so" << QByteArray("not a library\n")
        << QStringList{u"Failed to load plugin libjunk.so: Failed to extract plugin meta data from "
                       "'{lib}': '{lib}' is not a valid ELF object (file too small)"_s};
    // This row and the next are skipped silently: an empty warning list means any warning fails
    // the row.
    QTest::newRow("another program's plug-in") << "foreign"
                                               << "libforeign.so" << QByteArray() << QStringList();
    QTest::newRow("plug-in for the previous interface")
        << "outdated"
        << "liboutdated.so" << QByteArray() << QStringList();
    // A real library under a name that is not a library file name is ignored silently.
    QTest::newRow("not a library name") << "sample"
                                        << "libsample.so.txt" << QByteArray() << QStringList();
}

void TestPlugins::failures_are_reported_and_skipped() {
    QFETCH(QString, source);
    QFETCH(QString, file_name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, warnings);

    QTemporaryDir folder, marker_dir;
    // The path is built from file_name for both kinds of rows, so "{lib}" always names the file
    // actually present.
    const QString library = folder.filePath(file_name);
    if (source.isEmpty())
        test::write_file(library, content);
    else
        copy_fixture(source, folder.path(), file_name);
    const QString marker = marker_dir.filePath(u"loaded.txt"_s);
    test::EnvGuard marker_env("SPINDRA_SAMPLE_PLUGIN_MARKER", marker.toUtf8());

    fail_on_any_warning();
    // Copied by value so replace() alters only the copy, not the fetched list.
    for (QString warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.replace(u"{lib}"_s, library)));
    BackendRegistry bootloaders = builtin_bootloaders();
    BurnerRegistry burners(builtin_burners());
    detail::load_plugins_from({folder.path()}, bootloaders, burners);

    // Whatever the failure, the registries keep their built-in contents, labels included, and the
    // marker shows nothing was loaded.
    QCOMPARE(bootloader_ids(bootloaders), QStringList{u"isolinux"_s});
    QCOMPARE(bootloaders.entries().front().label, QStringLiteral("ISOLINUX (BIOS)"));
    QCOMPARE(burners.entries(), builtin_burners());
    QCOMPARE(marker_lines(marker), QStringList());
}

// A folder holding a copy of the sample plug-in; the row changes the mode or
// owner of the folder or of the library. Owner 0 is root, which is trusted;
// 65534 is the customary "nobody".
void TestPlugins::plugins_others_can_change_are_skipped_data() {
    QTest::addColumn<QString>("target"); // "folder" or "library"
    QTest::addColumn<int>("mode");       // -1: unchanged
    QTest::addColumn<int>("owner");      // -1: unchanged
    QTest::addColumn<QString>("reason"); // empty: loaded

    // The reason closes a warning of the form "Skipped plug-in <target> '<path>': <reason>".
    const QString writable = u"it is writable by group or others"_s;
    const QString foreign = u"it is owned by user 65534, neither you nor root"_s;
    QTest::newRow("folder writable by the group") << "folder" << 0770 << -1 << writable;
    QTest::newRow("folder writable by others") << "folder" << 0757 << -1 << writable;
    // The sticky bit does not make a folder writable by others acceptable.
    QTest::newRow("folder writable by others, sticky") << "folder" << 01777 << -1 << writable;
    QTest::newRow("library writable by the group") << "library" << 0775 << -1 << writable;
    QTest::newRow("library writable by others") << "library" << 0757 << -1 << writable;
    QTest::newRow("folder of another user") << "folder" << -1 << 65534 << foreign;
    QTest::newRow("library of another user") << "library" << -1 << 65534 << foreign;
    // This row and the next one expect the library to load: mode 0755, or ownership by root.
    QTest::newRow("readable and runnable by all") << "library" << 0755 << -1 << QString();
    QTest::newRow("library of root") << "library" << -1 << 0 << QString();
}

void TestPlugins::plugins_others_can_change_are_skipped() {
    QFETCH(QString, target);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(QString, reason);
    // Every row that changes the owner is skipped without root, the row giving the library to root
    // included.
    if (owner >= 0 && ::geteuid() != 0)
        QSKIP("only root can give a file to another owner");

    QTemporaryDir folder, marker_dir;
    const QString library = copy_fixture(QStringLiteral("sample"), folder.path());
    const QString marker = marker_dir.filePath(u"loaded.txt"_s);
    test::EnvGuard marker_env("SPINDRA_SAMPLE_PLUGIN_MARKER", marker.toUtf8());
    // The row changes either the folder handed to the load or the library inside it.
    const QString path = target == u"folder" ? folder.path() : library;
    const QByteArray native = QFile::encodeName(path);
    if (mode >= 0)
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    if (owner >= 0)
        QCOMPARE(::chown(native.constData(), uid_t(owner), gid_t(-1)), 0);

    fail_on_any_warning();
    if (!reason.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"Skipped plug-in "_s + target + u" '"_s +
                                                      path + u"': "_s + reason));
    BackendRegistry bootloaders = builtin_bootloaders();
    BurnerRegistry burners(builtin_burners());
    // The warning names the folder or the library itself, with the same path used for chmod and
    // chown.
    detail::load_plugins_from({folder.path()}, bootloaders, burners);

    // A loaded sample adds its bootloader and writes one marker line; a skipped one leaves the
    // registries and the marker unchanged.
    if (reason.isEmpty()) {
        QCOMPARE(bootloader_ids(bootloaders), (QStringList{u"isolinux"_s, u"sample"_s}));
        QCOMPARE(marker_lines(marker), QStringList{LOADED_LINE});
    } else {
        QCOMPARE(bootloader_ids(bootloaders), QStringList{u"isolinux"_s});
        QCOMPARE(burners.entries(), builtin_burners());
        QCOMPARE(marker_lines(marker), QStringList());
    }
}

void TestPlugins::build_uses_plugin_bootloader() {
    ProgramSandbox sandbox;
    const QString iso = sandbox.path(u"out/disc.iso"_s);

    const Run built = sandbox.run({u"build"_s, sandbox.project_path(), iso});
    // The broken warning appears exactly once on stderr, showing that both listed folders were
    // searched and each library was loaded at most once.
    QCOMPARE(built.err,
             broken_warning(fixture_library(QStringLiteral("broken"))) + QStringLiteral("\n"));
    QCOMPARE(built.status, 0);
    QVERIFY2(built.out.contains(u"\nBootloader: Sample loader\n"_s), qPrintable(built.out));
    // The build loaded the sample library once.
    QCOMPARE(marker_lines(sandbox.marker_path()), QStringList{LOADED_LINE});

    // Lists every regular file in the built image, each printed in single quotes.
    const test::CommandRun listing = test::run_command(
        QStringLiteral("xorriso"), {u"-indev"_s, iso, u"-find"_s, u"/"_s, u"-type"_s, u"f"_s});
    QVERIFY2(listing.succeeded(), listing.output().constData());
    const QStringList files = QString::fromUtf8(listing.out).split(u'\n');
    // The image holds /SAMPLE.TXT alongside the ISOLINUX binary.
    QVERIFY2(files.contains(u"'/SAMPLE.TXT'"_s), qPrintable(files.join(u'\n')));
    QVERIFY(files.contains(u"'/isolinux/isolinux.bin'"_s));

    // Without the plug-in the same project names a bootloader nobody has.
    sandbox.remove_plugin_path();
    // The marker is deleted so that an empty read afterwards shows that this run loaded nothing.
    QVERIFY(QFile::remove(sandbox.marker_path()));
    const Run without = sandbox.run({u"build"_s, sandbox.project_path(), sandbox.path(u"x.iso"_s)});
    QCOMPARE(without.status, 1);
    // The project names "sample", which no built-in provides, so the build fails with status 1.
    QCOMPARE(without.err, QStringLiteral("Unknown bootloader backend: sample\n"));
    QCOMPARE(marker_lines(sandbox.marker_path()), QStringList());
}

// With the plug-in folders listed, none of these may load a plug-in: a load
// would leave the marker file and the broken plug-in's warning. Validation
// does not look at the bootloader, so the project passes even though only a
// plug-in provides "sample".
void TestPlugins::commands_without_plugins_data() {
    // Each row is expected to succeed with empty stderr, proving that the broken plug-in was never
    // loaded.
    QTest::addColumn<QStringList>("args"); // "{project}" stands for the project file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out_start");

    QTest::newRow("validate") << QStringList{u"validate"_s, u"{project}"_s} << 0
                              << u"Project validation passed.\n"_s;
    QTest::newRow("inspect") << QStringList{u"inspect"_s, u"{project}"_s} << 0
                             << u"Title: Plugin Disc\nBootloader: sample\n"_s;
    QTest::newRow("help") << QStringList{u"help"_s} << 0 << u"usage: spindra"_s;
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0 << u"spindra "_s;
}

void TestPlugins::commands_without_plugins() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out_start);
    ProgramSandbox sandbox;
    // Substitutes the sandbox's project path into every argument holding the placeholder.
    args.replaceInStrings(u"{project}"_s, sandbox.project_path());

    const Run run = sandbox.run(args);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.startsWith(out_start), qPrintable(run.out));
    QCOMPARE(marker_lines(sandbox.marker_path()), QStringList());
}

// Creates a QCoreApplication without a GUI and runs the slots; the moc include follows because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPlugins)
#include "test_plugins.moc"
