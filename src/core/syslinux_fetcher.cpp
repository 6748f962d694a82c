#include "core/syslinux_fetcher.h"

#include "core/error.h"
#include "core/fs_util.h"
#include "core/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace spindra {

namespace {

constexpr qint64 CHUNK_SIZE = 65536;
// How often a running download looks for a stop request.
constexpr int STOP_POLL_MS = 50;
const QString MIRROR_FOLDER = QStringLiteral("/pub/linux/utils/boot/syslinux/");
const QString USER_AGENT = QStringLiteral("spindra/syslinux-fetcher");
const QString CA_BUNDLE_RESOURCE = QStringLiteral(":/spindra/ca-certificates.crt");
constexpr const char* MIRROR_VARIABLE = "SPINDRA_SYSLINUX_MIRROR";

void report(const ProgressCallback& progress, const QString& message, double fraction) {
    if (progress)
        progress(message, fraction);
}

// The version becomes a folder name and part of a file name, so anything that
// could climb out of the cache or split into two components is refused.
void check_version(const QString& version) {
    if (version.isEmpty() || version.contains(u'/') || version.contains(u'\\') || version == u"." ||
        version == u"..")
        throw Error(QStringLiteral("Invalid Syslinux version '%1': it must be one plain name, "
                                   "not empty, not '.' or '..', and without '/' or '\\'.")
                        .arg(version));
}

QString archive_name(const QString& version) {
    return QStringLiteral("syslinux-") + version + QStringLiteral(".tar.gz");
}

QString without_trailing_slashes(QString text) {
    while (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    return text;
}

bool is_https(const QString& address) {
    return address.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// An https:// origin: scheme and host (and port), nothing after them.
bool is_https_origin(const QString& text) {
    if (!is_https(text))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() && !url.hasFragment();
}

QSslConfiguration tls_trusting(const QList<QSslCertificate>& roots) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replacing the CA list also stops Qt from loading the system's roots on demand.
    config.setCaCertificates(roots);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

// Built once, on the first download, and shared by every later one.
const QSslConfiguration& bundled_tls() {
    static const QSslConfiguration config = tls_trusting(detail::bundled_ca_certificates());
    return config;
}

struct Overrides {
    QString origin;
    std::optional<QSslConfiguration> tls;
};

std::mutex overrides_mutex;
Overrides overrides;

Overrides current_overrides() {
    const std::lock_guard lock(overrides_mutex);
    return overrides;
}

QSslConfiguration download_tls() {
    const Overrides current = current_overrides();
    return current.tls ? *current.tls : bundled_tls();
}

// The address of the release archive, checked before anything touches the disk.
QString tarball_address(const QString& version) {
    const QString path = MIRROR_FOLDER + archive_name(version);
    const Overrides current = current_overrides();
    if (!current.origin.isEmpty())
        return without_trailing_slashes(current.origin) + path;
    const QString mirror = qEnvironmentVariable(MIRROR_VARIABLE);
    if (mirror.isEmpty())
        return detail::built_in_origin() + path;
    if (is_https_origin(mirror))
        return without_trailing_slashes(mirror) + path;
    // Plain HTTP and other schemes would bypass certificate checks, and a
    // relative folder would depend on the working directory: both refused.
    const QString folder = QDir::fromNativeSeparators(mirror);
    if (!is_https(mirror) && !mirror.contains(QStringLiteral("://")) &&
        QDir::isAbsolutePath(folder))
        return without_trailing_slashes(folder) + path;
    throw Error(QStringLiteral("%1 must be an https:// origin (such as https://www.kernel.org) "
                               "or an absolute folder path, not '%2'.")
                    .arg(QLatin1String(MIRROR_VARIABLE), mirror));
}

// Far beyond any Syslinux release: a larger download or boot file is refused
// rather than left to fill the disk, the memory or the disc.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 MAX_ARCHIVE_BYTES = 64 * MiB;
constexpr qint64 MAX_MEMBER_BYTES = 16 * MiB;
// How long a download may receive nothing before it is given up.
constexpr std::chrono::milliseconds DEFAULT_STALL_LIMIT = std::chrono::seconds(60);
std::atomic<std::chrono::milliseconds::rep> stall_limit_ms{DEFAULT_STALL_LIMIT.count()};

QString archive_too_large() {
    return QStringLiteral("The archive is larger than 64 MiB, more than any Syslinux release.");
}

QString member_too_large(const QString& member) {
    return QStringLiteral("'%1' in the archive is larger than 16 MiB, more than any Syslinux "
                          "boot file.")
        .arg(member);
}

// Fills whole chunks of CHUNK_SIZE bytes (the last one may be shorter),
// writes each and reports progress against the expected size. Refuses more
// than MAX_ARCHIVE_BYTES, announced or arriving.
class ChunkWriter {
public:
    ChunkWriter(ReplacingFile& out, const QString& message, const ProgressCallback& progress)
        : out_(out), message_(message), progress_(progress) {
        chunk_.reserve(CHUNK_SIZE);
    }

    std::optional<QString> expect(qint64 expected) {
        expected_ = expected;
        if (expected > MAX_ARCHIVE_BYTES)
            return archive_too_large();
        return std::nullopt;
    }
    qint64 room() const { return CHUNK_SIZE - chunk_.size(); }

    std::optional<QString> add(const QByteArray& data) {
        if (received_ + chunk_.size() + data.size() > MAX_ARCHIVE_BYTES)
            return archive_too_large();
        chunk_.append(data);
        return chunk_.size() == CHUNK_SIZE ? flush() : std::nullopt;
    }

    // After the last byte: writes the rest, checks that everything announced
    // has arrived and closes the file.
    std::optional<QString> finish() {
        if (auto failure = flush())
            return failure;
        if (expected_ > 0 && received_ != expected_)
            return QStringLiteral("The transfer ended after %1 of %2 bytes.")
                .arg(received_)
                .arg(expected_);
        return out_.close();
    }

private:
    std::optional<QString> flush() {
        if (chunk_.isEmpty())
            return std::nullopt;
        if (auto failure = out_.write(chunk_.constData(), chunk_.size()))
            return failure;
        received_ += chunk_.size();
        chunk_.clear();
        if (progress_ && expected_ > 0)
            progress_(message_, std::min(1.0, static_cast<double>(received_) /
                                                  static_cast<double>(expected_)));
        return std::nullopt;
    }

    ReplacingFile& out_;
    const QString& message_;
    const ProgressCallback& progress_;
    QByteArray chunk_;
    qint64 expected_ = 0;
    qint64 received_ = 0;
};

void copy_local(const QString& source, ReplacingFile& out, const QString& message,
                const ProgressCallback& progress, const std::stop_token& stop) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(in.errorString());
    ChunkWriter writer(out, message, progress);
    if (auto failure = writer.expect(in.size()))
        throw Error(*failure);
    for (;;) {
        throw_if_stopped(stop);
        const QByteArray data = in.read(writer.room());
        if (data.isEmpty())
            break;
        if (auto failure = writer.add(data))
            throw Error(*failure);
    }
    if (in.error() != QFileDevice::NoError)
        throw Error(in.errorString());
    if (auto failure = writer.finish())
        throw Error(*failure);
}

// Content-Length as a decimal count; absent or empty is 0, anything else
// that is not all digits is a failure.
std::optional<qint64> parse_content_length(const QByteArray& raw) {
    const QByteArray text = raw.trimmed();
    if (text.isEmpty())
        return 0;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

void https_get(const QString& url, ReplacingFile& out, const QString& message,
               const ProgressCallback& progress, const std::stop_token& stop) {
    // Without an application object Qt's network stack never delivers anything.
    if (!QCoreApplication::instance())
        throw Error(QStringLiteral("Downloads need a running QCoreApplication."));

    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, USER_AGENT);
    request.setSslConfiguration(download_tls());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    ChunkWriter writer(out, message, progress);
    bool body_started = false;
    QString failure;
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Keeps Qt from buffering more than one chunk ahead of the disk.
    reply->setReadBufferSize(CHUNK_SIZE);

    const auto fail = [&](const QString& why) {
        if (failure.isEmpty())
            failure = why;
        reply->abort();
    };
    // Only a success response carries the archive; redirect and error bodies do not.
    const auto success_status = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    };
    // The body starts once the final response's headers are known.
    const auto start_body = [&]() -> bool {
        if (body_started)
            return true;
        const QByteArray raw = reply->rawHeader("Content-Length");
        const std::optional<qint64> expected = parse_content_length(raw);
        if (!expected) {
            fail(QStringLiteral("Invalid Content-Length '%1'").arg(QString::fromLatin1(raw)));
            return false;
        }
        if (auto why = writer.expect(*expected)) {
            fail(*why);
            return false;
        }
        body_started = true;
        return true;
    };
    const auto pump = [&] {
        qint64 available;
        while (failure.isEmpty() && (available = reply->bytesAvailable()) > 0) {
            if (auto why = writer.add(reply->read(std::min(available, writer.room()))))
                fail(*why);
        }
    };

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (!failure.isEmpty())
            return;
        if (!success_status()) {
            // Drained, or the bounded read buffer would stall the reply.
            reply->readAll();
            return;
        }
        if (start_body())
            pump();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A server that goes silent would otherwise hold the build forever.
    const std::chrono::milliseconds stall_limit = detail::download_stall_limit();
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(stall_limit);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        fail(QStringLiteral("Timed out: no data arrived for %1 seconds.")
                 .arg(static_cast<double>(stall_limit.count()) / 1000.0));
    });
    const auto progressed = [&] { stall.start(); };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &stall, progressed);
    QObject::connect(reply.get(), &QNetworkReply::redirected, &stall, progressed);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &stall, progressed);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &stall, progressed);
    // The stop may be requested on another thread; the reply belongs to this
    // one, so the loop looks at the token itself and aborts from here.
    bool stopped = false;
    QTimer stop_poll;
    QObject::connect(&stop_poll, &QTimer::timeout, &loop, [&] {
        if (stop.stop_requested() && !stopped) {
            stopped = true;
            reply->abort();
        }
    });
    if (stop.stop_possible())
        stop_poll.start(STOP_POLL_MS);
    if (!reply->isFinished()) {
        stall.start();
        loop.exec();
    }
    stall.stop();
    stop_poll.stop();
    // The partial file goes with the caller's `out`.
    if (stopped)
        throw Cancelled();

    if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && !success_status())
        failure = QStringLiteral("Unexpected HTTP status %1")
                      .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && start_body()) {
        pump();
        if (failure.isEmpty()) {
            if (auto why = writer.finish())
                failure = *why;
        }
    }
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();
    if (!failure.isEmpty())
        throw Error(failure);
}

