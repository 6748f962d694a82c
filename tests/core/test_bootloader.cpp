/*
 * Exercises the ISOLINUX configuration writer and the ISOLINUX staging backend with QtTest. The
 * first group of slots builds Project values in memory and passes them, with a list of staged file
 * names, to write_isolinux_config. It compares the result line by line against texts assembled
 * here from literal pieces (COLORS, TITLE_BLOCK, TRAILER, text_header, plain_block). Further
 * data-driven slots pin down label sanitizing, label collision suffixes and unique staged names.
 * The second group stages real files into a temporary disc tree through a CachedSyslinux fixture,
 * which points the cache at a pre-filled temporary folder, and checks the layout, the progress
 * reports, the error messages and how cached boot files are taken.
 */
#include "core/bootloader.h"
#include "core/error.h"
#include "core/fs_util.h"
#include "core/project.h"
#include "core/syslinux_fetcher.h"
#include "support/errors.h"
#include "support/guards.h"
#include "support/recorder.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h> // utimensat

#include <limits>

using namespace spindra;
using namespace Qt::StringLiterals;
using spindra::detail::safe_label;
using spindra::detail::write_isolinux_config;

namespace {

// Version passed by config_of and most direct calls; text_header expects it as the v0.0.0-dev
// suffix of the MENU TITLE line.
const QString VERSION = QStringLiteral("0.0.0-dev");

// The fixed pieces of every menu, written out literally so that the
// expectations never come from the code under test.
const QString COLORS = QStringLiteral("MENU COLOR border       30;44   #40ffffff #a0000000 std\n"
                                      "MENU COLOR title        1;36;44 #9033ccff #a0000000 std\n"
                                      "MENU COLOR sel          7;37;40 #e0ffffff #20ffffff all\n"
                                      "MENU COLOR unsel        37;44   #50ffffff #a0000000 std\n"
                                      "MENU COLOR help         37;40   #c0ffffff #a0000000 std\n"
                                      "MENU COLOR timeout_msg  37;40   #80ffffff #00000000 std\n"
                                      "MENU COLOR timeout      1;37;40 #c0ffffff #00000000 std\n"
                                      "\n");

// Expected block for the default project title, Spindra: a disabled pseudo-entry between two
// separators. The writer leaves the whole block out when the title is empty.
const QString TITLE_BLOCK = QStringLiteral("MENU SEPARATOR\n"
                                           "LABEL __disc_title__\n"
                                           "  MENU LABEL Spindra\n"
                                           "  MENU DISABLE\n"
                                           "MENU SEPARATOR\n"
                                           "\n");

// Closes every menu, with no blank line after the last entry. Its labels local, reboot and
// shutdown count as taken, so image labels equal to them get suffixes.
const QString TRAILER = QStringLiteral("LABEL local\n"
                                       "  MENU LABEL Boot from ^hard disk\n"
                                       "  LOCALBOOT 0x80\n"
                                       "\n"
                                       "LABEL reboot\n"
                                       "  MENU LABEL ^Reboot\n"
                                       "  COM32 reboot.c32\n"
                                       "\n"
                                       "LABEL shutdown\n"
                                       "  MENU LABEL ^Shutdown\n"
                                       "  COM32 poweroff.c32\n");

// The header of a text-style menu with the default timeout, its DEFAULT line
// naming `default_label`.
QString text_header(const QString& default_label) {
    // TIMEOUT 300 is the default 30 seconds written in tenths. Lock lines, a background line and
    // the title block are not part of this header, so each test appends what its case needs after
    // it.
    return QStringLiteral("UI menu.c32\nDEFAULT ") + default_label +
           QStringLiteral("\nPROMPT 0\nTIMEOUT 300\n\nMENU TITLE Spindra v0.0.0-dev\n");
}

// The block of an image without label, flags, hotkey or description whose
// source and staged names are both `name` and whose label is `label`.
QString plain_block(const QString& label, const QString& name) {
    // Example: plain_block("a_img", "a.img") gives LABEL a_img, MENU LABEL a.img, the memdisk
    // KERNEL line, APPEND initrd=/images/a.img and one blank line.
    return QStringLiteral("LABEL ") + label + QStringLiteral("\n  MENU LABEL ") + name +
           QStringLiteral("\n  KERNEL /isolinux/memdisk\n  APPEND initrd=/images/") + name +
           QStringLiteral("\n\n");
}

// Builds a Project with default settings except for its image list, which is moved in.
Project project_of(std::vector<FloppyImage> images) {
    Project p;
    p.images = std::move(images);
    return p;
}

// Test setup only: stages every image under its own file name.
QStringList own_names(const Project& p) {
    // With each image's own file name as its staged name, labels come straight from the source
    // names: /f/a.img gives a.img and so a_img.
    QStringList names;
    for (const auto& image : p.images)
        names << image.filename();
    return names;
}

QString config_of(const Project& p) {
    // Covers the common case where staged names equal the source file names and the version is
    // VERSION.
    return write_isolinux_config(p, own_names(p), VERSION);
}

QStringList lines_of(const QString& text) {
    // A text that ends in a newline yields a last empty element, so a missing or extra final line
    // break changes the list and fails the comparison.
    return text.split(u'\n');
}

} // namespace

// Joining with "\n" is lossless, so equal line lists mean byte-identical
// texts; comparing lists names the first line that differs.
#define COMPARE_TEXT(actual, expected) QCOMPARE(lines_of(actual), lines_of(expected))

// QtTest fixture. Each slot named X_data adds rows that QTest feeds to slot X, which runs once per
// row and reads the row's columns with QFETCH.
class TestBootloader : public QObject {
    Q_OBJECT

private slots:
    void one_image_whole_text();
    void project_without_images_whole_text();
    void default_entry_data();
    void default_entry();
    void timeout_data();
    void timeout();
    void editing_lock_data();
    void editing_lock();
    void menu_style_and_background_data();
    void menu_style_and_background();
    void color_lines_are_55_characters();
    void empty_title_has_no_title_block();
    void hotkey_data();
    void hotkey();
    void staged_name_drives_label_and_append();
    void colliding_labels_get_suffixes_data();
    void colliding_labels_get_suffixes();
    void default_names_the_suffixed_label();
    void title_stays_one_line_data();
    void title_stays_one_line();
    void description_lines_data();
    void description_lines();
    void everything_at_once_whole_text();
    void staged_name_count_must_match();
    void safe_label_data();
    void safe_label();

    // From here the slots cover staged name uniqueness, the backend registry, and
    // IsolinuxBackend::stage on real files.
    void unique_names_data();
    void unique_names();
    void registry_order_and_replacement();
    void unknown_backend();
    void staging_lays_out_the_disc();
    void background_only_for_vesa_data();
    void background_only_for_vesa();
    void staging_failure_passes_the_container_message();
    void staging_takes_no_links_from_the_cache();
};

