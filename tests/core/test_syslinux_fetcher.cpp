/*
 * Tests fetch_syslinux and the functions around it: choosing the archive address from a test
 * override, the SPINDRA_SYSLINUX_MIRROR variable or a built-in origin; downloading over HTTPS from
 * a local test server that is trusted through a test CA, or copying from a mirror folder; keeping
 * the archive and twelve BIOS files in a per-version cache under XDG_CACHE_HOME; reporting
 * progress; stopping; and clearing the cache. init gives each test a fresh cache folder, an unset
 * mirror variable and a new server, and points the download overrides at that server. cleanup
 * undoes all of this and restores the stall limit that initTestCase recorded. The release archive
 * is built once, and extracted files are checked against the distribution's BIOS files.
 */
#include "core/error.h"
#include "core/syslinux_fetcher.h"
#include "support/errors.h"
#include "support/guards.h"
#include "support/https_server.h"
#include "support/recorder.h"
#include "support/stopper.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <memory>

using namespace spindra;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using spindra::test::HttpResponse;
using spindra::test::HttpsServer;
using spindra::test::Recorder;
using spindra::test::TarMember;
using Members = std::vector<TarMember>;
using Reports = QList<test::Report>;
using Contents = QMap<QString, QByteArray>;

// Registers both types with the meta-type system so that QTest data columns and QFETCH can carry
// them.
Q_DECLARE_METATYPE(Members)
Q_DECLARE_METATYPE(HttpResponse)

namespace {

const QString VERSION = QStringLiteral("6.03");
// The path the test server serves the archive at, and also the path a mirror folder must hold it
// under.
const QByteArray ARCHIVE_PATH = "/pub/linux/utils/boot/syslinux/syslinux-6.03.tar.gz";
// Every fetch error checked here starts with this text, then the source address or path, then ": "
// and the reason.
const QString PREFIX = QStringLiteral("Failed to download syslinux 6.03 from ");
const QString MIRROR_VARIABLE = QStringLiteral("SPINDRA_SYSLINUX_MIRROR");
// The release's BIOS members come in this order, which is also the copy order.
const QStringList BIOS_NAMES{u"isolinux.bin"_s, u"memdisk"_s,      u"ldlinux.c32"_s,
                             u"libcom32.c32"_s, u"libutil.c32"_s,  u"libmenu.c32"_s,
                             u"menu.c32"_s,     u"vesamenu.c32"_s, u"libgpl.c32"_s,
                             u"chain.c32"_s,    u"reboot.c32"_s,   u"poweroff.c32"_s};
// The download first reports this message with -1.0, then reports it once per piece received, with
// the fraction done so far.
const QString DOWNLOADING = QStringLiteral("Downloading syslinux 6.03...");
constexpr qint64 MiB = 1048576;
// The archive size limit; the 64 MiB + 1 cases check that it refuses only sizes above it.
const QString ARCHIVE_TOO_LARGE =
    QStringLiteral("The archive is larger than 64 MiB, more than any Syslinux release.");

using test::error_of;
using test::read_file;
using test::write_file;

// What a fetch that downloads and extracts a full release reports, without
// the download's fractions, which come once per piece received (see
// download_fractions()).
Reports fresh_reports() {
    // A fraction of -1.0 marks a step whose progress is not known yet.
    Reports reports{{DOWNLOADING, -1.0}};
    reports.append({u"Extracting syslinux modules..."_s, -1.0});
    for (qsizetype i = 0; i < BIOS_NAMES.size(); ++i)
        reports.append({u"Extracted "_s + BIOS_NAMES[i], double(i + 1) / 12.0});
    reports.append({u"Syslinux ready."_s, 1.0});
    return reports;
}

// The reports without the download's fractions.
Reports steps_of(const Reports& reports) {
    Reports steps;
    for (const test::Report& report : reports) {
        // Keeps every report except the per-piece download ones, which are the only ones that
        // carry DOWNLOADING with a fraction of zero or more.
        if (report.message != DOWNLOADING || report.fraction < 0.0)
            steps << report;
    }
    return steps;
}

// The download's fractions: they rise to 1.0 when the size is known, and
// there are none when it is not.
QList<double> download_fractions(const Reports& reports) {
    QList<double> fractions = test::fractions_of(reports, DOWNLOADING);
    // Drops the opening -1.0 report, so an unknown size leaves an empty list.
    fractions.removeAll(-1.0);
    return fractions;
}

QByteArray distribution(const QString& name) {
    return read_file(test::distribution_bios_file(name));
}

// Every path below `root`, relative to it, sorted.
QStringList tree(const QString& root) {
    QStringList paths;
    // Hidden and system entries are included so that links and dot files left in the cache show up
    // too.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

Members release(const QStringList& omit = {}) {
    return test::syslinux_release_members(VERSION, omit);
}

// The release with `extra` placed right after its top folder, before every file.
Members release_with_first(const Members& extra, const QStringList& omit = {}) {
    Members members = release(omit);
    // Inserts after index 0, which relies on the release's first member being its top folder.
    members.insert(members.begin() + 1, extra.begin(), extra.end());
    return members;
}

} // namespace

class TestSyslinuxFetcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bundled_roots_are_embedded();
    void addresses_data();
    void addresses();
    void fresh_cache_reports_data();
    void fresh_cache_reports();
    void complete_cache_makes_no_request();
    void lost_file_is_extracted_again_from_the_archive();
    void files_without_archive_count_as_cached();
    void member_selection_data();
    void member_selection();
    void download_failures_data();
    void download_failures();
    void untrusted_server_data();
    void untrusted_server();
    void unusable_archive_is_not_kept_data();
    void unusable_archive_is_not_kept();
    void unusable_cached_archive_is_fetched_again_data();
    void unusable_cached_archive_is_fetched_again();
    void failed_refetch_says_how_to_clear_the_cache_data();
    void failed_refetch_says_how_to_clear_the_cache();
    void links_in_the_cache_are_replaced_data();
    void links_in_the_cache_are_replaced();
    void member_of_16_mib_is_extracted();
    void redirect_is_followed();
    void fetch_on_a_worker_thread();
    void local_folder_mirror();
    void local_folder_mirror_without_archive();
    void download_to_unwritable_destination();
    void clear_cache_on_unused_cache();
    void clear_cache_scopes();
    void bad_versions_are_refused_data();
    void bad_versions_are_refused();
    void stop_during_download();
    void stop_during_extraction();
    void stop_before_the_fetch();

private:
    // Init points XDG_CACHE_HOME at cache_, so the fetcher's cache lands at this path inside that
    // test's own folder.
    QString cache_root() const { return cache_->filePath(u"Spindra/syslinux"_s); }
    QString version_dir(const QString& version = VERSION) const {
        return cache_root() + u"/"_s + version;
    }
    QString archive_file() const { return version_dir() + u"/syslinux-6.03.tar.gz"_s; }
    QString url() const { return server_->origin() + QString::fromLatin1(ARCHIVE_PATH); }
    QByteArray archive_bytes(const Members& members);
    // The BIOS files in `dir` that are missing or differ from the distribution's.
    QStringList not_from_distribution(const QString& dir) const;
    // A release whose memdisk is `size` zero bytes.
    QByteArray release_with_memdisk_of(qint64 size);

