// The image list on its own: row texts and colours, drag acceptance, drops,
// keys and internal moves, with real files in temporary folders.
#include "support/dialog_driver.h"
#include "support/floppy_fixture.h"
#include "support/zip_fixture.h"
#include "ui/image_list.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace spindra;
using namespace spindra::test;

namespace {

// Turns C-string literals into a QStringList so data rows can list relative paths compactly; an
// empty initializer list gives an empty list.
QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* n : list)
        out.append(QString::fromUtf8(n));
    return out;
}

// Wraps a path in a shared FloppyImage with the third and fourth arguments left empty. Tests
// compare raw pointers from get_images against the one returned here, so rows must keep this very
// object.
ImageEntry entry(const QString& path, const QString& label = {}, bool is_default = false) {
    return std::make_shared<FloppyImage>(path, label, QString(), QString(), is_default);
}

// Builds mime data from arbitrary URLs, including non-file schemes, for cases where the dropped
// items are not local paths.
std::unique_ptr<QMimeData> url_mime(const QList<QUrl>& urls) {
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

// Drops onto the viewport, because an item view gets its drag and drop events there rather than on
// the list widget itself; the result is whether the drop was accepted.
bool drop_on(ImageListWidget& list, const QMimeData* mime) {
    return spindra::test::drop_on(list.viewport(), mime);
}

// Writes a ZIP holding one deflated member, "disk.img", made of inner_size zero bytes; flags lets
// a test mark that member, for example as encrypted.
void write_imz(const QString& path, qint64 inner_size, quint16 flags = 0) {
    write_zip(path, {ZipMember::deflated("disk.img", QByteArray(inner_size, '\0'), flags)});
}

} // namespace

// QTest runs each private slot as one test function, and a slot with a matching _data slot runs
// once per newRow.
class TestImageList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void row_text_data();
    void row_text();
    void row_text_of_containers_data();
    void row_text_of_containers();
    void missing_row_turns_red_and_back();
    void update_item_out_of_range_does_nothing();
    void rows_hold_the_very_entries();

    void hover_data();
    void hover();
    void folder_hover_accepted_but_drop_ignored();
    void drop_with_project_emits_only_project();
    void drop_reports_a_file_once_at_its_first_position();
    void drop_of_duplicates_is_ignored();
    void parse_skips_other_schemes_and_keeps_walk_paths();

    void delete_without_selection_goes_to_default_handling();
    void delete_removes_selected_rows_data();
    void delete_removes_selected_rows();
    void return_emits_edit_only_with_selection();

    void internal_move_keeps_entries();
    void rows_from_another_list_are_refused();

private:
    // Creates a file of the given size under the shared temporary folder, making parent folders
    // first so names such as "sizes/dos622.img" work. A second call on the same name overwrites
    // the file, which row_text relies on for each data row.
    QString file(const QString& name, qint64 size = FLOPPY_144_BYTES) {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        write_raw_file(path, size);
        return path;
    }
    // A single folder serves the whole test case, and files from earlier functions stay in it, so
    // each test keeps to its own names or subfolder to avoid affecting another.
    QTemporaryDir dir_;
};

// Stops early if the temporary folder could not be made, since every other test writes into it.
void TestImageList::initTestCase() {
    QVERIFY(dir_.isValid());
}

