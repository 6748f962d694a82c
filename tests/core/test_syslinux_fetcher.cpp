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
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

using namespace spindra;
using namespace std::chrono_literals;
using spindra::test::HttpResponse;
using spindra::test::HttpsServer;
using spindra::test::Recorder;
using spindra::test::TarMember;
using Members = std::vector<TarMember>;
using Reports = QList<test::Report>;
using Contents = QMap<QString, QByteArray>;

Q_DECLARE_METATYPE(Members)
Q_DECLARE_METATYPE(HttpResponse)

namespace {

const QString VERSION = QStringLiteral("6.03");
const QByteArray ARCHIVE_PATH = "/pub/linux/utils/boot/syslinux/syslinux-6.03.tar.gz";
const QString PREFIX = QStringLiteral("Failed to download syslinux 6.03 from ");
const QString MIRROR_VARIABLE = QStringLiteral("SPINDRA_SYSLINUX_MIRROR");
// The release's BIOS members come in this order, which is also the copy order.
const QStringList BIOS_NAMES{u"isolinux.bin"_s, u"memdisk"_s,      u"ldlinux.c32"_s,
                             u"libcom32.c32"_s, u"libutil.c32"_s,  u"libmenu.c32"_s,
                             u"menu.c32"_s,     u"vesamenu.c32"_s, u"libgpl.c32"_s,
                             u"chain.c32"_s,    u"reboot.c32"_s,   u"poweroff.c32"_s};
const QString DOWNLOADING = QStringLiteral("Downloading syslinux 6.03...");

using test::error_of;
using test::read_file;
using test::write_file;

// What a fetch that downloads and extracts a full release reports, without
// the download's fractions, which come once per piece received (see
// download_fractions()).
Reports fresh_reports() {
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
        if (report.message != DOWNLOADING || report.fraction < 0.0)
            steps << report;
    }
    return steps;
}

// The download's fractions: they rise to 1.0 when the size is known, and
// there are none when it is not.
QList<double> download_fractions(const Reports& reports) {
    QList<double> fractions = test::fractions_of(reports, DOWNLOADING);
    fractions.removeAll(-1.0);
    return fractions;
}

QByteArray distribution(const QString& name) {
    return read_file(test::distribution_bios_file(name));
}

// Every path below `root`, relative to it, sorted.
QStringList tree(const QString& root) {
    QStringList paths;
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
    void unreadable_archive_fails_until_cleared_data();
    void unreadable_archive_fails_until_cleared();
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
    QString cache_root() const { return cache_->filePath(u"Spindra/syslinux"_s); }
    QString version_dir(const QString& version = VERSION) const {
        return cache_root() + u"/"_s + version;
    }
    QString archive_file() const { return version_dir() + u"/syslinux-6.03.tar.gz"_s; }
    QString url() const { return server_->origin() + QString::fromLatin1(ARCHIVE_PATH); }
    QByteArray archive_bytes(const Members& members);
    // The BIOS files in `dir` that are missing or differ from the distribution's.
    QStringList not_from_distribution(const QString& dir) const;

    test::TestPki pki_;
    test::TestPki untrusted_pki_;
    QTemporaryDir scratch_;
    QByteArray release_;
    std::unique_ptr<QTemporaryDir> cache_;
    std::unique_ptr<HttpsServer> server_;
    // Each test's own cache, and no mirror but the one a test sets.
    std::optional<test::EnvGuard> cache_home_, mirror_;
};

QByteArray TestSyslinuxFetcher::archive_bytes(const Members& members) {
    const QString path = scratch_.filePath(u"archive.tar.gz"_s);
    test::write_tar_gz(path, members);
    return read_file(path);
}

QStringList TestSyslinuxFetcher::not_from_distribution(const QString& dir) const {
    QStringList wrong;
    for (const QString& name : BIOS_NAMES) {
        if (!QFileInfo(dir + u"/"_s + name).isFile() ||
            read_file(dir + u"/"_s + name) != distribution(name))
            wrong << name;
    }
    return wrong;
}

void TestSyslinuxFetcher::initTestCase() {
    QVERIFY(scratch_.isValid());
    pki_ = test::make_test_pki();
    untrusted_pki_ = test::make_test_pki(QStringLiteral("Untrusted Test CA"));
    release_ = archive_bytes(release());
}

void TestSyslinuxFetcher::init() {
    cache_ = std::make_unique<QTemporaryDir>();
    QVERIFY(cache_->isValid());
    cache_home_.emplace("XDG_CACHE_HOME", QFile::encodeName(cache_->path()));
    mirror_.emplace("SPINDRA_SYSLINUX_MIRROR", std::nullopt);
    server_ = std::make_unique<HttpsServer>(pki_);
    detail::set_download_overrides(server_->origin(), {pki_.ca});
}