void TestBootloader::one_image_whole_text() {
    // Spells out the whole output once as a raw string, so the full format of the simplest
    // non-empty menu is visible in one place.
    const Project p = project_of({FloppyImage(u"/home/user/floppies/disk.img"_s)});
    const QString expected = QStringLiteral(R"(UI menu.c32
DEFAULT disk_img
PROMPT 0
TIMEOUT 300

MENU TITLE Spindra v0.0.0-dev
MENU COLOR border       30;44   #40ffffff #a0000000 std
MENU COLOR title        1;36;44 #9033ccff #a0000000 std
MENU COLOR sel          7;37;40 #e0ffffff #20ffffff all
MENU COLOR unsel        37;44   #50ffffff #a0000000 std
MENU COLOR help         37;40   #c0ffffff #a0000000 std
MENU COLOR timeout_msg  37;40   #80ffffff #00000000 std
MENU COLOR timeout      1;37;40 #c0ffffff #00000000 std

MENU SEPARATOR
LABEL __disc_title__
  MENU LABEL Spindra
  MENU DISABLE
MENU SEPARATOR

LABEL disk_img
  MENU LABEL disk.img
  KERNEL /isolinux/memdisk
  APPEND initrd=/images/disk.img

LABEL local
  MENU LABEL Boot from ^hard disk
  LOCALBOOT 0x80

LABEL reboot
  MENU LABEL ^Reboot
  COM32 reboot.c32

LABEL shutdown
  MENU LABEL ^Shutdown
  COM32 poweroff.c32
)");
    // The staged name equals the file name, so the label is disk_img: the dot becomes an
    // underscore and DEFAULT names that label.
    const QString text = write_isolinux_config(p, {QStringLiteral("disk.img")}, VERSION);
    COMPARE_TEXT(text, expected);
    // Makes explicit that the text ends with exactly one line break after the last fixed entry and
    // uses LF line ends only.
    QVERIFY(text.endsWith(QStringLiteral("  COM32 poweroff.c32\n")));
    QVERIFY(!text.contains(u'\r'));
}

void TestBootloader::project_without_images_whole_text() {
    const QString expected = QStringLiteral("UI menu.c32\n"
                                            "PROMPT 0\n"
                                            "TIMEOUT 300\n"
                                            "\n"
                                            "MENU TITLE Spindra v0.0.0-dev\n") +
                             COLORS + TITLE_BLOCK + TRAILER;
    // With no images there is no DEFAULT line, yet the title block and the fixed trailer are still
    // written.
    COMPARE_TEXT(write_isolinux_config(Project(), {}, VERSION), expected);
}

// Rows give the is_default flags for a.img, b.img and c.img and the label DEFAULT must name. With
// nothing flagged, DEFAULT falls back to the first image. With several flagged, DEFAULT names the
// first flagged one, while each flagged block still gets its own MENU DEFAULT line.
void TestBootloader::default_entry_data() {
    QTest::addColumn<QList<bool>>("flags");
    QTest::addColumn<QString>("default_label");

    QTest::newRow("none flagged: first") << QList<bool>{false, false, false} << u"a_img"_s;
    QTest::newRow("third flagged") << QList<bool>{false, false, true} << u"c_img"_s;
    QTest::newRow("first flagged") << QList<bool>{true, false, false} << u"a_img"_s;
    QTest::newRow("second and third: DEFAULT names the first flagged")
        << QList<bool>{false, true, true} << u"b_img"_s;
    QTest::newRow("all flagged") << QList<bool>{true, true, true} << u"a_img"_s;
}

void TestBootloader::default_entry() {
    QFETCH(QList<bool>, flags);
    QFETCH(QString, default_label);

    Project p = project_of(
        {FloppyImage(u"/f/a.img"_s), FloppyImage(u"/f/b.img"_s), FloppyImage(u"/f/c.img"_s)});
    const QStringList labels{u"a_img"_s, u"b_img"_s, u"c_img"_s};
    const QStringList names{u"a.img"_s, u"b.img"_s, u"c.img"_s};
    QString blocks;
    // Builds the expected blocks while setting the flags; MENU DEFAULT sits between LABEL and MENU
    // LABEL.
    for (qsizetype i = 0; i < flags.size(); ++i) {
        p.images[size_t(i)].is_default = flags[i];
        blocks += QStringLiteral("LABEL ") + labels[i] + u'\n';
        if (flags[i])
            blocks += QStringLiteral("  MENU DEFAULT\n");
        blocks += QStringLiteral("  MENU LABEL ") + names[i] +
                  QStringLiteral("\n  KERNEL /isolinux/memdisk\n  APPEND initrd=/images/") +
                  names[i] + QStringLiteral("\n\n");
    }

    const QString expected = text_header(default_label) + COLORS + TITLE_BLOCK + blocks + TRAILER;
    COMPARE_TEXT(config_of(p), expected);
}

// Seconds are written in tenths (secs × 10), and anything below zero is written as 0. Example:
// 922337203685477581 × 10 = 9223372036854775810, one past the largest qint64, 9223372036854775807.
// The writer must therefore produce the digits without 64-bit multiplication; for the largest
// qint64 it simply appends a 0.
void TestBootloader::timeout_data() {
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<QString>("line");

    QTest::newRow("default 30") << qint64(30) << "TIMEOUT 300";
    QTest::newRow("zero: no automatic boot") << qint64(0) << "TIMEOUT 0";
    QTest::newRow("one") << qint64(1) << "TIMEOUT 10";
    QTest::newRow("window maximum 600") << qint64(600) << "TIMEOUT 6000";
    QTest::newRow("negative counts as zero") << qint64(-5) << "TIMEOUT 0";
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << "TIMEOUT 0";
    // Beyond what a 64-bit product holds: written exactly, without wrapping.
    QTest::newRow("largest integer")
        << std::numeric_limits<qint64>::max() << "TIMEOUT 92233720368547758070";
    QTest::newRow("first value whose product overflows")
        << qint64(922337203685477581) << "TIMEOUT 9223372036854775810";
}

void TestBootloader::timeout() {
    QFETCH(qint64, secs);
    QFETCH(QString, line);

    Project p;
    p.timeout_secs = secs;
    // No images means no DEFAULT line, so TIMEOUT is the third line; the filter check below also
    // rules out a second TIMEOUT line anywhere.
    const QStringList lines = lines_of(write_isolinux_config(p, {}, VERSION));
    QCOMPARE(lines.mid(0, 5), (QStringList{u"UI menu.c32"_s, u"PROMPT 0"_s, line, u""_s,
                                           u"MENU TITLE Spindra v0.0.0-dev"_s}));
    QCOMPARE(lines.filter(QStringLiteral("TIMEOUT ")).size(), 1);
}

// Any non-editable image turns on one lock pair, ALLOWOPTIONS 0 plus MENU NOTABMSG, and it is
// written only once even when every image is locked.
void TestBootloader::editing_lock_data() {
    QTest::addColumn<QList<bool>>("editable");
    QTest::addColumn<bool>("locked");

    QTest::newRow("all editable") << QList<bool>{true, true, true} << false;
    QTest::newRow("one locked among editable") << QList<bool>{true, false, true} << true;
    QTest::newRow("last locked") << QList<bool>{true, true, false} << true;
    QTest::newRow("all locked: still once") << QList<bool>{false, false, false} << true;
}