void TestImageList::row_text_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("is_default");
    QTest::addColumn<QString>("expected");
    // The size column truncates to whole KB and stays in KB below 4096 KB; the default entry gets
    // a star prefix, other rows three spaces. The label falls back to the file name, followed by
    // four spaces and "[file name, size]".
    QTest::newRow("default, labelled, 1.44 MB")
        << FLOPPY_144_BYTES << "DOS 6.22" << true << "\u2605 DOS 6.22    [dos622.img, 1440 KB]";
    QTest::newRow("unlabelled shows the file name")
        << FLOPPY_144_BYTES << "" << false << "   dos622.img    [dos622.img, 1440 KB]";
    // 4194303 bytes is 4095.999 KB, which truncates to 4095 KB. One byte more, 4194304 bytes, is
    // exactly 4096 KB and switches the unit to 4.0 MB.
    QTest::newRow("just below 4096 KB")
        << qint64(4194303) << "x" << false << "   x    [dos622.img, 4095 KB]";
    QTest::newRow("4096 KB become MB")
        << qint64(4194304) << "x" << false << "   x    [dos622.img, 4.0 MB]";
    // 5000000 bytes truncates to 4882 KB, and 4882 / 1024 = 4.77, which is shown as 4.8 MB.
    QTest::newRow("5,000,000 bytes")
        << qint64(5000000) << "x" << false << "   x    [dos622.img, 4.8 MB]";
    // The extra 1023 bytes are dropped by the KB truncation, leaving 4352 KB, which is exactly
    // 4.25 MB. The expected 4.2 MB therefore checks that the tie rounds to even and that the MB
    // figure is taken from whole KB, not from raw bytes.
    QTest::newRow("MB from whole KB, ties to even")
        << qint64(4352 * 1024 + 1023) << "x" << false << "   x    [dos622.img, 4.2 MB]";
    QTest::newRow("empty file") << qint64(0) << "x" << false << "   x    [dos622.img, 0 KB]";
}

// The tooltip carries the full path, and a present file leaves the foreground role unset, so the
// row keeps the palette's colour rather than an explicit one.
void TestImageList::row_text() {
    QFETCH(qint64, size);
    QFETCH(QString, label);
    QFETCH(bool, is_default);
    QFETCH(QString, expected);
    const QString path = file(QStringLiteral("sizes/dos622.img"), size);
    ImageListWidget list;
    list.add_image(entry(path, label, is_default));
    QCOMPARE(list.item(0)->text(), expected);
    QCOMPARE(list.item(0)->toolTip(), path);
    QVERIFY(!list.item(0)->data(Qt::ForegroundRole).isValid());
}

// For .imz containers the size comes from the member inside, so a member of 2 * FLOPPY_144_BYTES
// shows as 2880 KB. A non-ZIP file or an encrypted member shows "? (invalid .imz)", and an absent
// file shows "missing".
void TestImageList::row_text_of_containers_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected_size");
    QTest::newRow("valid container counts its member") << "valid"
                                                       << "2880 KB";
    QTest::newRow("not a ZIP archive") << "text"
                                       << "? (invalid .imz)";
    QTest::newRow("encrypted member") << "encrypted"
                                      << "? (invalid .imz)";
    QTest::newRow("missing container") << "missing"
                                       << "missing";
}

void TestImageList::row_text_of_containers() {
    QFETCH(QString, kind);
    QFETCH(QString, expected_size);
    const QString path = dir_.filePath(kind + QStringLiteral(".imz"));
    // The "missing" kind writes nothing, so no file exists when the row is built.
    if (kind == u"valid")
        write_imz(path, 2 * FLOPPY_144_BYTES);
    else if (kind == u"text")
        write_file(path, "just text");
    else if (kind == u"encrypted")
        write_imz(path, FLOPPY_144_BYTES, ZIP_FLAG_ENCRYPTED);
    ImageListWidget list;
    list.add_image(entry(path));
    const QString name = kind + QStringLiteral(".imz");
    // Entries here have no label, so the file name appears both as the label and inside the
    // brackets.
    QCOMPARE(list.item(0)->text(), QStringLiteral("   ") + name + QStringLiteral("    [") + name +
                                       QStringLiteral(", ") + expected_size + u']');
}