void TestSyslinuxFetcher::cleanup() {
    detail::set_download_overrides({}, {});
    mirror_.reset();
    cache_home_.reset();
    server_.reset();
    cache_.reset();
}

void TestSyslinuxFetcher::bundled_roots_are_embedded() {
    const QList<QSslCertificate> roots = detail::bundled_ca_certificates();
    const QByteArray source = read_file(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    QVERIFY(!source.isEmpty());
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
    auto refused = [](const QString& value) -> QString {
        return u"SPINDRA_SYSLINUX_MIRROR must be an https:// origin (such as "
               "https://www.kernel.org) or an absolute folder path, not '"_s +
               value + u"'."_s;
    };
    QTest::newRow("built-in") << false << "" << detail::built_in_origin() + path << "";
    QTest::newRow("test override") << true << "" << u"@server"_s + path << "";
    QTest::newRow("test override beats variable") << true << "@/m" << u"@server"_s + path << "";
    QTest::newRow("https origin") << false << "https://mirror.example"
                                  << u"https://mirror.example"_s + path << "";
    QTest::newRow("https origin, port and slash")
        << false << "https://mirror.example:8443/" << u"https://mirror.example:8443"_s + path << "";
    QTest::newRow("folder") << false << "@/m" << u"@/m"_s + path << "";
    QTest::newRow("folder with slash") << false << "@/m/" << u"@/m"_s + path << "";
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
    expected.replace(QStringLiteral("@server"), server_->origin()).replace(u'@', scratch_.path());

    if (error.isEmpty()) {
        QCOMPARE(syslinux_tarball_url(VERSION), expected);
        QVERIFY(detail::built_in_origin().startsWith(QStringLiteral("https://")));
        return;
    }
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
    if (content_length)
        QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    else
        QCOMPARE(download_fractions(got.progress), QList<double>());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(read_file(archive_file()), release_);
    QVERIFY(have_syslinux_files(VERSION));

    QCOMPARE(server_->request_paths(), QByteArrayList{ARCHIVE_PATH});
    const test::HttpRequest& request = server_->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QByteArrayList agents;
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
    QCOMPARE(got.progress, (Reports{{u"Using cached syslinux binaries."_s, 1.0}}));
    QCOMPARE(server_->requests().size(), 1);
}

void TestSyslinuxFetcher::lost_file_is_extracted_again_from_the_archive() {
    server_->serve_body(ARCHIVE_PATH, release_);
    fetch_syslinux(VERSION);
    QVERIFY(QFile::remove(version_dir() + u"/libutil.c32"_s));
    write_file(version_dir() + u"/menu.c32"_s, "stale");
    QVERIFY(!have_syslinux_files(VERSION));

    Recorder got;
    fetch_syslinux(VERSION, got.progress_callback());
    Reports expected = fresh_reports();
    expected.removeFirst(); // nothing is downloaded
    QCOMPARE(got.progress, expected);
    QCOMPARE(server_->requests().size(), 1);
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
}

void TestSyslinuxFetcher::files_without_archive_count_as_cached() {
    server_->serve_body(ARCHIVE_PATH, release_);
    fetch_syslinux(VERSION);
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
    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), error);

    // Whatever was found stays, and so does the archive.
    QCOMPARE(read_file(archive_file()), archive);
    for (const QString& name : BIOS_NAMES) {
        const QFileInfo file(version_dir() + u"/"_s + name);
        if (missing.contains(name)) {
            QVERIFY2(!file.exists() && !file.isSymLink(), qPrintable(name));
            continue;
        }
        QVERIFY2(file.isFile() && !file.isSymLink(), qPrintable(name));
        QVERIFY2(read_file(file.filePath()) == contents.value(name, distribution(name)),
                 qPrintable(name));
    }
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
    if (through_variable) {
        detail::set_download_overrides({}, {});
        qputenv(qPrintable(MIRROR_VARIABLE), server_->origin().toUtf8());
    } else {
        detail::set_download_overrides(server_->origin(), {untrusted_pki_.ca});
    }
    server_->serve_body(ARCHIVE_PATH, release_);

    const QString error = error_of([] { fetch_syslinux(VERSION); });
    QVERIFY2(error.startsWith(PREFIX + url() + u": "_s), qPrintable(error));
    QVERIFY2(error.size() > (PREFIX + url() + u": "_s).size(), qPrintable(error));
    QCOMPARE(server_->handshakes(), 1);
    QCOMPARE(server_->requests().size(), 0);
    QCOMPARE(tree(version_dir()), QStringList{});
}