void TestBootloader::editing_lock() {
    QFETCH(QList<bool>, editable);
    QFETCH(bool, locked);

    Project p = project_of(
        {FloppyImage(u"/f/a.img"_s), FloppyImage(u"/f/b.img"_s), FloppyImage(u"/f/c.img"_s)});
    for (qsizetype i = 0; i < editable.size(); ++i)
        p.images[size_t(i)].editable = editable[i];

    QString lock;
    if (locked)
        lock = QStringLiteral("ALLOWOPTIONS 0\n"
                              "MENU NOTABMSG Press [Enter] to boot the selected entry.\n");
    // Lock lines go right after MENU TITLE and before the color lines; the image blocks themselves
    // carry no lock marks.
    const QString expected = text_header(QStringLiteral("a_img")) + lock + COLORS + TITLE_BLOCK +
                             plain_block(QStringLiteral("a_img"), QStringLiteral("a.img")) +
                             plain_block(QStringLiteral("b_img"), QStringLiteral("b.img")) +
                             plain_block(QStringLiteral("c_img"), QStringLiteral("c.img")) +
                             TRAILER;
    COMPARE_TEXT(config_of(p), expected);
}

// Only the exact lower-case value vesa selects vesamenu.c32. Unknown, upper-case and empty styles
// fall back to menu.c32. A MENU BACKGROUND line appears only with vesa and a non-empty background
// path.
void TestBootloader::menu_style_and_background_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("ui_line");
    QTest::addColumn<bool>("has_background");

    QTest::newRow("text, no background") << "text"
                                         << ""
                                         << "UI menu.c32" << false;
    QTest::newRow("text, background set") << "text"
                                          << "/pics/bg.png"
                                          << "UI menu.c32" << false;
    QTest::newRow("vesa, no background") << "vesa"
                                         << ""
                                         << "UI vesamenu.c32" << false;
    QTest::newRow("vesa, background set") << "vesa"
                                          << "/pics/bg.png"
                                          << "UI vesamenu.c32" << true;
    QTest::newRow("unknown style is text") << "fancy"
                                           << "/pics/bg.png"
                                           << "UI menu.c32" << false;
    QTest::newRow("style is case-sensitive") << "VESA"
                                             << "/pics/bg.png"
                                             << "UI menu.c32" << false;
    QTest::newRow("empty style is text") << ""
                                         << ""
                                         << "UI menu.c32" << false;
}

void TestBootloader::menu_style_and_background() {
    QFETCH(QString, style);
    QFETCH(QString, background);
    QFETCH(QString, ui_line);
    QFETCH(bool, has_background);

    Project p = project_of({FloppyImage(u"/f/a.img"_s)});
    p.menu_style = style;
    p.background_image = background;

    // The background line always names background.png, whatever the source path or its extension.
    QString expected = ui_line + QStringLiteral("\nDEFAULT a_img\nPROMPT 0\nTIMEOUT 300\n\n"
                                                "MENU TITLE Spindra v0.0.0-dev\n");
    if (has_background)
        expected += QStringLiteral("MENU BACKGROUND background.png\n");
    expected += COLORS + TITLE_BLOCK +
                plain_block(QStringLiteral("a_img"), QStringLiteral("a.img")) + TRAILER;
    COMPARE_TEXT(config_of(p), expected);
}

void TestBootloader::color_lines_are_55_characters() {
    // Uses a project without images, since the color lines do not depend on the images.
    const QStringList colors = lines_of(config_of(Project())).filter(QStringLiteral("MENU COLOR"));
    // mid(0, 7) drops the empty element that COLORS' trailing blank line adds after splitting.
    QCOMPARE(colors, lines_of(COLORS).mid(0, 7));
    for (const QString& line : colors)
        QVERIFY2(line.size() == 55, qPrintable(line));
}

void TestBootloader::empty_title_has_no_title_block() {
    Project p = project_of({FloppyImage(u"/f/a.img"_s)});
    // Clearing the title removes the whole title block, both separators included, and leaves
    // everything else as it is.
    p.title.clear();
    const QString expected = text_header(QStringLiteral("a_img")) + COLORS +
                             plain_block(QStringLiteral("a_img"), QStringLiteral("a.img")) +
                             TRAILER;
    COMPARE_TEXT(config_of(p), expected);
}

// Each row gives a source path, a label, a hotkey and the expected MENU LABEL text. The writer
// puts ^ before the first case-sensitive occurrence of the whole hotkey text in the shown label;
// with no match or an empty hotkey, the label stays unchanged. Without a label, the source file
// name is shown, not the staged name. Line breaks in the label, file name and hotkey first become
// blanks, so CR LF gives two blanks and the hotkey "\nB" matches " B".
void TestBootloader::hotkey_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<QString>("menu_label");

    const QString dos = QStringLiteral("DOS 6.22 Setup");
    QTest::newRow("first occurrence") << "/f/a.img" << dos << "S"
                                      << "DO^S 6.22 Setup";
    QTest::newRow("case-sensitive: no match") << "/f/a.img" << dos << "s" << dos;
    QTest::newRow("several characters") << "/f/a.img" << dos << "6.2"
                                        << "DOS ^6.22 Setup";
    QTest::newRow("no hotkey") << "/f/a.img" << dos << "" << dos;
    QTest::newRow("whole text must occur") << "/f/a.img" << dos << "Setupx" << dos;
    QTest::newRow("at the start") << "/f/a.img" << dos << "D"
                                  << "^DOS 6.22 Setup";
    QTest::newRow("the whole label") << "/f/a.img" << dos << dos << "^DOS 6.22 Setup";
    QTest::newRow("a blank") << "/f/a.img" << dos << " "
                             << "DOS^ 6.22 Setup";
    QTest::newRow("in the file name when there is no label") << "/f/disk.img"
                                                             << ""
                                                             << "k"
                                                             << "dis^k.img";
    QTest::newRow("line breaks in the label become blanks") << "/f/a.img"
                                                            << "DOS\nMENU HIDE\r\nLABEL x"
                                                            << ""
                                                            << "DOS MENU HIDE  LABEL x";
    QTest::newRow("line break in the file name") << "/f/a\nDEFAULT x.img"
                                                 << ""
                                                 << ""
                                                 << "a DEFAULT x.img";
    QTest::newRow("hotkey holding a line break") << "/f/a.img"
                                                 << "A\nB"
                                                 << "\nB"
                                                 << "A^ B";
    // The 13 characters of "  MENU LABEL " plus 4081 x's make a 4094-byte line, the longest this
    // row expects the writer to keep.
    QTest::newRow("label cut to one configuration line")
        << "/f/a.img" << QString(5000, u'x') << "" << QString(4094 - 13, u'x');
    // Characters such as %, quotes, ^ and backslash pass through unescaped when no hotkey is set.
    QTest::newRow("label written verbatim") << "/f/a.img"
                                            << "50% \"off\" ^ # \\"
                                            << ""
                                            << "50% \"off\" ^ # \\";
}