// update_item re-reads the file on disk: once the file is deleted, the size turns into "missing"
// and the row goes red. Once the file is rewritten, the foreground role is removed altogether
// rather than merely recoloured.
void TestImageList::missing_row_turns_red_and_back() {
    const QString path = file(QStringLiteral("comes_and_goes.img"));
    ImageListWidget list;
    list.add_image(entry(path));
    QVERIFY(QFile::remove(path));
    list.update_item(0);
    QVERIFY(list.item(0)->text().endsWith(u", missing]"));
    QCOMPARE(list.item(0)->foreground().color(), QColor(Qt::red));
    write_raw_file(path, FLOPPY_144_BYTES);
    list.update_item(0);
    QVERIFY(list.item(0)->text().endsWith(u", 1440 KB]"));
    QVERIFY(!list.item(0)->data(Qt::ForegroundRole).isValid());
}

// Row 1 is one past the only row and -1 is before it; both must be ignored, with no row added and
// the text left unchanged.
void TestImageList::update_item_out_of_range_does_nothing() {
    ImageListWidget list;
    list.add_image(entry(file(QStringLiteral("one.img"))));
    const QString before = list.item(0)->text();
    list.update_item(1);
    list.update_item(-1);
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.item(0)->text(), before);
}

// get_images must hand back the same shared objects that were added, in order, compared by
// address.
void TestImageList::rows_hold_the_very_entries() {
    ImageListWidget list;
    const ImageEntry a = entry(file(QStringLiteral("a.img")));
    const ImageEntry b = entry(file(QStringLiteral("b.img")));
    list.add_image(a);
    list.add_image(b);
    const std::vector<ImageEntry> images = list.get_images();
    QCOMPARE(images.size(), std::size_t(2));
    QCOMPARE(images[0].get(), a.get());
    QCOMPARE(images[1].get(), b.get());
    // An edit through the entry is what the row shows on its next render.
    a->label = QStringLiteral("Renamed");
    // Without this call the row would keep its old text, since changing the label through the
    // entry does not refresh it by itself.
    list.update_item(0);
    QVERIFY(list.item(0)->text().startsWith(u"   Renamed    [a.img"));
}

// A drag is accepted when it brings at least one item not yet listed. Paths are compared after
// normalising, so "h//./a.img" matches "h/a.img", and folders are accepted without looking inside.
// Project files count even when missing, but a bare ".spnd" name does not, and missing images and
// other extensions are refused. The extension check ignores case.
void TestImageList::hover_data() {
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("dragged");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("all already listed")
        << names({"h/a.img", "h/b.ima"}) << names({"h/a.img", "h/b.ima"}) << false;
    QTest::newRow("one new image among listed ones")
        << names({"h/a.img"}) << names({"h/a.img", "h/c.vfd"}) << true;
    QTest::newRow("listed under another spelling")
        << names({"h/a.img"}) << names({"h//./a.img"}) << false;
    QTest::newRow("a folder, without looking inside") << QStringList{} << names({"h"}) << true;
    QTest::newRow("a missing project file") << QStringList{} << names({"h/none.spnd"}) << true;
    QTest::newRow("a file named only .spnd") << QStringList{} << names({"h/.spnd"}) << false;
    QTest::newRow("a missing image") << QStringList{} << names({"h/gone.img"}) << false;
    QTest::newRow("another kind of file") << QStringList{} << names({"h/notes.txt"}) << false;
    QTest::newRow("upper-case extension") << QStringList{} << names({"h/BIG.IMG"}) << true;
}

// Every listed file is created for each data row, and rewriting existing files is harmless; the
// direct check and a real drag-enter on the viewport must agree.
void TestImageList::hover() {
    QFETCH(QStringList, listed);
    QFETCH(QStringList, dragged);
    QFETCH(bool, accepted);
    for (const char* name :
         {"h/a.img", "h/b.ima", "h/c.vfd", "h/notes.txt", "h/BIG.IMG", "h/.spnd"})
        file(QString::fromLatin1(name));
    ImageListWidget list;
    for (const QString& p : listed)
        list.add_image(entry(dir_.filePath(p)));
    QStringList paths;
    for (const QString& p : dragged)
        paths.append(dir_.filePath(p));
    const auto mime = file_urls_mime(paths);
    QCOMPARE(list.mime_is_acceptable(mime.get()), accepted);
    QCOMPARE(drag_enter_accepted(list.viewport(), mime.get()), accepted);
}