    test::TestPki pki_;
    test::TestPki untrusted_pki_;
    QTemporaryDir scratch_;
    QByteArray release_;
    std::chrono::milliseconds production_stall_limit_{};
    std::unique_ptr<QTemporaryDir> cache_;
    std::unique_ptr<HttpsServer> server_;
    // Each test's own cache, and no mirror but the one a test sets.
    std::optional<test::EnvGuard> cache_home_, mirror_;
};

QByteArray TestSyslinuxFetcher::archive_bytes(const Members& members) {
    // Each call overwrites the same scratch file and reads it back, so the result depends only on
    // the members passed in.
    const QString path = scratch_.filePath(u"archive.tar.gz"_s);
    test::write_tar_gz(path, members);
    return read_file(path);
}

QStringList TestSyslinuxFetcher::not_from_distribution(const QString& dir) const {
    QStringList wrong;
    for (const QString& name : BIOS_NAMES) {
        // Not being a regular file at all counts as wrong here, just as differing bytes do.
        if (!QFileInfo(dir + u"/"_s + name).isFile() ||
            read_file(dir + u"/"_s + name) != distribution(name))
            wrong << name;
    }
    return wrong;
}

QByteArray TestSyslinuxFetcher::release_with_memdisk_of(qint64 size) {
    // Drops the release's own memdisk and adds one at the BIOS path whose content is `size` zero
    // bytes.
    Members members = release({u"memdisk"_s});
    TarMember memdisk;
    memdisk.path = u"syslinux-"_s + VERSION + u"/bios/memdisk/memdisk"_s;
    memdisk.zero_bytes = size;
    members.push_back(memdisk);
    return archive_bytes(members);
}

void TestSyslinuxFetcher::initTestCase() {
    QVERIFY(scratch_.isValid());
    // Recorded before any test lowers the limit, so that cleanup can restore it.
    production_stall_limit_ = detail::download_stall_limit();
    pki_ = test::make_test_pki();
    // A second CA, different from the one the server's certificate is issued by, for the
    // untrusted-server cases.
    untrusted_pki_ = test::make_test_pki(QStringLiteral("Untrusted Test CA"));
    // Built once and served byte for byte by most tests; the tests also compare the cached archive
    // against it.
    release_ = archive_bytes(release());
}

void TestSyslinuxFetcher::init() {
    cache_ = std::make_unique<QTemporaryDir>();
    QVERIFY(cache_->isValid());
    // Set after cache_ exists, because the variable takes that folder's path.
    cache_home_.emplace("XDG_CACHE_HOME", QFile::encodeName(cache_->path()));
    mirror_.emplace("SPINDRA_SYSLINUX_MIRROR", std::nullopt);
    server_ = std::make_unique<HttpsServer>(pki_);
    // From here on the fetcher contacts the test server and trusts its CA, unless a test clears
    // the overrides.
    detail::set_download_overrides(server_->origin(), {pki_.ca});
}

void TestSyslinuxFetcher::cleanup() {
    // Restores the stall limit and clears the overrides before the environment guards are dropped
    // and the server and cache folder are destroyed.
    detail::set_download_stall_limit(production_stall_limit_);
    detail::set_download_overrides({}, {});
    mirror_.reset();
    cache_home_.reset();
    server_.reset();
    cache_.reset();
}

