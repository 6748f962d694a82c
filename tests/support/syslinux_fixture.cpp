#include "support/syslinux_fixture.h"

#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

QByteArray read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Where each BIOS file sits in a real release, below "bios/".
QString release_subpath(const QString& name) {
    if (name == u"isolinux.bin")
        return QStringLiteral("core/isolinux.bin");
    if (name == u"memdisk")
        return QStringLiteral("memdisk/memdisk");
    if (name == u"ldlinux.c32")
        return QStringLiteral("com32/elflink/ldlinux/ldlinux.c32");
    if (name.startsWith(u"lib"))
        return u"com32/"_s + name.chopped(4) + u"/"_s + name;
    return u"com32/modules/"_s + name;
}

} // namespace

QString distribution_bios_file(const QString& name) {
    if (name == u"isolinux.bin")
        return QStringLiteral("/usr/lib/ISOLINUX/isolinux.bin");
    if (name == u"memdisk")
        return QStringLiteral("/usr/lib/syslinux/memdisk");
    return u"/usr/lib/syslinux/modules/bios/"_s + name;
}

namespace {

void write_archive(const QString& path, const std::vector<TarMember>& members, bool gzip) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    if (gzip)
        archive_write_add_filter_gzip(writer.get());
    if (archive_write_open_filename(writer.get(), QFile::encodeName(path).constData()) !=
        ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    for (const TarMember& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), member.path.toUtf8().constData());
        archive_entry_set_mtime(entry.get(), 1414000000, 0);
        if (member.directory) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else if (!member.hardlink_target.isEmpty()) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_hardlink_utf8(entry.get(),
                                            member.hardlink_target.toUtf8().constData());
            archive_entry_set_size(entry.get(), 0);
        } else if (!member.symlink_target.isEmpty()) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink_utf8(entry.get(), member.symlink_target.toUtf8().constData());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), member.content.size());
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        if (!member.directory && member.symlink_target.isEmpty() &&
            member.hardlink_target.isEmpty() && !member.content.isEmpty() &&
            archive_write_data(writer.get(), member.content.constData(),
                               static_cast<size_t>(member.content.size())) < 0)
            throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
}

} // namespace

void write_tar_gz(const QString& path, const std::vector<TarMember>& members) {
    write_archive(path, members, true);
}

void write_tar(const QString& path, const std::vector<TarMember>& members) {
    write_archive(path, members, false);
}

QString tar_gz_read_error(const QString& path) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                  &archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    const auto error = [&] { return QString::fromLocal8Bit(archive_error_string(reader.get())); };
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 10240) !=
        ARCHIVE_OK)
        return error();
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return {};
        if (status < ARCHIVE_WARN || archive_read_data_skip(reader.get()) < ARCHIVE_WARN)
            return error();
    }
}

std::vector<TarMember> syslinux_release_members(const QString& version, const QStringList& omit) {
    static const QStringList names{u"isolinux.bin"_s, u"memdisk"_s,      u"ldlinux.c32"_s,
                                   u"libcom32.c32"_s, u"libutil.c32"_s,  u"libmenu.c32"_s,
                                   u"menu.c32"_s,     u"vesamenu.c32"_s, u"libgpl.c32"_s,
                                   u"chain.c32"_s,    u"reboot.c32"_s,   u"poweroff.c32"_s};
    const QString top = u"syslinux-"_s + version + u"/"_s;
    std::vector<TarMember> members;
    members.push_back({top, {}, {}, true});
    members.push_back({top + u"README"_s, "Syslinux release stand-in\n", {}, false});
    // The EFI builds carry the same module names and come first, as in a real release.
    for (const QString& name : {QStringLiteral("ldlinux.e64"), QStringLiteral("menu.c32"),
                                QStringLiteral("libcom32.c32"), QStringLiteral("vesamenu.c32")})
        members.push_back(
            {top + u"efi64/com32/"_s + name, "EFI64 decoy " + name.toUtf8(), {}, false});
    members.push_back({top + u"efi32/com32/chain.c32"_s, "EFI32 decoy", {}, false});
    for (const QString& name : names) {
        if (omit.contains(name))
            continue;
        members.push_back({top + u"bios/"_s + release_subpath(name),
                           read_whole(distribution_bios_file(name)),
                           {},
                           false});
    }
    return members;
}

QString write_syslinux_mirror(const QString& mirror_root, const QString& version) {
    const QString dir = mirror_root + u"/pub/linux/utils/boot/syslinux"_s;
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create " + dir.toStdString());
    const QString path = dir + u"/syslinux-"_s + version + u".tar.gz"_s;
    write_tar_gz(path, syslinux_release_members(version));
    return path;
}

void fill_syslinux_cache(const QString& cache_home, const QString& version) {
    const QString dir = cache_home + u"/Spindra/syslinux/"_s + version;
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create " + dir.toStdString());
    for (const TarMember& member : syslinux_release_members(version)) {
        if (!member.path.contains(u"/bios/"))
            continue;
        write_file(dir + u"/"_s + member.path.section(u'/', -1), member.content);
    }
}

} // namespace spindra::test