void TestBootloader::hotkey() {
    QFETCH(QString, path);
    QFETCH(QString, label);
    QFETCH(QString, hotkey);
    QFETCH(QString, menu_label);

    FloppyImage image(path, label, {}, hotkey);
    const Project p = project_of({image});
    // Every row stages the image as x.img, so the block label is x_img whatever the source path;
    // at > 0 confirms the block comes after the header.
    const QStringList lines = lines_of(write_isolinux_config(p, {u"x.img"_s}, VERSION));
    const qsizetype at = lines.indexOf(QStringLiteral("LABEL x_img"));
    QVERIFY(at > 0);
    QCOMPARE(lines.mid(at, 4),
             (QStringList{u"LABEL x_img"_s, u"  MENU LABEL "_s + menu_label,
                          u"  KERNEL /isolinux/memdisk"_s, u"  APPEND initrd=/images/x.img"_s}));
}

void TestBootloader::staged_name_drives_label_and_append() {
    // The label and APPEND use the staged name freedos.ima, while MENU LABEL keeps the source name
    // freedos.imz.
    const Project p = project_of({FloppyImage(u"/archive/freedos.imz"_s)});
    const QString expected = text_header(QStringLiteral("freedos_ima")) + COLORS + TITLE_BLOCK +
                             QStringLiteral("LABEL freedos_ima\n"
                                            "  MENU LABEL freedos.imz\n"
                                            "  KERNEL /isolinux/memdisk\n"
                                            "  APPEND initrd=/images/freedos.ima\n"
                                            "\n") +
                             TRAILER;
    COMPARE_TEXT(write_isolinux_config(p, {u"freedos.ima"_s}, VERSION), expected);
}

// entry_labels gives each staged name its safe_label and adds _2, _3 and so on to later
// duplicates. In the third row, a_b_img_2 is the third name's own label, so the second name skips
// it and becomes a_b_img_3. Labels compare case-sensitively, so A_b_img and a_b_img both stay.
// local, reboot and shutdown count as taken from the start.
void TestBootloader::colliding_labels_get_suffixes_data() {
    QTest::addColumn<QStringList>("staged");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("no collision: labels as they are")
        << QStringList{u"a.img"_s, u"b.img"_s, u"A_b.img"_s, u"a_b.img"_s}
        << QStringList{u"a_img"_s, u"b_img"_s, u"A_b_img"_s, u"a_b_img"_s};
    QTest::newRow("two names, one label")
        << QStringList{u"a-b.img"_s, u"a_b.img"_s} << QStringList{u"a_b_img"_s, u"a_b_img_2"_s};
    QTest::newRow("three names, one label")
        << QStringList{u"a b.img"_s, u"a-b.img"_s, u"a+b.img"_s}
        << QStringList{u"a_b_img"_s, u"a_b_img_2"_s, u"a_b_img_3"_s};
    QTest::newRow("a suffix never takes another entry's own label")
        << QStringList{u"a-b.img"_s, u"a_b.img"_s, u"a_b_img_2"_s}
        << QStringList{u"a_b_img"_s, u"a_b_img_3"_s, u"a_b_img_2"_s};
    QTest::newRow("the fixed entries' labels are taken")
        << QStringList{u"local"_s, u"reboot"_s, u"shutdown"_s, u"x"_s}
        << QStringList{u"local_2"_s, u"reboot_2"_s, u"shutdown_2"_s, u"x"_s};
}

void TestBootloader::colliding_labels_get_suffixes() {
    QFETCH(QStringList, staged);
    QFETCH(QStringList, labels);
    QCOMPARE(detail::entry_labels(staged), labels);
}

// 'a-b.img' and 'a_b.img' once shared a label, so ISOLINUX booted the first
// although the second was the default.
void TestBootloader::default_names_the_suffixed_label() {
    // The source names collide only after sanitizing. The second image is the default, so DEFAULT
    // must name a_b_img_2 and MENU DEFAULT must land in that block, not the first.
    Project p = project_of({FloppyImage(u"/f/a-b.img"_s), FloppyImage(u"/g/a_b.img"_s)});
    p.images[1].is_default = true;
    const QString expected = text_header(QStringLiteral("a_b_img_2")) + COLORS + TITLE_BLOCK +
                             plain_block(QStringLiteral("a_b_img"), QStringLiteral("a-b.img")) +
                             QStringLiteral("LABEL a_b_img_2\n"
                                            "  MENU DEFAULT\n"
                                            "  MENU LABEL a_b.img\n"
                                            "  KERNEL /isolinux/memdisk\n"
                                            "  APPEND initrd=/images/a_b.img\n"
                                            "\n") +
                             TRAILER;
    COMPARE_TEXT(config_of(p), expected);
}

// A title with line breaks must stay on its one MENU LABEL line, each break turned into a blank
// (CR LF into two). The second row lists the code points the writer treats as line boundaries.
void TestBootloader::title_stays_one_line_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("line");

    QTest::newRow("directives after line breaks")
        << "Safe disc\nDEFAULT reboot\r\nTIMEOUT 1"
        << "  MENU LABEL Safe disc DEFAULT reboot  TIMEOUT 1";
    QTest::newRow("every line-boundary character")
        << QStringLiteral(u"a\u000bb\u000cc\u001cd\u001de\u001ef\u0085g\u2028h\u2029i")
        << "  MENU LABEL a b c d e f g h i";
    // ISOLINUX reads 4095 bytes at a time: the rest of a longer line would
    // be a line of its own.
    QTest::newRow("cut to one configuration line")
        << QStringLiteral("\u00e9").repeated(3000) + u"\nDEFAULT reboot"_s
        << u"  MENU LABEL "_s + QStringLiteral("\u00e9").repeated(2040);
}

void TestBootloader::title_stays_one_line() {
    QFETCH(QString, title);
    QFETCH(QString, line);
    Project p = project_of({FloppyImage(u"/f/a.img"_s)});
    p.title = title;
    QString title_block = TITLE_BLOCK;
    // Only the title's MENU LABEL line differs from the default title block, so the test swaps
    // that line in.
    title_block.replace(u"  MENU LABEL Spindra"_s, line);
    const QString expected = text_header(QStringLiteral("a_img")) + COLORS + title_block +
                             plain_block(QStringLiteral("a_img"), QStringLiteral("a.img")) +
                             TRAILER;
    COMPARE_TEXT(config_of(p), expected);
    // Each é is two bytes in UTF-8: 13 + 2040 × 2 = 4093. One more é would reach 4095, over the
    // 4094 checked here, so the cut keeps 2040 whole characters and drops the rest, including the
    // text after the break.
    QVERIFY(line.toUtf8().size() <= 4094);
}

