#include "core/bootloader.h"

#include "core/app_info.h"
#include "core/error.h"
#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/syslinux_fetcher.h"
#include "core/utf8_text.h"

#include <QDir>
#include <QFile>

#include <QChar>
#include <algorithm>
#include <array>
#include <string_view>

namespace spindra::detail {

namespace {

constexpr qsizetype ELEMENT_WIDTH = 13;
constexpr qsizetype ATTR_WIDTH = 8;
constexpr qsizetype COLOR_LINE_LENGTH = 55;

struct MenuColor {
    std::string_view element;
    std::string_view attr; // ANSI codes for the text menu
    std::string_view fg;   // #AARRGGBB for the graphical menu
    std::string_view bg;
    std::string_view shadow;
};

constexpr std::array<MenuColor, 7> MENU_COLORS{{
    {"border", "30;44", "#40ffffff", "#a0000000", "std"},
    {"title", "1;36;44", "#9033ccff", "#a0000000", "std"},
    {"sel", "7;37;40", "#e0ffffff", "#20ffffff", "all"},
    {"unsel", "37;44", "#50ffffff", "#a0000000", "std"},
    {"help", "37;40", "#c0ffffff", "#a0000000", "std"},
    {"timeout_msg", "37;40", "#80ffffff", "#00000000", "std"},
    {"timeout", "1;37;40", "#c0ffffff", "#00000000", "std"},
}};

// The colour lines share one fixed layout; a table entry that would overflow
// its field, and so shift the columns after it, must not compile.
consteval bool colors_fit() {
    for (const auto& c : MENU_COLORS) {
        if (c.element.size() > ELEMENT_WIDTH || c.attr.size() > ATTR_WIDTH)
            return false;
        const auto length = std::string_view("MENU COLOR ").size() + ELEMENT_WIDTH + ATTR_WIDTH +
                            c.fg.size() + 1 + c.bg.size() + 1 + c.shadow.size();
        if (length != COLOR_LINE_LENGTH)
            return false;
    }
    return true;
}
static_assert(colors_fit());

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString color_line(const MenuColor& c) {
    return QStringLiteral("MENU COLOR ") + latin1(c.element).leftJustified(ELEMENT_WIDTH) +
           latin1(c.attr).leftJustified(ATTR_WIDTH) + latin1(c.fg) + u' ' + latin1(c.bg) + u' ' +
           latin1(c.shadow);
}

// Tenths of a second. Appending a digit multiplies by ten exactly, so even an
// absurd value from a hand-edited project file is written as its true product
// instead of overflowing.
QString timeout_tenths(qint64 secs) {
    if (secs <= 0)
        return QStringLiteral("0");
    return QString::number(secs) + u'0';
}

bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\x1c':
    case u'\x1d':
    case u'\x1e':
    case u'\x85':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// Splits at every Unicode line boundary; "\r\n" is one break, and a break at
// the very end does not start a further, empty line.
QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

// ISOLINUX reads its configuration in pieces of at most 4095 bytes, so the
// rest of a longer line would be read as a line of its own. Lines stay one
// byte shorter, leaving room for the line end.
constexpr qsizetype MAX_LINE_BYTES = 4094;

// A field that ends up on one configuration line: a line break inside it
// would start a directive of its own, so each becomes a blank.
QString single_line(QString text) {
    for (QChar& c : text) {
        if (is_line_break(c.unicode()))
            c = u' ';
    }
    return text;
}

// `prefix` (ASCII) and as much of `text` as fits one configuration line.
QString fit_line(const QString& prefix, const QString& text) {
    return prefix + utf8_prefix(text, MAX_LINE_BYTES - prefix.size());
}

QString menu_label(const FloppyImage& image) {
    QString text = single_line(image.display_label());
    const QString hotkey = single_line(image.hotkey);
    if (!hotkey.isEmpty()) {
        const qsizetype at = text.indexOf(hotkey, 0, Qt::CaseSensitive);
        if (at >= 0)
            text.insert(at, u'^');
    }
    return text;
}

// Whether ISOLINUX would take `line` for the end of a help block: after
// leading control characters and blanks, the word ENDTEXT in any case,
// followed by the end of the line, a blank or a control character.
bool ends_help_block(const QString& line) {
    static const QLatin1StringView keyword("endtext");
    qsizetype at = 0;
    while (at < line.size() && line.at(at).unicode() > 0 && line.at(at).unicode() <= 0x20)
        ++at;
    if (!QStringView(line).mid(at).startsWith(keyword, Qt::CaseInsensitive))
        return false;
    const qsizetype after = at + keyword.size();
    return after == line.size() || line.at(after).unicode() <= 0x20;
}

// The help block's lines: each description line, cut into pieces that fit a
// configuration line, and a line that would end the block early written
// with a "." before its first word so that it no longer does.
QStringList help_lines(const QString& description) {
    static const QString indent = QStringLiteral("  ");
    QStringList lines;
    for (const QString& line : split_lines(description)) {
        // One byte more for a "." that a piece may need.
        const qsizetype budget = MAX_LINE_BYTES - indent.size() - 1;
        QString rest = line;
        do {
            QString piece = utf8_prefix(rest, budget);
            rest.remove(0, piece.size());
            if (ends_help_block(piece)) {
                qsizetype word = 0;
                while (piece.at(word).unicode() <= 0x20)
                    ++word;
                piece.insert(word, u'.');
            }
            lines << indent + piece;
        } while (!rest.isEmpty());
    }
    return lines;
}

bool is_alphanumeric(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The labels of the fixed entries; the disabled title entry's too.
const QStringList FIXED_LABELS{QStringLiteral("__disc_title__"), QStringLiteral("local"),
                               QStringLiteral("reboot"), QStringLiteral("shutdown")};

} // namespace

QStringList entry_labels(const QStringList& staged_names) {
    QStringList labels;
    for (const QString& name : staged_names)
        labels << safe_label(name);
    // ISOLINUX boots the first entry of a label, so a later entry sharing it
    // could never be the default. A suffix never takes a label that another
    // entry has by itself.
    const QSet<QString> own(labels.begin(), labels.end());
    QSet<QString> used(FIXED_LABELS.begin(), FIXED_LABELS.end());
    for (QString& label : labels) {
        if (used.contains(label)) {
            QString candidate;
            for (qint64 n = 2;; ++n) {
                candidate = label + u'_' + QString::number(n);
                if (!used.contains(candidate) && !own.contains(candidate))
                    break;
            }
            label = candidate;
        }
        used.insert(label);
    }
    return labels;
}

QString safe_label(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("entry");
    QString label;
    label.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A surrogate pair is one character: it stays whole or becomes one "_".
        // A lone surrogate is a character of its own (category Cs).
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            const QChar low = name.at(i + 1);
            ++i;
            if (is_alphanumeric(QChar::surrogateToUcs4(c, low))) {
                label.append(c);
                label.append(low);
            } else {
                label.append(u'_');
            }
            continue;
        }
        label.append(is_alphanumeric(c.unicode()) ? c : QChar(u'_'));
    }
    return label;
}