void TestSyslinuxFetcher::unreadable_archive_fails_until_cleared_data() {
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("error"); // empty: what libarchive itself says about the file

    QTest::newRow("truncated") << release_.left(release_.size() / 2) << "";
    QByteArray damaged = release_;
    for (qsizetype i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i)
        damaged[i] = char(~damaged[i]);
    QTest::newRow("damaged") << damaged << "";
    QTest::newRow("not an archive") << QByteArray("plain text, no archive") << "";
    const QString plain = scratch_.filePath(u"plain.tar"_s);
    test::write_tar(plain, release());
    QTest::newRow("tar without gzip") << read_file(plain) << "@: not a gzip-compressed tar archive";
}

void TestSyslinuxFetcher::unreadable_archive_fails_until_cleared() {
    QFETCH(QByteArray, archive);
    QFETCH(QString, error);

    server_->serve_body(ARCHIVE_PATH, archive);
    write_file(scratch_.filePath(u"bad.tar.gz"_s), archive);
    const QString expected = error.isEmpty()
                                 ? test::tar_gz_read_error(scratch_.filePath(u"bad.tar.gz"_s))
                                 : error.replace(u'@', archive_file());
    QVERIFY(!expected.isEmpty());

    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(error_of([] { fetch_syslinux(VERSION); }), expected);
        QCOMPARE(read_file(archive_file()), archive);
    }
    QCOMPARE(server_->requests().size(), 1);

    clear_cache();
    QVERIFY(!QFileInfo::exists(cache_root()));
    server_->serve_body(ARCHIVE_PATH, release_);
    QCOMPARE(fetch_syslinux(VERSION), version_dir());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(server_->requests().size(), 2);
}

void TestSyslinuxFetcher::redirect_is_followed() {
    const QByteArray moved = "/elsewhere/syslinux-6.03.tar.gz";
    server_->redirect(ARCHIVE_PATH, moved);
    server_->serve_body(moved, release_);

    Recorder got;
    fetch_syslinux(VERSION, got.progress_callback());
    QCOMPARE(steps_of(got.progress), fresh_reports());
    QVERIFY(test::rises_to_one(download_fractions(got.progress)));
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
    const QString source = test::write_syslinux_mirror(mirror, VERSION);
    qputenv(qPrintable(MIRROR_VARIABLE), QFile::encodeName(mirror));
    QCOMPARE(syslinux_tarball_url(VERSION), source);

    Recorder got;
    QCOMPARE(fetch_syslinux(VERSION, got.progress_callback()), version_dir());
    QCOMPARE(steps_of(got.progress), fresh_reports());
    QVERIFY(test::rises_to_one(download_fractions(got.progress)));
    QCOMPARE(read_file(archive_file()), read_file(source));
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(server_->handshakes(), 0);
}

void TestSyslinuxFetcher::local_folder_mirror_without_archive() {
    detail::set_download_overrides({}, {});
    const QString mirror = scratch_.filePath(u"empty-mirror"_s);
    QVERIFY(QDir().mkpath(mirror));
    qputenv(qPrintable(MIRROR_VARIABLE), QFile::encodeName(mirror));
    const QString source = mirror + QString::fromLatin1(ARCHIVE_PATH);

    QCOMPARE(error_of([] { fetch_syslinux(VERSION); }),
             PREFIX + source + u": No such file or directory"_s);
    QCOMPARE(tree(version_dir()), QStringList{});
}

void TestSyslinuxFetcher::download_to_unwritable_destination() {
    server_->serve_body(ARCHIVE_PATH, release_);
    const QString dest = scratch_.filePath(u"no-such-folder/archive.tar.gz"_s);
    QCOMPARE(error_of([&] { detail::download_to(url(), dest, u"Downloading"_s, {}); }),
             QStringLiteral("No such file or directory"));
    QVERIFY(!QFileInfo::exists(dest));
}

void TestSyslinuxFetcher::clear_cache_on_unused_cache() {
    clear_cache();
    clear_cache(VERSION);
    QVERIFY(QFileInfo(cache_->filePath(u"Spindra"_s)).isDir());
    QCOMPARE(tree(cache_->path()), QStringList{u"Spindra"_s});
}