// A description becomes a TEXT HELP block with one indented line per description line. CR LF, a
// lone CR, LF and the other listed separators each end a line, but LF followed by CR counts as two
// breaks. One trailing break is dropped, and a second leaves an empty last line. Tab and U+001F
// stay inside the line, and blanks are kept as they are.
void TestBootloader::description_lines_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("help");

    QTest::newRow("empty: no help block") << QString() << QStringList();
    QTest::newRow("one line") << "Boots to A:" << QStringList{u"Boots to A:"_s};
    QTest::newRow("CR LF") << "Setup disk 1\r\nBoots to A:"
                           << QStringList{u"Setup disk 1"_s, u"Boots to A:"_s};
    QTest::newRow("empty line inside, trailing LF") << "a\n\nb\n"
                                                    << QStringList{u"a"_s, u""_s, u"b"_s};
    QTest::newRow("trailing CR LF") << "a\r\n" << QStringList{u"a"_s};
    QTest::newRow("trailing CR") << "a\r" << QStringList{u"a"_s};
    QTest::newRow("two trailing breaks") << "a\n\n" << QStringList{u"a"_s, u""_s};
    QTest::newRow("only a break") << "\n" << QStringList{u""_s};
    QTest::newRow("leading break") << "\nx" << QStringList{u""_s, u"x"_s};
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{u"a"_s, u""_s, u"b"_s};
    QTest::newRow("CR CR LF") << "a\r\r\nb" << QStringList{u"a"_s, u""_s, u"b"_s};
    QTest::newRow("lone CR") << "a\rb" << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("vertical tab") << "a\vb" << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("form feed") << "a\fb" << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("file separator") << QStringLiteral(u"a\u001cb") << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("group separator") << QStringLiteral(u"a\u001db") << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("record separator") << QStringLiteral(u"a\u001eb") << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("next line U+0085") << QStringLiteral(u"a\u0085b") << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("line separator U+2028")
        << QStringLiteral(u"a\u2028b") << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("paragraph separator U+2029")
        << QStringLiteral(u"a\u2029b\u2029") << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("tab and unit separator are not breaks")
        << QStringLiteral(u"a\tb\u001fc") << QStringList{QStringLiteral(u"a\tb\u001fc")};
    QTest::newRow("blanks kept verbatim") << " x  \n\t" << QStringList{u" x  "_s, u"\t"_s};
    // ISOLINUX ends the help block at a line whose first word is ENDTEXT, in
    // any case, after any blanks or control characters.
    QTest::newRow("ENDTEXT alone")
        << "ENDTEXT\nLABEL evil" << QStringList{u".ENDTEXT"_s, u"LABEL evil"_s};
    // The writer puts a dot right before the word and keeps the rest of the line. This applies
    // only when ENDTEXT is a whole word ending at a blank, a control character or the line end, so
    // ENDTEXTS, xENDTEXT and ENDTEXT followed by é are left alone.
    QTest::newRow("endtext in lower case, more words")
        << "a\nendtext here" << QStringList{u"a"_s, u".endtext here"_s};
    QTest::newRow("EndText after blanks and a tab")
        << "  \tEndText\t" << QStringList{u"  \t.EndText\t"_s};
    QTest::newRow("ENDTEXT before a control character")
        << QStringLiteral(u"ENDTEXT\u0001x") << QStringList{QStringLiteral(u".ENDTEXT\u0001x")};
    QTest::newRow("ENDTEXT as part of a longer word")
        << "ENDTEXTS\nxENDTEXT" << QStringList{u"ENDTEXTS"_s, u"xENDTEXT"_s};
    QTest::newRow("ENDTEXT before a letter beyond ASCII")
        << QStringLiteral(u"ENDTEXT\u00e9") << QStringList{QStringLiteral(u"ENDTEXT\u00e9")};
    QTest::newRow("ENDTEXT not first") << "see ENDTEXT" << QStringList{u"see ENDTEXT"_s};
    // ISOLINUX reads 4095 bytes at a time, so the rest of a longer line would
    // be read as a line of its own: long lines continue on the next one.
    QTest::newRow("long line continues on the next")
        << QString(4091, u'x') + u"ENDTEXT"_s << QStringList{QString(4091, u'x'), u".ENDTEXT"_s};
    // With the two-space indent, 4091 x's make a 4093-byte help line, and the ENDTEXT that follows
    // starts the next line and so gets its dot. In the é row, 2045 characters take 4090 bytes, and
    // the last é moves to the next line whole instead of being split between its two bytes.
    QTest::newRow("long line cut between characters")
        << QStringLiteral("\u00e9").repeated(2046)
        << QStringList{QStringLiteral("\u00e9").repeated(2045), QStringLiteral("\u00e9")};
}

void TestBootloader::description_lines() {
    QFETCH(QString, description);
    QFETCH(QStringList, help);

    // The image is built with its description as the third argument, and the help block is
    // expected between MENU LABEL and KERNEL.
    const Project p = project_of({FloppyImage(u"/f/d.img"_s, {}, description)});
    QString help_block;
    // An empty list means no TEXT HELP block at all; otherwise each line gets the same two-blank
    // indent as the block's own lines.
    if (!help.isEmpty()) {
        help_block = QStringLiteral("  TEXT HELP\n");
        for (const QString& line : help)
            help_block += QStringLiteral("  ") + line + u'\n';
        help_block += QStringLiteral("  ENDTEXT\n");
    }
    const QString expected = text_header(QStringLiteral("d_img")) + COLORS + TITLE_BLOCK +
                             QStringLiteral("LABEL d_img\n  MENU LABEL d.img\n") + help_block +
                             QStringLiteral("  KERNEL /isolinux/memdisk\n"
                                            "  APPEND initrd=/images/d.img\n"
                                            "\n") +
                             TRAILER;
    COMPARE_TEXT(config_of(p), expected);
}