// An archive that cannot serve: unreadable, not a gzip-compressed tar, or
// beyond the limits. Such an archive is never kept in the cache.
class BadArchive : public Error {
public:
    using Error::Error;
};

// libarchive's own message, passed on unchanged.
[[noreturn]] void throw_reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    throw BadArchive(text ? QString::fromLocal8Bit(text)
                          : QStringLiteral("Cannot read the Syslinux archive"));
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Reader open_tar_gz(const QString& path) {
    // A file already in the cache is held to the same limit as a download.
    const std::optional<FileStatus> status = stat_follow(path);
    if (status && status->size > MAX_ARCHIVE_BYTES)
        throw BadArchive(archive_too_large());
    Reader reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), CHUNK_SIZE) !=
        ARCHIVE_OK)
        throw_reader_error(reader.get());
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        throw BadArchive(QStringLiteral("Not a gzip-compressed tar archive."));
    return reader;
}

// The next member's header; false at the end of the archive.
bool next_member(archive* reader, archive_entry*& entry) {
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF)
        return false;
    if (status < ARCHIVE_WARN)
        throw_reader_error(reader);
    return true;
}

QString member_path(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(entry);
    return raw ? QString::fromLocal8Bit(raw) : QString();
}

struct Pick {
    qsizetype member;
    QString name;
};