void TestSyslinuxFetcher::bundled_roots_are_embedded() {
    const QList<QSslCertificate> roots = detail::bundled_ca_certificates();
    // Reads the system CA bundle at this path, so the test needs it on the machine running the
    // tests.
    const QByteArray source = read_file(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    QVERIFY(!source.isEmpty());
    // Expects one embedded root for each certificate block in the bundle.
    QCOMPARE(roots.size(), source.count("-----BEGIN CERTIFICATE-----"));
    QVERIFY(roots.size() > 50);
    for (const QSslCertificate& root : roots)
        QVERIFY(!root.isNull());
}

void TestSyslinuxFetcher::addresses_data() {
    QTest::addColumn<bool>("override");
    QTest::addColumn<QString>("mirror");   // "@" stands for the scratch folder
    QTest::addColumn<QString>("expected"); // "@server" for the test server's origin
    QTest::addColumn<QString>("error");

    const QString path = QString::fromLatin1(ARCHIVE_PATH);
    // Builds the message that rejected mirror values must produce, quoting the value as given.
    auto refused = [](const QString& value) -> QString {
        return u"SPINDRA_SYSLINUX_MIRROR must be an https:// origin (such as "
               "https://www.kernel.org) or an absolute folder path, not '"_s +
               value + u"'."_s;
    };
    QTest::newRow("built-in") << false << "" << detail::built_in_origin() + path << "";
    QTest::newRow("test override") << true << "" << u"@server"_s + path << "";
    // Even with a mirror folder set, the test override decides the address.
    QTest::newRow("test override beats variable") << true << "@/m" << u"@server"_s + path << "";
    QTest::newRow("https origin") << false << "https://mirror.example"
                                  << u"https://mirror.example"_s + path << "";
    // A port is kept and a trailing slash dropped, so the archive path is joined without a double
    // slash.
    QTest::newRow("https origin, port and slash")
        << false << "https://mirror.example:8443/" << u"https://mirror.example:8443"_s + path << "";
    QTest::newRow("folder") << false << "@/m" << u"@/m"_s + path << "";
    QTest::newRow("folder with slash") << false << "@/m/" << u"@/m"_s + path << "";
    // Refused values: schemes other than https, a file URL, relative paths, an https origin with a
    // path or a query, and one with no host.
    for (const char* value :
         {"http://mirror.example", "ftp://mirror.example", "file:///srv/m", "mirror", "./mirror",
          "https://mirror.example/kernel", "https://", "https://mirror.example/?q"})
        QTest::newRow(value) << false << value << "" << refused(QString::fromUtf8(value));
}

void TestSyslinuxFetcher::addresses() {
    QFETCH(bool, override);
    QFETCH(QString, mirror);
    QFETCH(QString, expected);
    QFETCH(QString, error);

    if (!override)
        detail::set_download_overrides({}, {});
    if (!mirror.isEmpty())
        qputenv(qPrintable(MIRROR_VARIABLE), mirror.replace(u'@', scratch_.path()).toUtf8());
    // "@server" has to be replaced first; replacing the lone '@' first would turn "@server" into
    // the scratch path followed by "server".
    expected.replace(QStringLiteral("@server"), server_->origin()).replace(u'@', scratch_.path());

    if (error.isEmpty()) {
        QCOMPARE(syslinux_tarball_url(VERSION), expected);
        QVERIFY(detail::built_in_origin().startsWith(QStringLiteral("https://")));
        return;
    }
    // A refused mirror value makes both the address lookup and the fetch throw the same message.
    QCOMPARE(error_of([] { syslinux_tarball_url(VERSION); }), error);
    // A bad setting stops a fetch before the cache is touched.
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), error);
    QCOMPARE(tree(cache_->path()), QStringList{});
}

void TestSyslinuxFetcher::fresh_cache_reports_data() {
    QTest::addColumn<bool>("content_length");
    QTest::newRow("with Content-Length") << true;
    QTest::newRow("without Content-Length") << false;
}

void TestSyslinuxFetcher::fresh_cache_reports() {
    QFETCH(bool, content_length);
    server_->serve_body(ARCHIVE_PATH, release_, content_length);

    Recorder got;
    QCOMPARE(fetch_syslinux(VERSION, got.progress_callback()), version_dir());
    QCOMPARE(steps_of(got.progress), fresh_reports());
    // Fractions can only rise to 1.0 when the total is known from Content-Length; without it, only
    // the -1.0 report is made.
    if (content_length)
        QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    else
        QCOMPARE(download_fractions(got.progress), QList<double>());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    // The downloaded archive is kept in the cache exactly as it was served.
    QCOMPARE(read_file(archive_file()), release_);
    QVERIFY(have_syslinux_files(VERSION));

    QCOMPARE(server_->request_paths(), QByteArrayList{ARCHIVE_PATH});
    const test::HttpRequest& request = server_->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QByteArrayList agents;
    // Header names are matched case-insensitively, and exactly one User-Agent with this value is
    // expected.
    for (const auto& [name, value] : request.headers) {
        if (name.compare("User-Agent", Qt::CaseInsensitive) == 0)
            agents << value;
    }
    QCOMPARE(agents, QByteArrayList{"spindra/syslinux-fetcher"});
}

void TestSyslinuxFetcher::complete_cache_makes_no_request() {
    server_->serve_body(ARCHIVE_PATH, release_);
    QVERIFY(!have_syslinux_files(VERSION));
    fetch_syslinux(VERSION);
    QCOMPARE(server_->requests().size(), 1);

    Recorder got;
    QCOMPARE(fetch_syslinux(VERSION, got.progress_callback()), version_dir());
    // A complete cache gives a single report with 1.0, and the server sees no second request.
    QCOMPARE(got.progress, (Reports{{u"Using cached syslinux binaries."_s, 1.0}}));
    QCOMPARE(server_->requests().size(), 1);
}

void TestSyslinuxFetcher::lost_file_is_extracted_again_from_the_archive() {
    server_->serve_body(ARCHIVE_PATH, release_);
    fetch_syslinux(VERSION);
    // One file removed and one overwritten with "stale" both make the cache incomplete.
    QVERIFY(QFile::remove(version_dir() + u"/libutil.c32"_s));
    write_file(version_dir() + u"/menu.c32"_s, "stale");
    QVERIFY(!have_syslinux_files(VERSION));

    Recorder got;
    fetch_syslinux(VERSION, got.progress_callback());
    Reports expected = fresh_reports();
    expected.removeFirst(); // nothing is downloaded
    // The cached archive is extracted again in full, which also restores the overwritten menu.c32.
    QCOMPARE(got.progress, expected);
    QCOMPARE(server_->requests().size(), 1);
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
}

void TestSyslinuxFetcher::files_without_archive_count_as_cached() {
    server_->serve_body(ARCHIVE_PATH, release_);
    fetch_syslinux(VERSION);
    // Once the twelve files are in place, the archive itself is not needed for the cache to count
    // as complete.
    QVERIFY(QFile::remove(archive_file()));

    Recorder got;
    fetch_syslinux(VERSION, got.progress_callback());
    QCOMPARE(got.progress, (Reports{{u"Using cached syslinux binaries."_s, 1.0}}));
    QCOMPARE(server_->requests().size(), 1);
    QVERIFY(!QFileInfo::exists(archive_file()));
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
}