QString write_isolinux_config(const Project& project, const QStringList& staged_names,
                              const QString& version) {
    const auto& images = project.images;
    if (staged_names.size() != qsizetype(images.size()))
        throw Error(QStringLiteral("Cannot write the boot menu: %1 staged names for %2 images.")
                        .arg(staged_names.size())
                        .arg(images.size()));

    const bool vesa = project.menu_style == QLatin1String("vesa");
    const QStringList labels = entry_labels(staged_names);
    QStringList lines;

    lines << (vesa ? QStringLiteral("UI vesamenu.c32") : QStringLiteral("UI menu.c32"));
    if (!images.empty()) {
        qsizetype default_index = 0;
        for (qsizetype i = 0; i < qsizetype(images.size()); ++i) {
            if (images[size_t(i)].is_default) {
                default_index = i;
                break;
            }
        }
        lines << QStringLiteral("DEFAULT ") + labels.at(default_index);
    }
    lines << QStringLiteral("PROMPT 0");
    lines << QStringLiteral("TIMEOUT ") + timeout_tenths(project.timeout_secs);
    lines << QString();

    lines << QStringLiteral("MENU TITLE Spindra v") + version;
    const bool locked = std::any_of(images.begin(), images.end(),
                                    [](const FloppyImage& image) { return !image.editable; });
    if (locked) {
        lines << QStringLiteral("ALLOWOPTIONS 0");
        lines << QStringLiteral("MENU NOTABMSG Press [Enter] to boot the selected entry.");
    }
    if (vesa && !project.background_image.isEmpty())
        lines << QStringLiteral("MENU BACKGROUND background.png");
    for (const auto& color : MENU_COLORS)
        lines << color_line(color);
    lines << QString();

    if (!project.title.isEmpty()) {
        lines << QStringLiteral("MENU SEPARATOR");
        lines << QStringLiteral("LABEL __disc_title__");
        lines << fit_line(QStringLiteral("  MENU LABEL "), single_line(project.title));
        lines << QStringLiteral("  MENU DISABLE");
        lines << QStringLiteral("MENU SEPARATOR");
        lines << QString();
    }

    for (qsizetype i = 0; i < qsizetype(images.size()); ++i) {
        const FloppyImage& image = images[size_t(i)];
        const QString& staged = staged_names.at(i);
        lines << QStringLiteral("LABEL ") + labels.at(i);
        if (image.is_default)
            lines << QStringLiteral("  MENU DEFAULT");
        lines << fit_line(QStringLiteral("  MENU LABEL "), menu_label(image));
        if (!image.description.isEmpty()) {
            lines << QStringLiteral("  TEXT HELP");
            lines << help_lines(image.description);
            lines << QStringLiteral("  ENDTEXT");
        }
        lines << QStringLiteral("  KERNEL /isolinux/memdisk");
        lines << QStringLiteral("  APPEND initrd=/images/") + staged;
        lines << QString();
    }

    lines << QStringLiteral("LABEL local") << QStringLiteral("  MENU LABEL Boot from ^hard disk")
          << QStringLiteral("  LOCALBOOT 0x80") << QString();
    lines << QStringLiteral("LABEL reboot") << QStringLiteral("  MENU LABEL ^Reboot")
          << QStringLiteral("  COM32 reboot.c32") << QString();
    lines << QStringLiteral("LABEL shutdown") << QStringLiteral("  MENU LABEL ^Shutdown")
          << QStringLiteral("  COM32 poweroff.c32") << QString();

    // The last entry is empty, so the text ends with exactly one newline.
    return lines.join(u'\n');
}

} // namespace spindra::detail