// Every optional line at once, to pin down their relative order.
void TestBootloader::everything_at_once_whole_text() {
    // The staged names differ from the sources: two.imz is staged as two.ima, and three.img under
    // a name with é, a blank and parentheses. Labels therefore follow the staged names, while MENU
    // LABEL shows the image label or the source file name.
    Project p;
    p.title = QStringLiteral("Disks: \"A\" ^ caf\u00e9 \U0001F4BE");
    p.menu_style = QStringLiteral("vesa");
    p.background_image = QStringLiteral("/pics/bg.jpg");
    p.timeout_secs = 12;
    p.images.push_back(FloppyImage(u"/f/one.img"_s, u"Plain one"_s));
    p.images.push_back(FloppyImage(u"/f/two.imz"_s, u"DOS 6.22 Setup"_s, u"Disk 1\r\n\r\nof 3\n"_s,
                                   u"S"_s, true, false));
    p.images.push_back(FloppyImage(u"/f/three.img"_s, {}, {}, {}, true));
    const QStringList staged{u"one.img"_s, u"two.ima"_s, QStringLiteral("thr\u00e9e (1).img")};

    // Expected order: UI, DEFAULT, PROMPT, TIMEOUT, blank line, MENU TITLE, lock lines,
    // background, colors, title block, image blocks, trailer. Within a block: LABEL, MENU DEFAULT,
    // MENU LABEL, help block, KERNEL, APPEND. Two images are flagged default, and DEFAULT names
    // the first of them, two_ima. TIMEOUT 120 comes from 12 seconds.
    const QString expected =
        QStringLiteral("UI vesamenu.c32\n"
                       "DEFAULT two_ima\n"
                       "PROMPT 0\n"
                       "TIMEOUT 120\n"
                       "\n"
                       "MENU TITLE Spindra v2.0.1\n"
                       "ALLOWOPTIONS 0\n"
                       "MENU NOTABMSG Press [Enter] to boot the selected entry.\n"
                       "MENU BACKGROUND background.png\n") +
        COLORS +
        QStringLiteral("MENU SEPARATOR\n"
                       "LABEL __disc_title__\n"
                       "  MENU LABEL Disks: \"A\" ^ caf\u00e9 \U0001F4BE\n"
                       "  MENU DISABLE\n"
                       "MENU SEPARATOR\n"
                       "\n"
                       "LABEL one_img\n"
                       "  MENU LABEL Plain one\n"
                       "  KERNEL /isolinux/memdisk\n"
                       "  APPEND initrd=/images/one.img\n"
                       "\n"
                       "LABEL two_ima\n"
                       "  MENU DEFAULT\n"
                       "  MENU LABEL DO^S 6.22 Setup\n"
                       "  TEXT HELP\n"
                       "  Disk 1\n"
                       "  \n"
                       "  of 3\n"
                       "  ENDTEXT\n"
                       "  KERNEL /isolinux/memdisk\n"
                       "  APPEND initrd=/images/two.ima\n"
                       "\n"
                       "LABEL thr\u00e9e__1__img\n"
                       "  MENU DEFAULT\n"
                       "  MENU LABEL three.img\n"
                       "  KERNEL /isolinux/memdisk\n"
                       "  APPEND initrd=/images/thr\u00e9e (1).img\n"
                       "\n") +
        TRAILER;
    // The version argument replaces the default one, so the title line reads v2.0.1.
    COMPARE_TEXT(write_isolinux_config(p, staged, QStringLiteral("2.0.1")), expected);
}

void TestBootloader::staged_name_count_must_match() {
    // Staged names must pair one-to-one with the images: fewer, more, or any names for a project
    // without images make the writer throw Error.
    const Project p = project_of({FloppyImage(u"/f/a.img"_s), FloppyImage(u"/f/b.img"_s)});
    QVERIFY_THROWS_EXCEPTION(Error, write_isolinux_config(p, {u"a.img"_s}, VERSION));
    QVERIFY_THROWS_EXCEPTION(
        Error, write_isolinux_config(p, {u"a.img"_s, u"b.img"_s, u"c.img"_s}, VERSION));
    QVERIFY_THROWS_EXCEPTION(Error, write_isolinux_config(Project(), {u"a.img"_s}, VERSION));
}

// safe_label keeps every Unicode letter and number (the L and N categories) and turns each other
// code point into one underscore, including combining marks, symbols, control characters and
// no-break space; an empty name gives entry. A surrogate pair is judged as one code point, so a
// non-BMP symbol becomes a single underscore, while a lone surrogate becomes its own underscore.
void TestBootloader::safe_label_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");

    QTest::newRow("empty") << ""
                           << "entry";
    QTest::newRow("only punctuation") << "---.img"
                                      << "____img";
    QTest::newRow("only punctuation, no letters") << "---.-.-"
                                                  << "_______";
    QTest::newRow("extension dot") << "freedos.ima"
                                   << "freedos_ima";
    QTest::newRow("hyphen") << "a-b.img"
                            << "a_b_img";
    QTest::newRow("underscore") << "a_b.img"
                                << "a_b_img";
    QTest::newRow("blanks and brackets") << "Disk 1 (of 2).img"
                                         << "Disk_1__of_2__img";
    QTest::newRow("digits stay") << "0123456789"
                                 << "0123456789";
    QTest::newRow("e acute and sharp s stay (Ll)")
        << QStringLiteral(u"caf\u00e9 stra\u00dfe") << QStringLiteral(u"caf\u00e9_stra\u00dfe");
    QTest::newRow("titlecase Lt") << QStringLiteral(u"\u01c5") << QStringLiteral(u"\u01c5");
    QTest::newRow("modifier letter Lm") << QStringLiteral(u"\u02b0") << QStringLiteral(u"\u02b0");
    QTest::newRow("CJK Lo") << QStringLiteral(u"\u4e2d\u6587") << QStringLiteral(u"\u4e2d\u6587");
    QTest::newRow("Arabic-Indic digit Nd")
        << QStringLiteral(u"\u0663") << QStringLiteral(u"\u0663");
    QTest::newRow("roman numeral Nl") << QStringLiteral(u"\u216b") << QStringLiteral(u"\u216b");
    QTest::newRow("vulgar fraction No") << QStringLiteral(u"\u00bd") << QStringLiteral(u"\u00bd");
    QTest::newRow("combining accent Mn") << QStringLiteral(u"e\u0301") << "e_";
    QTest::newRow("currency and math symbols") << QStringLiteral(u"$\u20ac+\u00d7") << "____";
    QTest::newRow("control characters") << "\t\n\x7f"
                                        << "___";
    QTest::newRow("no-break space") << QStringLiteral(u"a\u00a0b") << "a_b";
    QTest::newRow("non-BMP letter stays whole")
        << QStringLiteral(u"x\U0001D400y") << QStringLiteral(u"x\U0001D400y");
    QTest::newRow("non-BMP digit stays whole")
        << QStringLiteral(u"\U0001D7CE") << QStringLiteral(u"\U0001D7CE");
    QTest::newRow("non-BMP symbol becomes one underscore")
        << QStringLiteral(u"a\U0001F4BEb") << "a_b";
    QTest::newRow("two non-BMP symbols") << QStringLiteral(u"\U0001F4BE\U0001F4BE") << "__";
    QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) + u"a"_s << "_a";
    QTest::newRow("lone low surrogate") << u"a"_s + QString(QChar(0xdc00)) << "a_";
    QTest::newRow("high surrogate at the end") << u"a"_s + QString(QChar(0xd835)) << "a_";
}

void TestBootloader::safe_label() {
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(detail::safe_label(name), label);
}

// ---- backends and staging ------------------------------------------------------

namespace {

using Reports = QList<test::Report>;

// A temporary cache with the twelve files present, so staging fetches nothing.
struct CachedSyslinux {
    // Owns the temporary cache root. Declared first, it is built before cache_home reads its path
    // and destroyed only after cache_home.
    QTemporaryDir home;
    // Points XDG_CACHE_HOME at the temporary root, so staging finds its cache there, under
    // Spindra/syslinux/6.03 as the tests below spell it.
    test::EnvGuard cache_home{"XDG_CACHE_HOME", home.path().toUtf8()};
    // Runs after both members are initialized, so the files land under the redirected cache root
    // for version 6.03.
    CachedSyslinux() { test::fill_syslinux_cache(home.path(), QStringLiteral("6.03")); }
};

} // namespace