// The folder passes the hover check because it is not scanned, but at drop time its only image is
// already listed. The drop is then refused, no signal fires, and the row count stays the same.
void TestImageList::folder_hover_accepted_but_drop_ignored() {
    const QString a = file(QStringLiteral("only_listed/a.img"));
    ImageListWidget list;
    list.add_image(entry(a));
    QSignalSpy files(&list, &ImageListWidget::files_dropped);
    QSignalSpy project(&list, &ImageListWidget::project_dropped);
    const auto mime = file_urls_mime({dir_.filePath(QStringLiteral("only_listed"))});
    QVERIFY(list.mime_is_acceptable(mime.get()));
    QVERIFY(!drop_on(list, mime.get()));
    QCOMPARE(files.count(), 0);
    QCOMPARE(project.count(), 0);
    QCOMPARE(list.count(), 1);
}

// When a project file is among the dropped URLs, only project_dropped fires, with the project's
// path, and the images in the same drop are not reported. The project file itself need not exist.
void TestImageList::drop_with_project_emits_only_project() {
    const QString a = file(QStringLiteral("p/a.img"));
    const QString b = file(QStringLiteral("p/b.img"));
    const QString project_path = dir_.filePath(QStringLiteral("p/games.spnd"));
    ImageListWidget list;
    QSignalSpy files(&list, &ImageListWidget::files_dropped);
    QSignalSpy project(&list, &ImageListWidget::project_dropped);
    const auto mime = file_urls_mime({a, b, project_path});
    QVERIFY(drop_on(list, mime.get()));
    QCOMPARE(files.count(), 0);
    QCOMPARE(project.count(), 1);
    QCOMPARE(project.at(0).at(0).toString(), project_path);
    QCOMPARE(list.count(), 0); // the window adds rows, not the list
}

// A folder expands in place, and a path already seen keeps its first position. So y, then z, then
// the folder holding x and y gives y, z, x in one files_dropped signal.
void TestImageList::drop_reports_a_file_once_at_its_first_position() {
    const QString x = file(QStringLiteral("twice/x.img"));
    const QString y = file(QStringLiteral("twice/y.img"));
    const QString z = file(QStringLiteral("z.img"));
    ImageListWidget list;
    QSignalSpy files(&list, &ImageListWidget::files_dropped);
    const auto mime = file_urls_mime({y, z, dir_.filePath(QStringLiteral("twice"))});
    QVERIFY(drop_on(list, mime.get()));
    QCOMPARE(files.count(), 1);
    QCOMPARE(files.at(0).at(0).toStringList(), (QStringList{y, z, x}));
}

// The folder makes the drag acceptable, but its only image is already listed, so the drop is
// refused and nothing is emitted.
void TestImageList::drop_of_duplicates_is_ignored() {
    const QString a = file(QStringLiteral("dups/a.img"));
    ImageListWidget list;
    list.add_image(entry(a));
    QSignalSpy files(&list, &ImageListWidget::files_dropped);
    // Acceptable as a drag because of the folder, but it brings nothing new.
    const auto mime = file_urls_mime({a, dir_.filePath(QStringLiteral("dups"))});
    QVERIFY(!drop_on(list, mime.get()));
    QCOMPARE(files.count(), 0);
}

// Only local-file URLs count: https and ftp URLs are skipped even when their names end in .img or
// .spnd, so mime data holding only those is refused.
void TestImageList::parse_skips_other_schemes_and_keeps_walk_paths() {
    const QString a = file(QStringLiteral("schemes/a.img"));
    const QList<QUrl> web{QUrl(QStringLiteral("https://example.org/a.img")),
                          QUrl(QStringLiteral("ftp://example.org/b.spnd"))};
    const auto only_web = url_mime(web);
    ImageListWidget list;
    QVERIFY(!list.mime_is_acceptable(only_web.get()));
    QVERIFY(!drag_enter_accepted(list.viewport(), only_web.get()));

    // A path given with a doubled separator comes back in its plain form.
    const QString doubled = dir_.filePath(QStringLiteral("schemes//a.img"));
    const DroppedPaths parsed =
        parse_dropped_urls(web + QList<QUrl>{QUrl::fromLocalFile(doubled)}, {});
    QVERIFY(!parsed.project);
    QCOMPARE(parsed.images, QStringList{a});
}