// Reads every header of the archive (so damage anywhere fails before a file
// is written) and decides which member supplies each required name; a member
// that would supply one but is too large refuses the whole archive.
std::vector<Pick> plan_extraction(const QString& archive_path, const std::stop_token& stop) {
    const Reader reader = open_tar_gz(archive_path);
    std::vector<Pick> picks;
    QStringList taken;
    archive_entry* entry = nullptr;
    for (qsizetype index = 0; next_member(reader.get(), entry); ++index) {
        throw_if_stopped(stop);
        // libarchive gives hard links file type 0 and a target; test that first.
        const bool regular =
            archive_entry_hardlink(entry) == nullptr && archive_entry_filetype(entry) == AE_IFREG;
        if (regular && picks.size() < static_cast<size_t>(REQUIRED_BIOS_FILES.size())) {
            const QString path = member_path(entry);
            const QString name = path.mid(path.lastIndexOf(u'/') + 1);
            const QString lower = path.toLower();
            if (REQUIRED_BIOS_FILES.contains(name) && !taken.contains(name) &&
                !lower.contains(u"/efi32/") && !lower.contains(u"/efi64/")) {
                if (archive_entry_size(entry) > MAX_MEMBER_BYTES)
                    throw BadArchive(member_too_large(path));
                picks.push_back({index, name});
                taken << name;
            }
        }
        if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN)
            throw_reader_error(reader.get());
    }
    return picks;
}

