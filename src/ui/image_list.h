#pragma once

#include "core/fs_util.h"
#include "core/project.h"

#include <QListWidget>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

class QDataStream;
class QMimeData;

namespace spindra {

// One entry of the window's project. Rows hold the very object the window's
// project list holds, so an edit through a row is an edit of the project and
// identity survives moves of rows.
using ImageEntry = std::shared_ptr<FloppyImage>;

// A row's entry as Qt writes it into the data of a drag: its path. Only a
// drop elsewhere could read it back, and that makes a new entry.
QDataStream& operator<<(QDataStream& out, const ImageEntry& img);
QDataStream& operator>>(QDataStream& in, ImageEntry& img);

// What a drop stands for: one project file (which wins over everything
// else), or the new image paths in discovery order.
struct DroppedPaths {
    std::optional<QString> project;
    QStringList images;
};

// The local path of a file URL in the host's plain form (native separators,
// no repeated separators, "." components or trailing separator); nothing for
// URLs that name no local file.
std::optional<QString> url_local_path(const QUrl& url);

// Turns the URLs of a drop into a project path or the image paths that are
// not yet among `existing_paths` (compared by their duplicate keys). A
// project file is recognised by its extension alone; folders are walked only
// when the drop holds no project file.
DroppedPaths parse_dropped_urls(const QList<QUrl>& urls, const QStringList& existing_paths);

// The list of the project's floppy images in boot-menu order. It holds no
// project state of its own and reports every change through its signals.
class ImageListWidget : public QListWidget {
    Q_OBJECT

public:
    explicit ImageListWidget(QWidget* parent = nullptr);

    // When a row is rendered: at once, or by an update_item that follows
    // (a batch of rows that is re-rendered as a whole right after).
    enum class Render { Now, Later };
    // Appends a row that refers to `img`.
    void add_image(const ImageEntry& img, Render render = Render::Now);
    // Re-renders the row's text, tooltip and colour from its entry and returns
    // the status of its file that it read (nothing when the file cannot be
    // read); an index without a row does nothing.
    std::optional<FileStatus> update_item(int row);
    // The entries of all rows, in row order (the objects themselves).
    std::vector<ImageEntry> get_images() const;
    // The entry a row refers to; empty for an item of no entry.
    static ImageEntry entry_of(const QListWidgetItem* item);
    // Removes the selected rows and returns how many went; their entries are
    // left alone.
    int remove_selected();
    // Whether a drag carrying `mime` is accepted; never looks inside a folder.
    bool mime_is_acceptable(const QMimeData* mime) const;

signals:
    void files_dropped(const QStringList& paths);
    void project_dropped(const QString& path);
    void items_reordered();
    void selection_changed();
    void edit_requested();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSet<QString> existing_paths() const;
    template <typename DragEvent> void handle_drag(DragEvent* event);

    static QString format_label(const FloppyImage& img, const std::optional<FileStatus>& status);
    static void set_exists_color(QListWidgetItem* item, bool exists);
};

} // namespace spindra

Q_DECLARE_METATYPE(spindra::ImageEntry)