// NoUpdate gives the list a current row without selecting it. Delete must then remove nothing and
// emit nothing.
void TestImageList::delete_without_selection_goes_to_default_handling() {
    ImageListWidget list;
    list.add_image(entry(file(QStringLiteral("k/a.img"))));
    list.add_image(entry(file(QStringLiteral("k/b.img"))));
    list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
    list.clearSelection();
    QSignalSpy reordered(&list, &ImageListWidget::items_reordered);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The event starts unaccepted so that the check after sending shows whether the list itself
    // took the key.
    del.setAccepted(false);
    QApplication::sendEvent(&list, &del);
    QCOMPARE(reordered.count(), 0);
    QCOMPARE(list.count(), 2);
    // The list's own handling does not consume Delete, so it travels on.
    QVERIFY(!del.isAccepted());
}

// Delete, Backspace and Shift+Delete are expected to behave alike.
void TestImageList::delete_removes_selected_rows_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
}

void TestImageList::delete_removes_selected_rows() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    ImageListWidget list;
    std::vector<ImageEntry> entries;
    for (int i = 0; i < 5; ++i) {
        entries.push_back(entry(file(QStringLiteral("del/%1.img").arg(i))));
        list.add_image(entries.back());
    }
    // Of rows 0 to 4, rows 1, 3 and 4 are selected, so rows 0 and 2 should remain, with one
    // items_reordered signal for the whole batch.
    for (int row : {1, 3, 4})
        list.item(row)->setSelected(true);
    QSignalSpy reordered(&list, &ImageListWidget::items_reordered);
    QTest::keyClick(&list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(reordered.count(), 1);
    const std::vector<ImageEntry> left = list.get_images();
    QCOMPARE(left.size(), std::size_t(2));
    QCOMPARE(left[0].get(), entries[0].get());
    QCOMPARE(left[1].get(), entries[2].get());

    for (int row : {0, 1})
        list.item(row)->setSelected(true);
    // remove_selected returns how many rows it removed: 2 here, and 0 once the list is empty and
    // nothing is selected.
    QCOMPARE(list.remove_selected(), 2);
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.remove_selected(), 0);
}