// Streams the current member into `path` by way of a new file, stopping at
// MAX_MEMBER_BYTES whatever its header said.
void extract_member(archive* reader, const QString& member, const QString& path) {
    const auto cannot_write = [&](const QString& why) {
        return Error(QStringLiteral("Cannot write '%1': %2").arg(path, why));
    };
    ReplacingFile out(path);
    if (auto failure = out.open())
        throw cannot_write(*failure);
    std::vector<char> buffer(CHUNK_SIZE);
    qint64 total = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        if (got < 0)
            throw_reader_error(reader);
        if (got == 0)
            break;
        total += got;
        if (total > MAX_MEMBER_BYTES)
            throw BadArchive(member_too_large(member));
        if (auto failure = out.write(buffer.data(), got))
            throw cannot_write(*failure);
    }
    out.commit();
}

// `known_picks`: the plan of this very archive when it has just been made.
void extract_required(const QString& archive_path, const QString& dir,
                      const ProgressCallback& progress, const std::stop_token& stop,
                      const std::vector<Pick>* known_picks = nullptr) {
    const std::vector<Pick> picks =
        known_picks ? *known_picks : plan_extraction(archive_path, stop);
    const double total = static_cast<double>(REQUIRED_BIOS_FILES.size());
    if (!picks.empty()) {
        const Reader reader = open_tar_gz(archive_path);
        archive_entry* entry = nullptr;
        auto pick = picks.begin();
        for (qsizetype index = 0; pick != picks.end() && next_member(reader.get(), entry);
             ++index) {
            if (index != pick->member)
                continue;
            throw_if_stopped(stop);
            const QString name = pick->name;
            extract_member(reader.get(), member_path(entry), QDir(dir).filePath(name));
            ++pick;
            report(progress, QStringLiteral("Extracted ") + name,
                   static_cast<double>(pick - picks.begin()) / total);
        }
    }

    QStringList missing;
    for (const QString& name : REQUIRED_BIOS_FILES) {
        if (std::none_of(picks.begin(), picks.end(), [&](const Pick& p) { return p.name == name; }))
            missing << name;
    }
    if (!missing.isEmpty()) {
        missing.sort(Qt::CaseSensitive);
        throw Error(QStringLiteral("Could not find these files in syslinux tarball: ") +
                    missing.join(u", "));
    }
}

// Whether the version folder holds every required file, each a regular file
// itself: a link could put anything on the disc.
bool files_present(const QDir& dir) {
    return std::all_of(
        REQUIRED_BIOS_FILES.begin(), REQUIRED_BIOS_FILES.end(),
        [&](const QString& name) { return is_regular_file_nofollow(dir.filePath(name)); });
}

// Copies the archive at `address` into `out`, an open new file, and closes it.
void transfer(const QString& address, ReplacingFile& out, const QString& message,
              const ProgressCallback& progress, const std::stop_token& stop) {
    if (is_https(address))
        https_get(address, out, message, progress, stop);
    else if (QDir::isAbsolutePath(address))
        copy_local(address, out, message, progress, stop);
    else
        throw Error(QStringLiteral("Unsupported download address '%1'").arg(address));
}

// Fetches the release archive under a new name in the cache folder and puts
// it in place only once it is complete and can be read; returns what to
// extract from it. Throws Error with the underlying reason, or Cancelled.
std::vector<Pick> fetch_archive(const QString& address, const QString& archive_path,
                                const QString& message, const ProgressCallback& progress,
                                const std::stop_token& stop) {
    ReplacingFile out(archive_path);
    if (auto failure = out.open())
        throw Error(*failure);
    transfer(address, out, message, progress, stop);
    std::vector<Pick> picks = plan_extraction(out.temp_path(), stop);
    out.commit();
    return picks;
}

// Extracts the required files; an archive that cannot serve is removed so
// that the next fetch starts afresh.
void extract_or_discard(const QString& archive_path, const QString& dir,
                        const ProgressCallback& progress, const std::stop_token& stop,
                        const std::vector<Pick>* known_picks = nullptr) {
    report(progress, QStringLiteral("Extracting syslinux modules..."), -1.0);
    throw_if_stopped(stop);
    try {
        extract_required(archive_path, dir, progress, stop, known_picks);
    } catch (const BadArchive&) {
        QFile::remove(archive_path);
        throw;
    }
}

