/*
 * Shows the project's floppy images as a list. Each row stores its ImageEntry in Qt::UserRole data
 * and shows a label from format_label with a size. A row is coloured red when its file is not a
 * regular file. Drags from outside are judged by mime_is_acceptable without walking folders. A
 * drop is turned by parse_dropped_urls into one project file or into new image paths not already
 * listed, and is reported through project_dropped or files_dropped. Internal drags and Delete or
 * Backspace removals change the rows and emit items_reordered. Duplicates are compared by
 * normalize_for_dedup keys.
 */
#include "ui/image_list.h"

#include "core/format.h"
#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/path_discovery.h"

#include <QDataStream>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <algorithm>

namespace spindra {
namespace {

// Example: 3,000,000 bytes is 2929 whole KB, shown as "2929 KB". 10,485,760 bytes is 10240 KB,
// shown as "10.0 MB".
QString size_text(qint64 bytes) {
    const qint64 kb = bytes / 1024;
    if (kb < 4096)
        return QString::number(kb) + QStringLiteral(" KB");
    // From the whole kilobytes, not the bytes: 4,194,303 bytes stay "4095 KB".
    return format_fixed(double(kb) / 1024.0, 1) + QStringLiteral(" MB");
}

} // namespace

// Only the path is written; a null entry writes an empty string.
QDataStream& operator<<(QDataStream& out, const ImageEntry& img) {
    return out << (img ? img->path : QString());
}

// Only the path comes back; every other field is what the FloppyImage constructor gives it. Even
// an empty path yields a non-null entry.
QDataStream& operator>>(QDataStream& in, ImageEntry& img) {
    QString path;
    in >> path;
    img = std::make_shared<FloppyImage>(path);
    return in;
}

// URLs that are not local files, such as http ones, give nothing, and every caller here skips
// them.
std::optional<QString> url_local_path(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    return plain_path(url.toLocalFile());
}

DroppedPaths parse_dropped_urls(const QList<QUrl>& urls, const QStringList& existing_paths) {
    // The first project file among the URLs wins, and the rest of the drop, images included, is
    // ignored.
    for (const QUrl& url : urls) {
        const std::optional<QString> path = url_local_path(url);
        if (path && path_extension(*path) == PROJECT_EXT)
            return {*path, {}};
    }
    QSet<QString> existing;
    for (const QString& p : existing_paths)
        existing.insert(normalize_for_dedup(p));
    // seen drops duplicates within the drop itself, for instance a file dropped together with its
    // folder; existing drops images the list already holds.
    QSet<QString> seen;
    DroppedPaths result;
    for (const QUrl& url : urls) {
        const std::optional<QString> path = url_local_path(url);
        if (!path)
            continue;
        for (const QString& found : walk_floppy_images(*path)) {
            const QString key = normalize_for_dedup(found);
            if (existing.contains(key) || seen.contains(key))
                continue;
            seen.insert(key);
            result.images.append(found);
        }
    }
    return result;
}

ImageListWidget::ImageListWidget(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // A drag within the list moves rows rather than copying them.
    setDefaultDropAction(Qt::MoveAction);
    setAlternatingRowColors(true);
    setUniformItemSizes(true);
    setMinimumHeight(180);
    connect(this, &QListWidget::itemSelectionChanged, this, &ImageListWidget::selection_changed);
}

void ImageListWidget::add_image(const ImageEntry& img, Render render) {
    auto* item = new QListWidgetItem;
    // The row keeps the entry itself. Its label and tooltip come only from update_item, so unless
    // Render::Now is given the row stays blank until the caller updates it.
    item->setData(Qt::UserRole, QVariant::fromValue(img));
    addItem(item);
    if (render == Render::Now)
        update_item(count() - 1);
}

// Returns nothing for a row out of range or one without an entry. Otherwise returns the file
// status, which is itself empty when the file cannot be queried.
std::optional<FileStatus> ImageListWidget::update_item(int row) {
    QListWidgetItem* it = item(row);
    if (!it)
        return std::nullopt;
    const ImageEntry img = entry_of(it);
    if (!img)
        return std::nullopt;
    // One status query tells existence and size alike; unchanged values are
    // left alone, since each change is a signal to the view.
    const std::optional<FileStatus> status = stat_follow(img->path);
    if (const QString text = format_label(*img, status); it->text() != text)
        it->setText(text);
    if (it->toolTip() != img->path)
        it->setToolTip(img->path);
    // A path that exists but is not a regular file, such as a folder, is coloured as missing too.
    set_exists_color(it, status && status->regular);
    return status;
}

std::vector<ImageEntry> ImageListWidget::get_images() const {
    std::vector<ImageEntry> images;
    images.reserve(std::size_t(count()));
    for (int row = 0; row < count(); ++row) {
        // Rows without an entry are skipped, so the result can be shorter than count().
        if (ImageEntry img = entry_of(item(row)))
            images.push_back(std::move(img));
    }
    return images;
}

ImageEntry ImageListWidget::entry_of(const QListWidgetItem* item) {
    return item ? item->data(Qt::UserRole).value<ImageEntry>() : ImageEntry{};
}

int ImageListWidget::remove_selected() {
    QList<int> rows;
    for (const QListWidgetItem* it : selectedItems()) {
        const int r = row(it);
        if (!rows.contains(r))
            rows.append(r);
    }
    // Highest first, so the numbers still to come stay valid.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int r : rows)
        delete takeItem(r);
    // The number of distinct rows removed, 0 when nothing was selected.
    return int(rows.size());
}

QSet<QString> ImageListWidget::existing_paths() const {
    QSet<QString> keys;
    for (int row = 0; row < count(); ++row) {
        if (const ImageEntry img = entry_of(item(row)))
            keys.insert(normalize_for_dedup(img->path));
    }
    return keys;
}

bool ImageListWidget::mime_is_acceptable(const QMimeData* mime) const {
    if (!mime || !mime->hasUrls())
        return false;
    // Made only when a file needs it: hovering with a folder stays cheap.
    std::optional<QSet<QString>> existing;
    for (const QUrl& url : mime->urls()) {
        const std::optional<QString> path = url_local_path(url);
        if (!path)
            continue;
        const std::optional<FileStatus> status = stat_follow(*path);
        // A folder is accepted without looking inside. One holding no new images still shows as
        // droppable and is then ignored at the drop.
        if (status && status->directory)
            return true; // a folder is walked only when dropped
        const QString ext = path_extension(*path);
        if (ext == PROJECT_EXT)
            return true; // opening it reports a missing file
        if (!status || !status->regular)
            continue;
        if (!ALL_ACCEPTED_EXTS.contains(ext))
            continue;
        if (!existing)
            existing = existing_paths();
        // One acceptable file not yet listed is enough; files that are already listed never make a
        // drag acceptable on their own.
        if (!existing->contains(normalize_for_dedup(*path)))
            return true;
    }
    return false;
}

template <typename DragEvent> void ImageListWidget::handle_drag(DragEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls()) {
        if (mime_is_acceptable(mime))
            event->acceptProposedAction();
        else
            event->ignore();
        return;
    }
    // Rows dragged in from another list refer to entries of no project here.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // Internal moves keep Qt's own handling, so the drop indicator and row placement behave as
    // usual.
    if constexpr (std::is_same_v<DragEvent, QDragEnterEvent>)
        QListWidget::dragEnterEvent(event);
    else
        QListWidget::dragMoveEvent(event);
}