void TestSyslinuxFetcher::member_selection_data() {
    QTest::addColumn<Members>("members");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("error");
    QTest::addColumn<Contents>("contents"); // names not taken from the distribution

    const QString top = u"syslinux-"_s + VERSION + u"/"_s;
    const QString none = u"Could not find these files in syslinux tarball: "_s;
    const QByteArray menu = distribution(u"menu.c32"_s);

    // The release as built puts EFI builds before the BIOS folder, and their same-named files must
    // not be taken.
    QTest::newRow("EFI builds before BIOS members")
        << release() << QStringList{} << u""_s << Contents{};
    QTest::newRow("upper-case EFI32 folder skipped")
        << release_with_first({{top + u"EFI32/com32/chain.c32"_s, "EFI32 decoy", {}, false}})
        << QStringList{} << u""_s << Contents{};
    QTest::newRow("upper-case name does not count")
        << release_with_first({{top + u"bios/com32/menu/MENU.C32"_s, menu, {}, false}},
                              {u"menu.c32"_s})
        << QStringList{u"menu.c32"_s} << none + u"menu.c32"_s << Contents{};
    QTest::newRow("symbolic link skipped")
        << release_with_first({{top + u"memdisk"_s, {}, u"bios/memdisk/memdisk"_s, false}})
        << QStringList{} << u""_s << Contents{};
    QTest::newRow("symbolic link alone")
        << release_with_first({{top + u"memdisk"_s, {}, u"bios/memdisk/memdisk"_s, false}},
                              {u"memdisk"_s})
        << QStringList{u"memdisk"_s} << none + u"memdisk"_s << Contents{};
    QTest::newRow("hard link skipped")
        << release_with_first({{top + u"doc/memdisk.txt"_s, "MEMDISK notes", {}, false},
                               {top + u"memdisk"_s, {}, {}, false, top + u"doc/memdisk.txt"_s}})
        << QStringList{} << u""_s << Contents{};
    QTest::newRow("hard link alone")
        << release_with_first({{top + u"doc/memdisk.txt"_s, "MEMDISK notes", {}, false},
                               {top + u"memdisk"_s, {}, {}, false, top + u"doc/memdisk.txt"_s}},
                              {u"memdisk"_s})
        << QStringList{u"memdisk"_s} << none + u"memdisk"_s << Contents{};
    QTest::newRow("first BIOS member wins")
        << release_with_first({{top + u"bios/old/reboot.c32"_s, "first reboot", {}, false}})
        << QStringList{} << u""_s << Contents{{u"reboot.c32"_s, "first reboot"}};
    QTest::newRow("missing names sorted")
        << release({u"poweroff.c32"_s, u"chain.c32"_s, u"isolinux.bin"_s})
        << QStringList{u"chain.c32"_s, u"isolinux.bin"_s, u"poweroff.c32"_s}
        << none + u"chain.c32, isolinux.bin, poweroff.c32"_s << Contents{};
}

void TestSyslinuxFetcher::member_selection() {
    QFETCH(Members, members);
    QFETCH(QStringList, missing);
    QFETCH(QString, error);
    QFETCH(Contents, contents);

    const QByteArray archive = archive_bytes(members);
    server_->serve_body(ARCHIVE_PATH, archive);
    // error_of gives an empty string when nothing is thrown, so the rows that expect no error
    // compare against "".
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), error);

    // Whatever was found stays, and so does the archive.
    QCOMPARE(read_file(archive_file()), archive);
    for (const QString& name : BIOS_NAMES) {
        const QFileInfo file(version_dir() + u"/"_s + name);
        if (missing.contains(name)) {
            // A missing name must be left as neither a file nor a dangling link.
            QVERIFY2(!file.exists() && !file.isSymLink(), qPrintable(name));
            continue;
        }
        QVERIFY2(file.isFile() && !file.isSymLink(), qPrintable(name));
        // Names not in `contents` are expected to match the distribution's bytes.
        QVERIFY2(read_file(file.filePath()) == contents.value(name, distribution(name)),
                 qPrintable(name));
    }
    // The cache counts as complete exactly when nothing was missing.
    QCOMPARE(have_syslinux_files(VERSION), missing.isEmpty());
}

void TestSyslinuxFetcher::download_failures_data() {
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<QString>("reason"); // "@url" for the download address

    HttpResponse not_found;
    not_found.status = 404;
    not_found.body = "gone";
    QTest::newRow("not found") << not_found
                               << "Error transferring @url - server replied: Not Found";
    HttpResponse server_error;
    server_error.status = 500;
    server_error.body = release_;
    QTest::newRow("server error with a body")
        << server_error << "Error transferring @url - server replied: Internal Server Error";
    HttpResponse bad_length;
    bad_length.body = release_;
    bad_length.content_length = false;
    // The server's own header is suppressed so that only this malformed value is sent.
    bad_length.extra_headers = {{"Content-Length", "12abc"}};
    QTest::newRow("non-numeric Content-Length") << bad_length << "Invalid Content-Length '12abc'";
}

void TestSyslinuxFetcher::download_failures() {
    QFETCH(HttpResponse, response);
    QFETCH(QString, reason);
    server_->serve(ARCHIVE_PATH, response);

    Recorder got;
    QCOMPARE(error_of([&] { fetch_syslinux(VERSION, got.progress_callback()); }),
             PREFIX + url() + u": "_s + reason.replace(QStringLiteral("@url"), url()));
    // A failed download leaves no archive and no partial file in the version folder.
    QCOMPARE(tree(version_dir()), QStringList{});
    QCOMPARE(got.progress, (Reports{{u"Downloading syslinux 6.03..."_s, -1.0}}));
    QCOMPARE(server_->requests().size(), 1);
}

void TestSyslinuxFetcher::untrusted_server_data() {
    QTest::addColumn<bool>("through_variable");
    // The server's certificate comes from a CA the fetcher was not given.
    QTest::newRow("another test CA") << false;
    // Without the test seam only the embedded public roots are trusted.
    QTest::newRow("mirror variable, embedded roots") << true;
}

void TestSyslinuxFetcher::untrusted_server() {
    QFETCH(bool, through_variable);
    // Through the variable there is no override, so only the embedded public roots are trusted,
    // and the test CA is not among them.
    if (through_variable) {
        detail::set_download_overrides({}, {});
        qputenv(qPrintable(MIRROR_VARIABLE), server_->origin().toUtf8());
    } else {
        detail::set_download_overrides(server_->origin(), {untrusted_pki_.ca});
    }
    server_->serve_body(ARCHIVE_PATH, release_);

    const QString error = error_of([] { fetch_syslinux(VERSION); });
    QVERIFY2(error.startsWith(PREFIX + url() + u": "_s), qPrintable(error));
    // Some reason from the TLS layer must follow the prefix; its wording is not checked.
    QVERIFY2(error.size() > (PREFIX + url() + u": "_s).size(), qPrintable(error));
    // The TLS handshake was tried once and failed before any HTTP request was sent.
    QCOMPARE(server_->handshakes(), 1);
    QCOMPARE(server_->requests().size(), 0);
    QCOMPARE(tree(version_dir()), QStringList{});
}