void TestSyslinuxFetcher::clear_cache_scopes() {
    server_->serve_body(ARCHIVE_PATH, release_);
    server_->serve_body("/pub/linux/utils/boot/syslinux/syslinux-6.04.tar.gz",
                        archive_bytes(test::syslinux_release_members(u"6.04"_s)));
    fetch_syslinux(VERSION);
    fetch_syslinux(u"6.04"_s);
    write_file(cache_->filePath(u"Spindra/other"_s), "kept");
    // A link inside the cache is removed, never followed.
    QTemporaryDir outside;
    write_file(outside.filePath(u"precious"_s), "kept");
    QVERIFY(QFile::link(outside.path(), version_dir() + u"/link"_s));

    clear_cache(VERSION);
    QVERIFY(!QFileInfo::exists(version_dir()));
    QVERIFY(have_syslinux_files(u"6.04"_s));
    QVERIFY(QFileInfo::exists(outside.filePath(u"precious"_s)));

    clear_cache();
    QCOMPARE(tree(cache_->path()), (QStringList{u"Spindra"_s, u"Spindra/other"_s}));
}

void TestSyslinuxFetcher::bad_versions_are_refused_data() {
    QTest::addColumn<QString>("version");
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
    QCOMPARE(error_of([&] { syslinux_cache_dir(version); }), expected);
    QCOMPARE(error_of([&] { syslinux_tarball_url(version); }), expected);
    QCOMPARE(error_of([&] { have_syslinux_files(version); }), expected);
    QCOMPARE(error_of([&] { fetch_syslinux(version); }), expected);
    QCOMPARE(error_of([&] { clear_cache(version); }), expected);

    QCOMPARE(tree(cache_->path()), before);
    QCOMPARE(tree(scratch_.path()), parent_before);
    QCOMPARE(server_->handshakes(), 0);
}

// The server sends three chunks of the archive and stalls; the stop comes
// from another thread, as the window's does.
void TestSyslinuxFetcher::stop_during_download() {
    HttpResponse stalling;
    stalling.body = release_;
    stalling.stall_after = release_.size() / 2;
    server_->serve(ARCHIVE_PATH, stalling);
    test::Stopper stopper;
    Reports reports;
    bool partial_written = true;
    const auto progress = [&](const QString& message, double fraction) {
        reports.append({message, fraction});
        if (message == DOWNLOADING && fraction >= 0.0) {
            // What has been reported is in the file already.
            partial_written = partial_written && QFileInfo(archive_file()).size() ==
                                                     qRound64(fraction * double(release_.size()));
            stopper.stop_later(200ms);
        }
    };
    QCOMPARE(test::error_of<Cancelled>([&] { fetch_syslinux(VERSION, progress, stopper.token()); }),
             QStringLiteral("Cancelled."));
    QVERIFY2(stopper.ms_since_stop() < 1000, qPrintable(QString::number(stopper.ms_since_stop())));
    QCOMPARE(steps_of(reports), (Reports{{DOWNLOADING, -1.0}}));
    const QList<double> fractions = download_fractions(reports);
    QVERIFY(!fractions.isEmpty());
    QVERIFY(fractions.last() * double(release_.size()) <= double(stalling.stall_after.value_or(0)));
    QVERIFY(partial_written);
    QCOMPARE(tree(version_dir()), QStringList{});
}

// Extraction ends between files; the complete archive stays for the next fetch.
void TestSyslinuxFetcher::stop_during_extraction() {
    server_->serve_body(ARCHIVE_PATH, release_);
    test::Stopper stopper;
    Reports reports;
    const auto progress = [&](const QString& message, double fraction) {
        reports.append({message, fraction});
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
    QCOMPARE(tree(version_dir()),
             (QStringList{QStringLiteral("isolinux.bin"), QStringLiteral("syslinux-6.03.tar.gz")}));
    QCOMPARE(read_file(archive_file()), release_);

    QCOMPARE(fetch_syslinux(VERSION), version_dir());
    QCOMPARE(not_from_distribution(version_dir()), QStringList());
    QCOMPARE(server_->requests().size(), 1);
}

void TestSyslinuxFetcher::stop_before_the_fetch() {
    server_->serve_body(ARCHIVE_PATH, release_);
    test::Stopper stopper;
    stopper.stop();
    Recorder got;
    QCOMPARE(test::error_of<Cancelled>(
                 [&] { fetch_syslinux(VERSION, got.progress_callback(), stopper.token()); }),
             QStringLiteral("Cancelled."));
    QVERIFY(stopper.ms_since_stop() < 1000);
    QCOMPARE(got.progress, Reports());
    QCOMPARE(server_->handshakes(), 0);
    QVERIFY(!QFileInfo::exists(version_dir()));
}

QTEST_GUILESS_MAIN(TestSyslinuxFetcher)
#include "test_syslinux_fetcher.moc"