namespace spindra {

namespace detail {

QString take_unique_name(const QString& candidate, QSet<QString>& taken) {
    QString name = candidate;
    if (taken.contains(name.toLower())) {
        const qsizetype dot = candidate.lastIndexOf(u'.');
        const bool has_ext = dot > 0 && dot < candidate.size() - 1;
        const QString stem = has_ext ? candidate.left(dot) : candidate;
        const QString ext = has_ext ? candidate.mid(dot) : QString();
        for (qint64 n = 1; taken.contains(name.toLower()); ++n)
            name = stem + u'_' + QString::number(n) + ext;
    }
    taken.insert(name.toLower());
    return name;
}

} // namespace detail

BackendRegistry::BackendRegistry(std::vector<BootloaderDescriptor> entries) {
    for (auto& entry : entries)
        add(std::move(entry));
}

void BackendRegistry::add(BootloaderDescriptor descriptor) {
    for (auto& entry : entries_) {
        if (entry.id == descriptor.id) {
            entry = std::move(descriptor);
            return;
        }
    }
    entries_.push_back(std::move(descriptor));
}

const BootloaderDescriptor* BackendRegistry::find(const QString& id) const {
    for (const auto& entry : entries_) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

BackendRegistry BUILTIN_BACKENDS{{IsolinuxBackend::descriptor()}};

const BootloaderDescriptor& backend_descriptor(const QString& id) {
    const BootloaderDescriptor* descriptor = BUILTIN_BACKENDS.find(id);
    if (!descriptor)
        throw Error(QStringLiteral("Unknown bootloader backend: ") + id);
    return *descriptor;
}

std::unique_ptr<BootloaderBackend> get_backend(const QString& id) {
    return backend_descriptor(id).create();
}

std::vector<BootloaderDescriptor> available_backends() {
    return BUILTIN_BACKENDS.entries();
}

BootloaderDescriptor IsolinuxBackend::descriptor() {
    return {QStringLiteral("isolinux"), QStringLiteral("ISOLINUX (BIOS)"), [] { return true; },
            [] { return std::make_unique<IsolinuxBackend>(); }};
}

QString IsolinuxBackend::write_config(const Project& project,
                                      const QStringList& staged_names) const {
    return detail::write_isolinux_config(project, staged_names, program_version());
}

StagingResult IsolinuxBackend::stage(const Project& project, const QString& iso_root,
                                     const ProgressCallback& progress,
                                     const std::stop_token& stop) {
    throw_if_stopped(stop);
    const auto report = [&](const QString& message, double fraction) {
        if (progress)
            progress(message, fraction);
    };
    report(QStringLiteral("Preparing bootloader..."), -1.0);
    const QDir cache(fetch_syslinux(project.syslinux_version, progress, stop));

    const QDir root(iso_root);
    const QString isolinux_dir = root.filePath(QStringLiteral("isolinux"));
    const QString images_dir = root.filePath(QStringLiteral("images"));
    make_directories(isolinux_dir);
    make_directories(images_dir);

    const QDir isolinux(isolinux_dir);
    for (const QString& name : REQUIRED_BIOS_FILES) {
        throw_if_stopped(stop);
        // Only the cache's own files: a link there could carry anything onto
        // the disc. The fetch has just put each one there; one that is gone
        // or replaced since fails the build rather than leave a disc that
        // cannot boot.
        copy_file_preserving(cache.filePath(name), isolinux.filePath(name), SourceLinks::Refuse);
    }

    if (project.menu_style == u"vesa" && !project.background_image.isEmpty() &&
        is_regular_file(project.background_image))
        copy_file_preserving(project.background_image,
                             isolinux.filePath(QStringLiteral("background.png")));

    QStringList staged_names;
    QSet<QString> taken;
    const qsizetype count = project.images.size();
    for (qsizetype k = 0; k < count; ++k) {
        throw_if_stopped(stop);
        const QString& source = project.images[k].path;
        const QString name =
            detail::take_unique_name(staged_filename(last_path_component(source)), taken);
        staged_names << name;
        stage_image(source, images_dir, name);
        report(QStringLiteral("Staged ") + name,
               static_cast<double>(k + 1) / static_cast<double>(count));
    }

    throw_if_stopped(stop);
    const QString config_path = isolinux.filePath(QStringLiteral("isolinux.cfg"));
    QFile config(config_path);
    // Text mode gives the host's line ends.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(config_path, config.errorString()));
    const QByteArray text = write_config(project, staged_names).toUtf8();
    if (config.write(text) != text.size() || !config.flush())
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(config_path, config.errorString()));
    config.close();

    return {QStringLiteral("isolinux/isolinux.bin"),
            QStringLiteral("isolinux/boot.cat"),
            {QStringLiteral("-no-emul-boot"), QStringLiteral("-boot-load-size"),
             QStringLiteral("4"), QStringLiteral("-boot-info-table")}};
}

} // namespace spindra