// Archives that cannot serve, from the server or a mirror folder: the fetch
// fails naming the source, leaves nothing in the cache (no archive, no
// partial file), and the next fetch from a good source works.
void TestSyslinuxFetcher::unusable_archive_is_not_kept_data() {
    QTest::addColumn<bool>("from_folder"); // a local mirror folder instead of the server
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<int>("stall_limit_ms"); // 0: the production limit
    QTest::addColumn<QString>("reason");     // empty: what libarchive itself says

    const auto body = [](const QByteArray& bytes) {
        HttpResponse response;
        response.body = bytes;
        return response;
    };
    // Half the archive, and a copy with 64 bytes inverted starting a third of the way in.
    const QByteArray truncated = release_.left(release_.size() / 2);
    QByteArray damaged = release_;
    for (qsizetype i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i)
        damaged[i] = char(~damaged[i]);
    const QString plain = scratch_.filePath(u"plain.tar"_s);
    // A tar archive without gzip, which gets its own message instead of libarchive's.
    test::write_tar(plain, release());
    // One byte over the 16 MiB limit for a single member.
    const QByteArray big_memdisk = release_with_memdisk_of(16 * MiB + 1);
    const QString memdisk_too_large =
        u"'syslinux-6.03/bios/memdisk/memdisk' in the archive is larger than 16 MiB, more than "
        u"any Syslinux boot file."_s;

    // Each bad body is tried twice: served over https, and placed in a mirror folder.
    for (const bool folder : {false, true}) {
        const char* via = folder ? "folder: " : "https: ";
        // The rows are named with a "https: " or "folder: " prefix, such as "https: truncated".
        QTest::addRow("%struncated", via) << folder << body(truncated) << 0 << QString();
        QTest::addRow("%sdamaged", via) << folder << body(damaged) << 0 << QString();
        QTest::addRow("%snot an archive", via)
            << folder << body("plain text, no archive") << 0 << QString();
        QTest::addRow("%star without gzip", via)
            << folder << body(read_file(plain)) << 0 << u"Not a gzip-compressed tar archive."_s;
        QTest::addRow("%smemdisk of 16 MiB and a byte", via)
            << folder << body(big_memdisk) << 0 << memdisk_too_large;
    }

    HttpResponse short_body = body(truncated);
    // The header announces the full size but only half is sent, so the connection closes early.
    short_body.declared_length = release_.size();
    QTest::newRow("https: body shorter than its Content-Length")
        << false << short_body << 0 << u"Connection closed"_s;
    HttpResponse announced_too_large = body(release_);
    // The body is the normal release; it is refused on the announced size alone.
    announced_too_large.declared_length = 64 * MiB + 1;
    QTest::newRow("https: Content-Length over 64 MiB")
        << false << announced_too_large << 0 << ARCHIVE_TOO_LARGE;
    // With no announced size, 64 MiB + 1 bytes must be refused while they arrive.
    HttpResponse arriving_too_large = body(QByteArray(64 * MiB + 1, 'x'));
    arriving_too_large.content_length = false;
    QTest::newRow("https: over 64 MiB arriving without Content-Length")
        << false << arriving_too_large << 0 << ARCHIVE_TOO_LARGE;
    HttpResponse stalled = body(release_);
    // The server stops sending halfway through, and the 300 ms limit in this row makes the fetcher
    // give up.
    stalled.stall_after = release_.size() / 2;
    QTest::newRow("https: stalled body")
        << false << stalled << 300 << u"Timed out: no data arrived for 0.3 seconds."_s;
    // The file itself is over the limit; sparse, so it takes no room.
    HttpResponse sparse;
    // An empty body tells the test function to write the sparse 64 MiB + 1 file instead.
    QTest::newRow("folder: file over 64 MiB") << true << sparse << 0 << ARCHIVE_TOO_LARGE;
}

void TestSyslinuxFetcher::unusable_archive_is_not_kept() {
    QFETCH(bool, from_folder);
    QFETCH(HttpResponse, response);
    QFETCH(int, stall_limit_ms);
    QFETCH(QString, reason);

    QString source = url();
    if (from_folder) {
        // A mirror folder is used only when no override is set, so the override is cleared and the
        // variable points at the folder.
        detail::set_download_overrides({}, {});
        const QString mirror = scratch_.filePath(u"bad-mirror"_s);
        QVERIFY(QDir().mkpath(mirror + u"/pub/linux/utils/boot/syslinux"_s));
        qputenv(qPrintable(MIRROR_VARIABLE), QFile::encodeName(mirror));
        source = mirror + QString::fromLatin1(ARCHIVE_PATH);
        // The folder rows read this file at the mirror path, so the source in the message is a
        // plain path.
        if (response.body.isEmpty())
            test::write_raw_file(source, 64 * MiB + 1);
        else
            write_file(source, response.body);
    } else {
        server_->serve(ARCHIVE_PATH, response);
    }
    if (stall_limit_ms > 0)
        detail::set_download_stall_limit(std::chrono::milliseconds(stall_limit_ms));
    // For rows with no fixed reason, the expected text is whatever the test helper gets from
    // reading the same bytes as a gzip tar.
    if (reason.isEmpty()) {
        write_file(scratch_.filePath(u"bad.tar.gz"_s), response.body);
        reason = test::tar_gz_read_error(scratch_.filePath(u"bad.tar.gz"_s));
        QVERIFY(!reason.isEmpty());
    }

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), PREFIX + source + u": "_s + reason);
    // A stalled server is given up on soon after the limit, not waited for.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(tree(version_dir()), QStringList{});
    // A mirror folder never contacts the server.
    QCOMPARE(server_->requests().size(), from_folder ? 0 : 1);

    // After the failure, a good source must work with no clean-up first, which proves nothing
    // unusable was left behind.
    detail::set_download_overrides(server_->origin(), {pki_.ca});
    server_->serve_body(ARCHIVE_PATH, release_);
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), QString());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(read_file(archive_file()), release_);
}