void ImageListWidget::dragEnterEvent(QDragEnterEvent* event) {
    handle_drag(event);
}

void ImageListWidget::dragMoveEvent(QDragMoveEvent* event) {
    handle_drag(event);
}

void ImageListWidget::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls()) {
        // The same cheap check runs again here and rejects the drop before any folder is walked.
        if (!mime_is_acceptable(mime)) {
            event->ignore();
            return;
        }
        QStringList paths;
        for (const ImageEntry& img : get_images())
            paths.append(img->path);
        const DroppedPaths dropped = parse_dropped_urls(mime->urls(), paths);
        // A project is emitted alone, even if images were dropped with it.
        if (dropped.project) {
            event->acceptProposedAction();
            emit project_dropped(*dropped.project);
        } else if (!dropped.images.isEmpty()) {
            event->acceptProposedAction();
            emit files_dropped(dropped.images);
        } else {
            // Reached when every dropped image is already listed or the drop held none.
            event->ignore();
        }
        return;
    }
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QListWidget::dropEvent(event);
    // Emitted after the base class has moved the rows, so listeners read the new order.
    emit items_reordered();
}

void ImageListWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        // With nothing selected, the key falls through to the base class's handling.
        if (remove_selected() > 0) {
            event->accept();
            emit items_reordered();
            return;
        }
    }
    // Return or Enter asks for editing only when something is selected; otherwise the base class
    // handles the key.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !selectedItems().isEmpty()) {
        event->accept();
        emit edit_requested();
        return;
    }
    QListWidget::keyPressEvent(event);
}

QString ImageListWidget::format_label(const FloppyImage& img,
                                      const std::optional<FileStatus>& status) {
    QString size;
    if (!status || !status->regular) {
        size = tr("missing");
    } else if (is_compressed(img.path)) {
        // A compressed image shows its uncompressed size. A probe result of 0 is shown as an
        // invalid .imz.
        const qint64 inner = probe_uncompressed_size(img.path, status);
        size = inner == 0 ? tr("? (invalid .imz)") : size_text(inner);
    } else {
        size = size_text(status->size);
    }
    // The default image gets a star; every other image gets three spaces in its place.
    const QString prefix = img.is_default ? QStringLiteral("\u2605 ") : QStringLiteral("   ");
    return prefix + img.display_label() + QStringLiteral("    [") + img.filename() +
           QStringLiteral(", ") + size + u']';
}

void ImageListWidget::set_exists_color(QListWidgetItem* item, bool exists) {
    // Cleared rather than set to a colour, so the palette's colour comes back.
    const bool red = item->data(Qt::ForegroundRole).isValid();
    if (exists && red)
        item->setData(Qt::ForegroundRole, QVariant());
    else if (!exists && !red)
        item->setForeground(Qt::red);
}

} // namespace spindra
