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
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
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

// Removes the partly written destination unless the transfer completed.
class PartialFile {
public:
    explicit PartialFile(const QString& path) : file_(path) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (opened_ && !done_) {
            file_.close();
            file_.remove();
        }
    }

    // Creates or truncates the file; the reason on failure.
    std::optional<QString> open() {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return file_.errorString();
        opened_ = true;
        return std::nullopt;
    }
    bool is_open() const { return opened_; }

    std::optional<QString> write(const QByteArray& data) {
        if (file_.write(data) != data.size())
            return file_.errorString();
        return std::nullopt;
    }

    std::optional<QString> finish() {
        if (!file_.flush())
            return file_.errorString();
        file_.close();
        if (file_.error() != QFileDevice::NoError)
            return file_.errorString();
        done_ = true;
        return std::nullopt;
    }

private:
    QFile file_;
    bool opened_ = false;
    bool done_ = false;
};

// Fills whole chunks of CHUNK_SIZE bytes (the last one may be shorter),
// writes each and reports progress against the expected size.
class ChunkWriter {
public:
    ChunkWriter(PartialFile& out, const QString& message, const ProgressCallback& progress)
        : out_(out), message_(message), progress_(progress) {
        chunk_.reserve(CHUNK_SIZE);
    }

    void set_expected(qint64 expected) { expected_ = expected; }
    qint64 room() const { return CHUNK_SIZE - chunk_.size(); }

    std::optional<QString> add(const QByteArray& data) {
        chunk_.append(data);
        return chunk_.size() == CHUNK_SIZE ? flush() : std::nullopt;
    }

    std::optional<QString> flush() {
        if (chunk_.isEmpty())
            return std::nullopt;
        if (auto failure = out_.write(chunk_))
            return failure;
        received_ += chunk_.size();
        chunk_.clear();
        if (progress_ && expected_ > 0)
            progress_(message_, std::min(1.0, static_cast<double>(received_) /
                                                  static_cast<double>(expected_)));
        return std::nullopt;
    }

private:
    PartialFile& out_;
    const QString& message_;
    const ProgressCallback& progress_;
    QByteArray chunk_;
    qint64 expected_ = 0;
    qint64 received_ = 0;
};

void copy_local(const QString& source, const QString& dest, const QString& message,
                const ProgressCallback& progress, const std::stop_token& stop) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(in.errorString());
    PartialFile out(dest);
    if (auto failure = out.open())
        throw Error(*failure);
    ChunkWriter writer(out, message, progress);
    writer.set_expected(in.size());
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
    if (auto failure = writer.flush())
        throw Error(*failure);
    if (auto failure = out.finish())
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

void https_get(const QString& url, const QString& dest, const QString& message,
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

    PartialFile out(dest);
    ChunkWriter writer(out, message, progress);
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
        if (out.is_open())
            return true;
        const QByteArray raw = reply->rawHeader("Content-Length");
        const std::optional<qint64> expected = parse_content_length(raw);
        if (!expected) {
            fail(QStringLiteral("Invalid Content-Length '%1'").arg(QString::fromLatin1(raw)));
            return false;
        }
        writer.set_expected(*expected);
        if (auto why = out.open()) {
            fail(*why);
            return false;
        }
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
    if (!reply->isFinished())
        loop.exec();
    stop_poll.stop();
    // The partial file goes with `out`.
    if (stopped)
        throw Cancelled();

    if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && !success_status())
        failure = QStringLiteral("Unexpected HTTP status %1")
                      .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && start_body()) {
        pump();
        if (failure.isEmpty()) {
            if (auto why = writer.flush())
                failure = *why;
            else if (auto why = out.finish())
                failure = *why;
        }
    }
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();
    if (!failure.isEmpty())
        throw Error(failure);
}

// libarchive's own message, passed on unchanged.
[[noreturn]] void throw_reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    throw Error(text ? QString::fromLocal8Bit(text)
                     : QStringLiteral("Cannot read the Syslinux archive"));
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Reader open_tar_gz(const QString& path) {
    Reader reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), CHUNK_SIZE) !=
        ARCHIVE_OK)
        throw_reader_error(reader.get());
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        throw Error(QStringLiteral("%1: not a gzip-compressed tar archive").arg(path));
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
// is written) and decides which member supplies each required name.
std::vector<Pick> plan_extraction(const QString& archive_path) {
    const Reader reader = open_tar_gz(archive_path);
    std::vector<Pick> picks;
    QStringList taken;
    archive_entry* entry = nullptr;
    for (qsizetype index = 0; next_member(reader.get(), entry); ++index) {
        // libarchive gives hard links file type 0 and a target; test that first.
        const bool regular =
            archive_entry_hardlink(entry) == nullptr && archive_entry_filetype(entry) == AE_IFREG;
        if (regular && picks.size() < static_cast<size_t>(REQUIRED_BIOS_FILES.size())) {
            const QString path = member_path(entry);
            const QString name = path.mid(path.lastIndexOf(u'/') + 1);
            const QString lower = path.toLower();
            if (REQUIRED_BIOS_FILES.contains(name) && !taken.contains(name) &&
                !lower.contains(u"/efi32/") && !lower.contains(u"/efi64/")) {
                picks.push_back({index, name});
                taken << name;
            }
        }
        if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN)
            throw_reader_error(reader.get());
    }
    return picks;
}

QByteArray read_member(archive* reader) {
    QByteArray content;
    char buffer[CHUNK_SIZE];
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got < 0)
            throw_reader_error(reader);
        if (got == 0)
            return content;
        content.append(buffer, static_cast<qsizetype>(got));
    }
}

void write_whole(const QString& path, const QByteArray& content) {
    // Replace a link itself rather than write through it.
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    // Saved atomically, so an interrupted write never leaves a short file
    // that a later build would take for a cached one.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(path, out.errorString()));
}

void extract_required(const QString& archive_path, const QString& dir,
                      const ProgressCallback& progress, const std::stop_token& stop) {
    const std::vector<Pick> picks = plan_extraction(archive_path);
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
            write_whole(QDir(dir).filePath(name), read_member(reader.get()));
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

// Whether the version folder holds every required file.
bool files_present(const QDir& dir) {
    return std::all_of(REQUIRED_BIOS_FILES.begin(), REQUIRED_BIOS_FILES.end(),
                       [&](const QString& name) { return is_regular_file(dir.filePath(name)); });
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
    if (!is_regular_file(archive_path)) {
        const QString message =
            QStringLiteral("Downloading syslinux ") + version + QStringLiteral("...");
        report(progress, message, -1.0);
        try {
            detail::download_to(address, archive_path, message, progress, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const Error& e) {
            throw Error(QStringLiteral("Failed to download syslinux %1 from %2: %3")
                            .arg(version, address, e.message()));
        }
    }

    report(progress, QStringLiteral("Extracting syslinux modules..."), -1.0);
    throw_if_stopped(stop);
    extract_required(archive_path, dir, progress, stop);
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
    if (is_https(url))
        https_get(url, dest, message, progress, stop);
    else if (QDir::isAbsolutePath(url))
        copy_local(url, dest, message, progress, stop);
    else
        throw Error(QStringLiteral("Unsupported download address '%1'").arg(url));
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