// An archive in the cache that cannot serve (damaged, or put there by hand)
// is removed and fetched once more; the build goes on.
void TestSyslinuxFetcher::unusable_cached_archive_is_fetched_again_data() {
    // An empty value tells the test to write a sparse file over 64 MiB into the cache.
    QTest::addColumn<QByteArray>("cached"); // empty: a sparse file over 64 MiB
    QTest::newRow("truncated") << release_.left(release_.size() / 2);
    QTest::newRow("not an archive") << QByteArray("plain text, no archive");
    QTest::newRow("memdisk of 16 MiB and a byte") << release_with_memdisk_of(16 * MiB + 1);
    QTest::newRow("over 64 MiB") << QByteArray();
}

void TestSyslinuxFetcher::unusable_cached_archive_is_fetched_again() {
    QFETCH(QByteArray, cached);
    QVERIFY(QDir().mkpath(version_dir()));
    // The bad archive goes straight into the cache, as if an earlier run or a person had left it
    // there.
    if (cached.isEmpty())
        test::write_raw_file(archive_file(), 64 * MiB + 1);
    else
        write_file(archive_file(), cached);
    server_->serve_body(ARCHIVE_PATH, release_);

    Recorder got;
    QCOMPARE(error_of([&] { fetch_syslinux(VERSION, got.progress_callback()); }), QString());
    // The cached archive is tried first, which gives one "Extracting" report; once it proves
    // unusable, the full download sequence follows.
    const Reports expected = Reports{{u"Extracting syslinux modules..."_s, -1.0}} + fresh_reports();
    QCOMPARE(steps_of(got.progress), expected);
    QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    // Exactly one download replaces the unusable archive.
    QCOMPARE(server_->requests().size(), 1);
    QCOMPARE(read_file(archive_file()), release_);
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
}

// When fetching again fails too, the message says where the cache is and
// how to clear it; nothing unusable stays behind.
void TestSyslinuxFetcher::failed_refetch_says_how_to_clear_the_cache_data() {
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<QString>("reason"); // empty: what libarchive says about the body

    HttpResponse truncated;
    truncated.body = release_.left(release_.size() / 2);
    QTest::newRow("the server's copy is truncated too") << truncated << QString();
    HttpResponse not_found;
    not_found.status = 404;
    not_found.body = "gone";
    QTest::newRow("the server has none")
        << not_found << u"Error transferring @url - server replied: Not Found"_s;
}

void TestSyslinuxFetcher::failed_refetch_says_how_to_clear_the_cache() {
    QFETCH(HttpResponse, response);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(version_dir()));
    // The cached archive is cut to a third, so the fetch must download again, and that download
    // fails too.
    write_file(archive_file(), release_.left(release_.size() / 3));
    server_->serve(ARCHIVE_PATH, response);
    if (reason.isEmpty()) {
        write_file(scratch_.filePath(u"bad.tar.gz"_s), response.body);
        reason = test::tar_gz_read_error(scratch_.filePath(u"bad.tar.gz"_s));
    }

    // After the usual failure text, the message gives the cache folder and both ways to clear it.
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }),
             PREFIX + url() + u": "_s + reason.replace(u"@url"_s, url()) +
                 u"\nThe Syslinux cache is in '"_s + version_dir() +
                 u"'. To clear it, choose Tools > Clear Syslinux Cache in the window, or delete "
                 u"that folder."_s);
    // The truncated cached archive is gone too, not only the failed download.
    QCOMPARE(tree(version_dir()), QStringList{});
    QCOMPARE(server_->requests().size(), 1);
}

// A symbolic link where the cache keeps the archive or a boot file is never
// written through or read: it counts as missing, and the fetch puts a file
// of its own in its place.
void TestSyslinuxFetcher::links_in_the_cache_are_replaced_data() {
    QTest::addColumn<QString>("name");       // the cache entry made a link
    QTest::addColumn<bool>("target_exists"); // the link points to an existing file
    QTest::addColumn<int>("requests");       // downloads the fetch makes

    // A link in place of the archive makes it count as missing, so one download follows; a link in
    // place of memdisk is repaired from the cached archive with no download.
    QTest::newRow("archive to a file") << u"syslinux-6.03.tar.gz"_s << true << 1;
    QTest::newRow("archive dangling") << u"syslinux-6.03.tar.gz"_s << false << 1;
    QTest::newRow("boot file to a file") << u"memdisk"_s << true << 0;
    QTest::newRow("boot file dangling") << u"memdisk"_s << false << 0;
}

void TestSyslinuxFetcher::links_in_the_cache_are_replaced() {
    QFETCH(QString, name);
    QFETCH(bool, target_exists);
    QFETCH(int, requests);
    server_->serve_body(ARCHIVE_PATH, release_);
    // For the archive, only the folder is needed to hold the link; for a boot file, a full fetch
    // runs first and then that file is removed.
    if (name.endsWith(u".tar.gz")) {
        QVERIFY(QDir().mkpath(version_dir()));
    } else {
        QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), QString());
        QVERIFY(QFile::remove(version_dir() + u"/"_s + name));
    }
    // The boot-file rows have already made one request, so only the requests after this point are
    // counted.
    const int before = int(server_->requests().size());

    QTemporaryDir outside;
    const QString target = outside.filePath(u"precious"_s);
    if (target_exists)
        write_file(target, "kept");
    // QFile::link creates a symbolic link at the cache entry that points at `target`, whether or
    // not `target` exists.
    QVERIFY(QFile::link(target, version_dir() + u"/"_s + name));
    QVERIFY(!have_syslinux_files(VERSION));

    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), QString());
    QCOMPARE(int(server_->requests().size()) - before, requests);
    const QFileInfo entry(version_dir() + u"/"_s + name);
    QVERIFY(!entry.isSymLink());
    QVERIFY(entry.isFile());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(read_file(archive_file()), release_);
    // Nothing is written through the link: an existing target keeps "kept", and a dangling one is
    // not created.
    QCOMPARE(tree(outside.path()), target_exists ? QStringList{u"precious"_s} : QStringList{});
    if (target_exists)
        QCOMPARE(read_file(target), QByteArray("kept"));
    QVERIFY(have_syslinux_files(VERSION));
}