// Where the user can clear the cache when fetching again did not help.
QString clearing_advice(const QString& dir) {
    return QStringLiteral("The Syslinux cache is in '%1'. To clear it, choose Tools > Clear "
                          "Syslinux Cache in the window, or delete that folder.")
        .arg(QDir::toNativeSeparators(dir));
}

} // namespace

QString syslinux_cache_dir(const QString& version) {
    check_version(version);
    const QString dir = cache_dir() + QStringLiteral("/syslinux/") + version;
    make_directories(dir);
    return dir;
}

QString syslinux_tarball_url(const QString& version) {
    check_version(version);
    return tarball_address(version);
}

bool have_syslinux_files(const QString& version) {
    return files_present(QDir(syslinux_cache_dir(version)));
}

QString fetch_syslinux(const QString& version, const ProgressCallback& progress,
                       const std::stop_token& stop) {
    throw_if_stopped(stop);
    check_version(version);
    // A bad mirror setting is reported even when the cache could serve.
    const QString address = tarball_address(version);
    const QString dir = syslinux_cache_dir(version);
    if (files_present(QDir(dir))) {
        report(progress, QStringLiteral("Using cached syslinux binaries."), 1.0);
        return dir;
    }

    const QString archive_path = QDir(dir).filePath(archive_name(version));
    // Anything but a regular file (a link, say) counts as no archive; the
    // download's rename replaces it.
    bool refetching = false;
    if (is_regular_file_nofollow(archive_path)) {
        try {
            extract_or_discard(archive_path, dir, progress, stop);
            report(progress, QStringLiteral("Syslinux ready."), 1.0);
            return dir;
        } catch (const BadArchive&) {
            // Removed; fetched once more below.
            refetching = true;
        }
    }

    try {
        const QString message =
            QStringLiteral("Downloading syslinux ") + version + QStringLiteral("...");
        report(progress, message, -1.0);
        std::vector<Pick> picks;
        try {
            picks = fetch_archive(address, archive_path, message, progress, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const Error& e) {
            throw Error(QStringLiteral("Failed to download syslinux %1 from %2: %3")
                            .arg(version, address, e.message()));
        }
        // Read once already on its way in: the plan holds.
        extract_or_discard(archive_path, dir, progress, stop, &picks);
    } catch (const Cancelled&) {
        throw;
    } catch (const Error& e) {
        if (!refetching)
            throw;
        throw Error(e.message() + u'\n' + clearing_advice(dir));
    }
    report(progress, QStringLiteral("Syslinux ready."), 1.0);
    return dir;
}

void clear_cache(const std::optional<QString>& version) {
    if (version)
        check_version(*version);
    const QString root = cache_dir() + QStringLiteral("/syslinux");
    const QFileInfo root_info(root);
    if (root_info.isSymLink() || !root_info.isDir())
        return;
    // A link is removed itself; removeRecursively never follows the links inside.
    const QString target = version ? root + u'/' + *version : root;
    const QFileInfo target_info(target);
    if (target_info.isSymLink() || !target_info.isDir())
        QFile::remove(target);
    else
        QDir(target).removeRecursively();
}

namespace detail {

void download_to(const QString& url, const QString& dest, const QString& message,
                 const ProgressCallback& progress, const std::stop_token& stop) {
    throw_if_stopped(stop);
    ReplacingFile out(dest);
    if (auto failure = out.open())
        throw Error(*failure);
    transfer(url, out, message, progress, stop);
    out.commit();
}

void set_download_stall_limit(std::chrono::milliseconds limit) {
    stall_limit_ms = limit.count();
}

std::chrono::milliseconds download_stall_limit() {
    return std::chrono::milliseconds(stall_limit_ms.load());
}

void set_download_overrides(const QString& origin, const QList<QSslCertificate>& ca) {
    const std::lock_guard lock(overrides_mutex);
    overrides.origin = origin;
    overrides.tls = ca.isEmpty() ? std::nullopt : std::optional(tls_trusting(ca));
}

QString built_in_origin() {
    return QStringLiteral(SPINDRA_SYSLINUX_ORIGIN);
}

void extract_release_files(const QString& archive_path, const QString& dir,
                           const ProgressCallback& progress, const std::stop_token& stop) {
    extract_required(archive_path, dir, progress, stop);
}

QList<QSslCertificate> bundled_ca_certificates() {
    QFile bundle(CA_BUNDLE_RESOURCE);
    if (!bundle.open(QIODevice::ReadOnly))
        return {};
    return QSslCertificate::fromData(bundle.readAll(), QSsl::Pem);
}

} // namespace detail

} // namespace spindra