// take_unique_name compares with the taken names case-insensitively. On a clash it puts _N before
// the last dot-suffix, counting N up until the name is free. A leading dot does not start an
// extension. In the second row, a_1.img clashes with the A_1.img already handed out, so it becomes
// a_1_1.img.
void TestBootloader::unique_names_data() {
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("case-insensitive") << QStringList{u"a.img"_s, u"A.img"_s, u"a.img"_s}
                                      << QStringList{u"a.img"_s, u"A_1.img"_s, u"a_2.img"_s};
    QTest::newRow("a suffixed name already taken")
        << QStringList{u"a.img"_s, u"A.img"_s, u"a_1.img"_s}
        << QStringList{u"a.img"_s, u"A_1.img"_s, u"a_1_1.img"_s};
    QTest::newRow("no extension") << QStringList{u"disk"_s, u"DISK"_s}
                                  << QStringList{u"disk"_s, u"DISK_1"_s};
    QTest::newRow("leading dot is no extension")
        << QStringList{u".img"_s, u".IMG"_s} << QStringList{u".img"_s, u".IMG_1"_s};
    QTest::newRow("last dot-suffix only")
        << QStringList{u"a.b.ima"_s, u"A.B.ima"_s} << QStringList{u"a.b.ima"_s, u"A.B_1.ima"_s};
    QTest::newRow("distinct names untouched")
        << QStringList{u"Disk.img"_s, u"disk.ima"_s} << QStringList{u"Disk.img"_s, u"disk.ima"_s};
}

void TestBootloader::unique_names() {
    QFETCH(QStringList, candidates);
    QFETCH(QStringList, expected);
    // One taken set is shared by the whole loop, so each call sees the names that earlier calls
    // returned.
    QSet<QString> taken;
    QStringList names;
    for (const QString& candidate : candidates)
        names << detail::take_unique_name(candidate, taken);
    QCOMPARE(names, expected);
}

void TestBootloader::registry_order_and_replacement() {
    const auto made_by = [](const QString& label) {
        // Each caller overwrites the placeholder id; the third member is an availability check
        // that always answers true.
        return BootloaderDescriptor{QStringLiteral("x"), label, [] { return true; }, {}};
    };
    // add with an id already present replaces that entry where it stands; a new id is appended at
    // the end.
    BackendRegistry registry{{IsolinuxBackend::descriptor()}};
    BootloaderDescriptor grub = made_by(QStringLiteral("GRUB4DOS"));
    grub.id = QStringLiteral("grub4dos");
    registry.add(grub);
    BootloaderDescriptor replacement = made_by(QStringLiteral("Replacement"));
    replacement.id = QStringLiteral("isolinux");
    registry.add(replacement);

    QStringList ids, labels;
    for (const auto& entry : registry.entries()) {
        ids << entry.id;
        labels << entry.label;
    }
    QCOMPARE(ids, (QStringList{u"isolinux"_s, u"grub4dos"_s}));
    QCOMPARE(labels, (QStringList{u"Replacement"_s, u"GRUB4DOS"_s}));

    // The program's own registry starts with the built-in type alone.
    const auto builtin = available_backends();
    QCOMPARE(builtin.size(), size_t(1));
    QCOMPARE(builtin[0].id, QStringLiteral("isolinux"));
    QCOMPARE(builtin[0].label, QStringLiteral("ISOLINUX (BIOS)"));
    QVERIFY(builtin[0].is_available());
    // get_backend returns a smart pointer whose object must be an IsolinuxBackend for the id
    // isolinux.
    QVERIFY(dynamic_cast<IsolinuxBackend*>(get_backend(QStringLiteral("isolinux")).get()));
}

void TestBootloader::unknown_backend() {
    // An unregistered id throws, naming the id in the message that error_of returns.
    QCOMPARE(test::error_of([] { get_backend(QStringLiteral("grub4dos")); }),
             QStringLiteral("Unknown bootloader backend: grub4dos"));
}

void TestBootloader::staging_lays_out_the_disc() {
    CachedSyslinux cache;
    QTemporaryDir work;
    const QDir dir(work.path());
    // x and y hold two images whose names differ only in case; iso is the staging target.
    QVERIFY(dir.mkpath(u"x"_s) && dir.mkpath(u"y"_s) && dir.mkpath(u"iso"_s));
    const QByteArray floppy(1474560, '\x21');
    test::write_file(dir.filePath(u"x/Disk.img"_s), floppy);
    test::write_file(dir.filePath(u"y/disk.img"_s), floppy);
    test::write_file(dir.filePath(u"My Disk #2.img"_s), floppy);
    // Four sources with the same bytes: two names differing only in case, one with blanks and #,
    // and a zip .imz holding TOOLS.IMA.
    test::write_zip(dir.filePath(u"tools.imz"_s), {test::ZipMember::deflated("TOOLS.IMA", floppy)});
    // Gives one source a distinct mode, so the permission comparison below shows the mode is
    // carried over to the staged copy.
    QVERIFY(::chmod(QFile::encodeName(dir.filePath(u"x/Disk.img"_s)).constData(), 0640) == 0);

    Project project;
    for (const char* name : {"x/Disk.img", "y/disk.img", "My Disk #2.img", "tools.imz"})
        project.images.push_back(FloppyImage(dir.filePath(QLatin1String(name))));

    // Old times on the cached files show that the copies keep them.
    const QString cache_dir = cache.home.path() + u"/Spindra/syslinux/6.03"_s;
    // All boot files get 1000000000 s plus 123456789 ns, read back below as an mtime_ns of
    // 1000000000123456789.
    const struct timespec old_times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    for (const QString& name : REQUIRED_BIOS_FILES)
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(cache_dir + u"/"_s + name).constData(),
                            old_times, 0) == 0);

    test::Recorder got;
    IsolinuxBackend backend;
    const StagingResult result =
        backend.stage(project, dir.filePath(u"iso"_s), got.progress_callback());

    // Progress starts with a -1.0 step, then reports the cache hit, then one report per image at
    // fraction i/4 that names the staged file.
    QCOMPARE(got.progress, (Reports{{u"Preparing bootloader..."_s, -1.0},
                                    {u"Using cached syslinux binaries."_s, 1.0},
                                    {u"Staged Disk.img"_s, 0.25},
                                    {u"Staged disk_1.img"_s, 0.5},
                                    {u"Staged My_Disk_2.img"_s, 0.75},
                                    {u"Staged tools.ima"_s, 1.0}}));
    QCOMPARE(result.boot_image_relpath, QStringLiteral("isolinux/isolinux.bin"));
    QCOMPARE(result.boot_catalog_relpath, QStringLiteral("isolinux/boot.cat"));
    QCOMPARE(result.extra_xorriso_args, (QStringList{u"-no-emul-boot"_s, u"-boot-load-size"_s,
                                                     u"4"_s, u"-boot-info-table"_s}));

    const QStringList staged{u"Disk.img"_s, u"disk_1.img"_s, u"My_Disk_2.img"_s, u"tools.ima"_s};
    const QDir images(dir.filePath(u"iso/images"_s));
    // The second disk.img clashes case-insensitively with Disk.img and is staged as disk_1.img;
    // the .imz is extracted to tools.ima; My Disk #2.img is staged as My_Disk_2.img.
    QCOMPARE(images.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase),
             (QStringList{u"Disk.img"_s, u"disk_1.img"_s, u"My_Disk_2.img"_s, u"tools.ima"_s}));
    for (const QString& name : staged)
        QCOMPARE(test::read_file(images.filePath(name)), floppy);
    QCOMPARE(QFileInfo(images.filePath(u"Disk.img"_s)).permissions(),
             QFileInfo(dir.filePath(u"x/Disk.img"_s)).permissions());

    // The boot files come from the cache with their times and modes; no background in text style.
    const QDir isolinux(dir.filePath(u"iso/isolinux"_s));
    QStringList expected_files = REQUIRED_BIOS_FILES;
    expected_files << u"isolinux.cfg"_s;
    expected_files.sort();
    // Only the required files and isolinux.cfg: in text style, no background.png is staged.
    QCOMPARE(isolinux.entryList(QDir::Files, QDir::Name), expected_files);
    for (const QString& name : REQUIRED_BIOS_FILES) {
        QCOMPARE(test::read_file(isolinux.filePath(name)),
                 test::read_file(test::distribution_bios_file(name)));
        QCOMPARE(stat_follow(isolinux.filePath(name)).value_or(FileStatus{}).mtime_ns,
                 1000000000123456789LL);
    }
    // Labels follow the staged names, MENU LABEL the source names, and with no default flagged,
    // DEFAULT names the first image, Disk_img.
    const QString blocks = QStringLiteral("LABEL Disk_img\n"
                                          "  MENU LABEL Disk.img\n"
                                          "  KERNEL /isolinux/memdisk\n"
                                          "  APPEND initrd=/images/Disk.img\n"
                                          "\n"
                                          "LABEL disk_1_img\n"
                                          "  MENU LABEL disk.img\n"
                                          "  KERNEL /isolinux/memdisk\n"
                                          "  APPEND initrd=/images/disk_1.img\n"
                                          "\n"
                                          "LABEL My_Disk_2_img\n"
                                          "  MENU LABEL My Disk #2.img\n"
                                          "  KERNEL /isolinux/memdisk\n"
                                          "  APPEND initrd=/images/My_Disk_2.img\n"
                                          "\n"
                                          "LABEL tools_ima\n"
                                          "  MENU LABEL tools.imz\n"
                                          "  KERNEL /isolinux/memdisk\n"
                                          "  APPEND initrd=/images/tools.ima\n"
                                          "\n");
    COMPARE_TEXT(QString::fromUtf8(test::read_file(isolinux.filePath(u"isolinux.cfg"_s))),
                 text_header(QStringLiteral("Disk_img")) + COLORS + TITLE_BLOCK + blocks + TRAILER);
}