// The limit refuses what is over it, not what reaches it.
void TestSyslinuxFetcher::member_of_16_mib_is_extracted() {
    server_->serve_body(ARCHIVE_PATH, release_with_memdisk_of(16 * MiB));
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), QString());
    // A member of exactly 16 MiB is accepted and written out in full.
    QCOMPARE(QFileInfo(version_dir() + u"/memdisk"_s).size(), 16 * MiB);
    QCOMPARE(read_file(version_dir() + u"/memdisk"_s), QByteArray(16 * MiB, '\0'));
}

void TestSyslinuxFetcher::redirect_is_followed() {
    const QByteArray moved = "/elsewhere/syslinux-6.03.tar.gz";
    // The original path answers with a redirect to `moved`, and only `moved` serves the archive.
    server_->redirect(ARCHIVE_PATH, moved);
    server_->serve_body(moved, release_);

    Recorder got;
    fetch_syslinux(VERSION, got.progress_callback());
    QCOMPARE(steps_of(got.progress), fresh_reports());
    QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    // Both the original path and the redirect target are requested, in that order.
    QCOMPARE(server_->request_paths(), (QByteArrayList{ARCHIVE_PATH, moved}));
    QCOMPARE(read_file(archive_file()), release_);
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
}

void TestSyslinuxFetcher::fetch_on_a_worker_thread() {
    server_->serve_body(ARCHIVE_PATH, release_);
    QString result;
    QString error;
    Recorder got;
    // Builds fetch on their worker thread while this thread serves.
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        error = error_of([&] { result = fetch_syslinux(VERSION, got.progress_callback()); });
    }));
    QSignalSpy finished(worker.get(), &QThread::finished);
    worker->start();
    // wait runs this thread's event loop while it waits, which is what lets the server answer.
    QVERIFY(finished.wait(300000));
    QCOMPARE(error, QString());
    QCOMPARE(result, version_dir());
    QCOMPARE(steps_of(got.progress), fresh_reports());
    QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(server_->requests().size(), 1);
}

void TestSyslinuxFetcher::local_folder_mirror() {
    detail::set_download_overrides({}, {});
    const QString mirror = scratch_.filePath(u"mirror"_s);
    // The helper returns the archive's path inside the mirror folder.
    const QString source = test::write_syslinux_mirror(mirror, VERSION);
    qputenv(qPrintable(MIRROR_VARIABLE), QFile::encodeName(mirror));
    // For a mirror folder, the address is that plain file path, not a URL.
    QCOMPARE(syslinux_tarball_url(VERSION), source);

    Recorder got;
    QCOMPARE(fetch_syslinux(VERSION, got.progress_callback()), version_dir());
    QCOMPARE(steps_of(got.progress), fresh_reports());
    QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    QCOMPARE(read_file(archive_file()), read_file(source));
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    // Copying from a folder makes no TLS connection at all.
    QCOMPARE(server_->handshakes(), 0);
}

void TestSyslinuxFetcher::local_folder_mirror_without_archive() {
    detail::set_download_overrides({}, {});
    const QString mirror = scratch_.filePath(u"empty-mirror"_s);
    QVERIFY(QDir().mkpath(mirror));
    qputenv(qPrintable(MIRROR_VARIABLE), QFile::encodeName(mirror));
    const QString source = mirror + QString::fromLatin1(ARCHIVE_PATH);

    // A missing file in the mirror folder reports the system's "No such file or directory" after
    // the path.
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }),
             PREFIX + source + u": No such file or directory"_s);
    QCOMPARE(tree(version_dir()), QStringList{});
}

void TestSyslinuxFetcher::download_to_unwritable_destination() {
    server_->serve_body(ARCHIVE_PATH, release_);
    const QString dest = scratch_.filePath(u"no-such-folder/archive.tar.gz"_s);
    // Calls the download step directly; its parent folder does not exist, so opening the
    // destination fails before anything is written.
    QCOMPARE(error_of([&] { detail::download_to(url(), dest, u"Downloading"_s, {}); }),
             QStringLiteral("No such file or directory"));
    QVERIFY(!QFileInfo::exists(dest));
}

void TestSyslinuxFetcher::clear_cache_on_unused_cache() {
    // Clearing an unused cache, in whole or for one version, throws nothing.
    clear_cache();
    clear_cache(VERSION);
    QVERIFY(QFileInfo(cache_->filePath(u"Spindra"_s)).isDir());
    // Afterwards only the Spindra folder is left, with nothing inside it.
    QCOMPARE(tree(cache_->path()), QStringList{u"Spindra"_s});
}

void TestSyslinuxFetcher::clear_cache_scopes() {
    server_->serve_body(ARCHIVE_PATH, release_);
    // A second version, served at its own path, so that clearing one version can be told apart
    // from clearing all.
    server_->serve_body("/pub/linux/utils/boot/syslinux/syslinux-6.04.tar.gz",
                        archive_bytes(test::syslinux_release_members(u"6.04"_s)));
    fetch_syslinux(VERSION);
    fetch_syslinux(u"6.04"_s);
    // A file in the Spindra folder but outside the syslinux cache, which even a full clear must
    // keep.
    write_file(cache_->filePath(u"Spindra/other"_s), "kept");
    // A link inside the cache is removed, never followed.
    QTemporaryDir outside;
    write_file(outside.filePath(u"precious"_s), "kept");
    // A link inside the version folder that points at a folder outside the cache.
    QVERIFY(QFile::link(outside.path(), version_dir() + u"/link"_s));

    // Clearing one version removes only its folder; the other version stays complete, and the link
    // is removed without its target being touched.
    clear_cache(VERSION);
    QVERIFY(!QFileInfo::exists(version_dir()));
    QVERIFY(have_syslinux_files(u"6.04"_s));
    QVERIFY(QFileInfo::exists(outside.filePath(u"precious"_s)));

    clear_cache();
    // Clearing everything removes the whole syslinux folder but leaves other entries under
    // Spindra.
    QCOMPARE(tree(cache_->path()), (QStringList{u"Spindra"_s, u"Spindra/other"_s}));
}