// With no selection Return emits nothing. With a row selected, Return and keypad Enter each emit
// edit_requested once; KeypadModifier is what marks Enter as the keypad key.
void TestImageList::return_emits_edit_only_with_selection() {
    ImageListWidget list;
    list.add_image(entry(file(QStringLiteral("ret/a.img"))));
    QSignalSpy edit(&list, &ImageListWidget::edit_requested);
    list.clearSelection();
    QTest::keyClick(&list, Qt::Key_Return);
    QCOMPARE(edit.count(), 0);
    list.item(0)->setSelected(true);
    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(&list, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(edit.count(), 2);
}

// A real drag of the first row to the end: the list starts its QDrag, and
// while Qt's drag loop runs the drop arrives at the list as from the window
// system. The offscreen platform has no drag loop (QDrag::exec returns at
// once), so ctest also runs this function on X11 under Xvfb.
void TestImageList::internal_move_keeps_entries() {
    if (QGuiApplication::platformName() == u"offscreen")
        QSKIP("no drag loop on the offscreen platform; test_image_list_drag runs this on X11");
    // The list sits inside a shown top-level window because a real drag needs an exposed window,
    // and Escape goes to that window's handle.
    QWidget window;
    auto* list = new ImageListWidget(&window);
    list->setGeometry(0, 0, 300, 240);
    window.resize(300, 240);
    std::vector<ImageEntry> entries;
    std::vector<QListWidgetItem*> items;
    for (int i = 0; i < 3; ++i) {
        // Only row 0 is made the default, so its star prefix identifies it after the move.
        entries.push_back(entry(file(QStringLiteral("move/%1.img").arg(i)), {}, i == 0));
        list->add_image(entries.back());
        items.push_back(list->item(i));
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Row 0 is selected so that the drag started from it carries that row.
    list->item(0)->setSelected(true);
    QSignalSpy reordered(list, &ImageListWidget::items_reordered);

    QWidget* viewport = list->viewport();
    const QPoint from = list->visualItemRect(list->item(0)).center();
    const QRect last = list->visualItemRect(list->item(2));
    const QPoint to(last.center().x(), last.bottom() - 2); // the lower half of the last row
    bool dropped = false;
    // The timer fires while QDrag::exec runs its own event loop. It finds the list's QDrag as a
    // child, sends enter, move and drop to the viewport as the window system would, then ends the
    // loop with Escape. If no drag exists yet it does nothing, and the wait below times out.
    QTimer::singleShot(50, list, [&] {
        auto* drag = list->findChild<QDrag*>();
        if (!drag)
            return;
        const Qt::DropActions actions = drag->supportedActions();
        QDragEnterEvent enter(to, actions, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(to, actions, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(to, actions, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        // The drop is marked as a move so that the list handles it as an internal reorder rather
        // than a copy.
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(viewport, &drop);
        dropped = drop.isAccepted();
        QTest::keyClick(window.windowHandle(), Qt::Key_Escape); // ends Qt's drag loop
    });
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    // The press alone starts nothing; moving past startDragDistance twice makes the view start its
    // drag, which blocks until the timer ends it.
    QTest::mouseMove(viewport, from + QPoint(0, QApplication::startDragDistance() + 5));
    QTest::mouseMove(viewport, from + QPoint(0, 2 * QApplication::startDragDistance() + 10));
    // Waits up to 5000 ms for the reorder signal that the internal move must emit.
    QVERIFY(QTest::qWaitFor([&] { return reordered.count() == 1; }, 5000));
    QVERIFY(dropped);

    const std::vector<ImageEntry> after = list->get_images();
    QCOMPARE(after.size(), std::size_t(3));
    // Dropping row 0 into the lower half of the last row turns the order 0, 1, 2 into 1, 2, 0.
    QCOMPARE(after[0].get(), entries[1].get());
    QCOMPARE(after[1].get(), entries[2].get());
    QCOMPARE(after[2].get(), entries[0].get());
    // The rows themselves moved: the same items, not copies made from mime data.
    QCOMPARE(list->item(2), items[0]);
    QVERIFY(list->item(2)->text().startsWith(u"\u2605 0"));
}

void TestImageList::rows_from_another_list_are_refused() {
    QListWidget other;
    other.addItem(QStringLiteral("foreign row"));
    // Row data is set so that the foreign mime data carries item roles, not only text.
    other.item(0)->setData(Qt::UserRole, 42);
    std::unique_ptr<QMimeData> mime(other.model()->mimeData({other.model()->index(0, 0)}));
    // The mime data from a plain QListWidget carries serialised items and no URLs, so only the
    // row-move path could take it.
    QVERIFY(mime && !mime->hasUrls());
    ImageListWidget list;
    list.add_image(entry(file(QStringLiteral("foreign/a.img"))));
    QSignalSpy reordered(&list, &ImageListWidget::items_reordered);
    // The list must refuse both the drag-enter and the drop, keep its one row and that row's
    // entry, and emit no reorder.
    QVERIFY(!drag_enter_accepted(list.viewport(), mime.get()));
    QVERIFY(!drop_on(list, mime.get()));
    QCOMPARE(list.count(), 1);
    QVERIFY(ImageListWidget::entry_of(list.item(0)));
    QCOMPARE(reordered.count(), 0);
}

SPINDRA_UI_TEST_MAIN(TestImageList, QApplication)
#include "test_image_list.moc"