void TestBootloader::background_only_for_vesa_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("copied");
    QTest::newRow("text") << "text" << false;
    QTest::newRow("vesa") << "vesa" << true;
}

// The background is copied as isolinux/background.png, byte for byte and even from a .jpg, only in
// vesa style.
void TestBootloader::background_only_for_vesa() {
    QFETCH(QString, style);
    QFETCH(bool, copied);
    CachedSyslinux cache;
    QTemporaryDir work;
    const QDir dir(work.path());
    QVERIFY(dir.mkpath(u"pics"_s));
    test::write_file(dir.filePath(u"pics/bg.jpg"_s), "\xff\xd8 picture");
    test::write_file(dir.filePath(u"a.img"_s), QByteArray(1474560, '\0'));
    Project project;
    project.menu_style = style;
    project.background_image = dir.filePath(u"pics/bg.jpg"_s);
    project.images.push_back(FloppyImage(dir.filePath(u"a.img"_s)));

    // An empty progress callback is accepted.
    IsolinuxBackend().stage(project, dir.filePath(u"iso"_s), {});
    const QString background = dir.filePath(u"iso/isolinux/background.png"_s);
    QCOMPARE(QFileInfo::exists(background), copied);
    if (copied)
        QCOMPARE(test::read_file(background), QByteArray("\xff\xd8 picture"));
}

void TestBootloader::staging_failure_passes_the_container_message() {
    CachedSyslinux cache;
    QTemporaryDir work;
    const QDir dir(work.path());
    test::ZipMember member = test::ZipMember::deflated("disk.ima", QByteArray(737280, '\x5a'));
    // Flipping one CRC bit makes extraction fail after the data is read.
    member.crc ^= 1;
    test::write_zip(dir.filePath(u"bad.imz"_s), {member});
    Project project;
    project.images.push_back(FloppyImage(dir.filePath(u"bad.imz"_s)));
    // The message starts with the archive's file name, followed by the container reader's reason
    // and its advice.
    QCOMPARE(test::error_of([&] { IsolinuxBackend().stage(project, dir.filePath(u"iso"_s), {}); }),
             QStringLiteral("bad.imz: failed to extract .imz (CRC error). Re-save it from "
                            "WinImage as 'Compressed image file' or extract the .ima first."));
}

// Boot files in the cache that are links to elsewhere never reach the disc:
// they count as missing and are extracted again from the cached archive.
void TestBootloader::staging_takes_no_links_from_the_cache() {
    CachedSyslinux cache;
    const QString cache_dir = cache.home.path() + u"/Spindra/syslinux/6.03"_s;
    // Puts the release archive in the cache so the boot files can be extracted again, then swaps
    // each cached boot file for a link to a planted file outside.
    test::write_tar_gz(cache_dir + u"/syslinux-6.03.tar.gz"_s,
                       test::syslinux_release_members(u"6.03"_s));
    QTemporaryDir outside;
    for (const QString& name : REQUIRED_BIOS_FILES) {
        test::write_file(outside.filePath(name), "planted " + name.toUtf8());
        QVERIFY(QFile::remove(cache_dir + u"/"_s + name));
        QVERIFY(QFile::link(outside.filePath(name), cache_dir + u"/"_s + name));
    }
    QTemporaryDir work;
    const QDir dir(work.path());
    test::write_file(dir.filePath(u"a.img"_s), QByteArray(1474560, '\0'));
    Project project;
    project.images.push_back(FloppyImage(dir.filePath(u"a.img"_s)));

    test::Recorder got;
    IsolinuxBackend().stage(project, dir.filePath(u"iso"_s), got.progress_callback());
    // Report index 1 shows that the cached files were not used: the modules were extracted again
    // from the archive.
    QCOMPARE(got.progress.value(1), (test::Report{u"Extracting syslinux modules..."_s, -1.0}));
    for (const QString& name : REQUIRED_BIOS_FILES) {
        const QString staged = dir.filePath(u"iso/isolinux/"_s + name);
        QVERIFY2(!QFileInfo(staged).isSymLink(), qPrintable(name));
        QVERIFY2(test::read_file(staged) == test::read_file(test::distribution_bios_file(name)),
                 qPrintable(name));
        // Afterwards the cache holds regular files again, and the planted link targets are left
        // unchanged.
        QVERIFY2(is_regular_file_nofollow(cache_dir + u"/"_s + name), qPrintable(name));
        QCOMPARE(test::read_file(outside.filePath(name)), "planted " + name.toUtf8());
    }
}

// Generates main without a GUI application; the moc include that follows supplies the meta-object
// code for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestBootloader)
#include "test_bootloader.moc"