void TestSyslinuxFetcher::bad_versions_are_refused_data() {
    QTest::addColumn<QString>("version");
    // Refused versions: empty, "." and "..", any path with either kind of slash, an absolute path,
    // and a trailing slash.
    for (const char* version : {"", ".", "..", "../x", "..\\x", "a/b", "a\\b", "/abs", "6.03/"})
        QTest::newRow(*version ? version : "empty") << QString::fromUtf8(version);
}

void TestSyslinuxFetcher::bad_versions_are_refused() {
    QFETCH(QString, version);
    // A cache in use, so that a deletion that escaped would show.
    QVERIFY(QDir().mkpath(version_dir()));
    write_file(version_dir() + u"/marker"_s, "kept");
    write_file(cache_->filePath(u"x"_s), "kept");
    const QStringList before = tree(cache_->path());
    const QStringList parent_before = tree(scratch_.path());

    const QString expected = u"Invalid Syslinux version '"_s + version +
                             u"': it must be one plain name, not empty, not '.' or '..', and "
                             "without '/' or '\\'."_s;
    // All five entry points check the version first and throw the same message.
    QCOMPARE(error_of([&] { syslinux_cache_dir(version); }), expected);
    QCOMPARE(error_of([&] { syslinux_tarball_url(version); }), expected);
    QCOMPARE(error_of([&] { have_syslinux_files(version); }), expected);
    QCOMPARE(error_of([&] { fetch_syslinux(version); }), expected);
    QCOMPARE(error_of([&] { clear_cache(version); }), expected);

    QCOMPARE(tree(cache_->path()), before);
    QCOMPARE(tree(scratch_.path()), parent_before);
    // A refused version never reaches the network.
    QCOMPARE(server_->handshakes(), 0);
}

// The server sends half the archive and stalls; the stop comes
// from another thread, as the window's does.
void TestSyslinuxFetcher::stop_during_download() {
    HttpResponse stalling;
    stalling.body = release_;
    // The server sends half the archive and then sends nothing more, so the download can only end
    // by being stopped.
    stalling.stall_after = release_.size() / 2;
    server_->serve(ARCHIVE_PATH, stalling);
    test::Stopper stopper;
    Reports reports;
    // Starts true and is ANDed with each check, so a single bad report makes it false.
    bool partial_written = true;
    const auto progress = [&](const QString& message, double fraction) {
        reports.append({message, fraction});
        if (message == DOWNLOADING && fraction >= 0.0) {
            // What has been reported is in the file already, under a name of
            // its own: the archive's name is for complete ones.
            const QFileInfoList entries =
                QDir(version_dir()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
            partial_written = partial_written && entries.size() == 1 &&
                              entries[0].fileName().startsWith(u"syslinux-6.03.tar.gz.part-"_s) &&
                              entries[0].size() == qRound64(fraction * double(release_.size()));
            // The stop is asked for 200 ms after a piece is reported, by then during the stall.
            stopper.stop_later(200ms);
        }
    };
    // error_of<Cancelled> catches the Cancelled type and returns its message.
    QCOMPARE(test::error_of<Cancelled>([&] { fetch_syslinux(VERSION, progress, stopper.token()); }),
             QStringLiteral("Cancelled."));
    // The stop must take effect within a second, not wait for the stall limit.
    QVERIFY2(stopper.ms_since_stop() < 1000, qPrintable(QString::number(stopper.ms_since_stop())));
    QCOMPARE(steps_of(reports), (Reports{{DOWNLOADING, -1.0}}));
    const QList<double> fractions = download_fractions(reports);
    QVERIFY(!fractions.isEmpty());
    // No fraction reported goes beyond what the server sent before stalling.
    QVERIFY(fractions.last() * double(release_.size()) <= double(stalling.stall_after.value_or(0)));
    QVERIFY(partial_written);
    // After the stop, the partial file is removed and nothing is left in the version folder.
    QCOMPARE(tree(version_dir()), QStringList{});
}

// Extraction ends between files; the complete archive stays for the next fetch.
void TestSyslinuxFetcher::stop_during_extraction() {
    server_->serve_body(ARCHIVE_PATH, release_);
    test::Stopper stopper;
    Reports reports;
    const auto progress = [&](const QString& message, double fraction) {
        reports.append({message, fraction});
        // Stops at the first file extracted; the fetch then ends before the next file.
        if (message.startsWith(u"Extracted "))
            stopper.stop();
    };
    QCOMPARE(test::error_of<Cancelled>([&] { fetch_syslinux(VERSION, progress, stopper.token()); }),
             QStringLiteral("Cancelled."));
    QVERIFY(stopper.ms_since_stop() < 1000);
    const Reports fresh = fresh_reports();
    QCOMPARE(steps_of(reports),
             fresh.mid(0, fresh.indexOf({QStringLiteral("Extracted isolinux.bin"), 1.0 / 12}) + 1));
    QVERIFY(test::rises_to_one(download_fractions(reports)));
    // Only the first file and the complete archive remain.
    QCOMPARE(tree(version_dir()),
             (QStringList{QStringLiteral("isolinux.bin"), QStringLiteral("syslinux-6.03.tar.gz")}));
    QCOMPARE(read_file(archive_file()), release_);

    // The next fetch finishes from the kept archive, without a second request.
    QCOMPARE(fetch_syslinux(VERSION), version_dir());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(server_->requests().size(), 1);
}

void TestSyslinuxFetcher::stop_before_the_fetch() {
    server_->serve_body(ARCHIVE_PATH, release_);
    test::Stopper stopper;
    // The token is already stopped before the fetch begins.
    stopper.stop();
    Recorder got;
    QCOMPARE(test::error_of<Cancelled>(
                 [&] { fetch_syslinux(VERSION, got.progress_callback(), stopper.token()); }),
             QStringLiteral("Cancelled."));
    QVERIFY(stopper.ms_since_stop() < 1000);
    // A fetch stopped before it starts makes no report, no connection and no version folder.
    QCOMPARE(got.progress, Reports());
    QCOMPARE(server_->handshakes(), 0);
    QVERIFY(!QFileInfo::exists(version_dir()));
}

QTEST_GUILESS_MAIN(TestSyslinuxFetcher)
#include "test_syslinux_fetcher.moc"
