#include "core/project.h"
#include "support/command.h"
#include "support/floppy_fixture.h"
#include "support/qemu_boot.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

using namespace Qt::StringLiterals;

using namespace spindra;
using namespace spindra::test;

namespace {

// Bounds for a hung tool or guest; a healthy run takes a fraction of these.
constexpr int BUILD_MS = 180000;
constexpr int BOOT_MS = 240000;

// One floppy of the project, as the disc should carry it.
struct Floppy {
    QString path;       // source, raw or container
    QString staged;     // its name in the disc's "images" folder
    QString menu_label; // what the boot menu shows
    QByteArray line;    // what its boot sector writes to COM1
};

QByteArray serial_line(const Floppy& floppy) {
    return floppy.line + "\r\n";
}

// The background picture: the graphical menu's own 640x480 mode, and a band
// along the bottom in a colour the menu never draws, below where it draws.
const QSize PICTURE_SIZE(640, 480);
const QColor PICTURE_SKY(20, 40, 90);
const QColor PICTURE_BAND(200, 120, 30);
constexpr int BAND_TOP = 400;

QImage background_picture() {
    QImage picture(PICTURE_SIZE, QImage::Format_RGB32);
    picture.fill(PICTURE_SKY);
    for (int y = BAND_TOP; y < PICTURE_SIZE.height(); ++y)
        for (int x = 0; x < PICTURE_SIZE.width(); ++x)
            picture.setPixelColor(x, y, PICTURE_BAND);
    return picture;
}

// Near enough for a 16-bit video mode too, which keeps five bits of red and blue.
bool same_colour(const QColor& shown, const QColor& drawn) {
    const auto within = [](int a, int b) { return std::abs(a - b) <= 8; };
    return within(shown.red(), drawn.red()) && within(shown.green(), drawn.green()) &&
           within(shown.blue(), drawn.blue());
}

bool shows_background(const QImage& screen) {
    if (screen.size() != PICTURE_SIZE)
        return false;
    for (int y = BAND_TOP; y < PICTURE_SIZE.height(); y += 8)
        for (int x = 0; x < PICTURE_SIZE.width(); x += 8)
            if (!same_colour(screen.pixelColor(x, y), PICTURE_BAND))
                return false;
    return true;
}

} // namespace

class TestBoot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void default_entry_boots_after_timeout();
    void entry_picked_with_keyboard();
    void graphical_menu_shows_background();
    void countdown_boots_the_second_floppy_data();
    void countdown_boots_the_second_floppy();

private:
    Project project(qint64 default_index, qint64 timeout_secs) const;
    // Builds `project` with the program into `iso` and checks that the disc's
    // images are `floppies` (by default those of every test).
    void build_iso(const Project& project, const QString& name, QString& iso);
    void build_iso(const Project& project, const std::vector<Floppy>& floppies, const QString& name,
                   QString& iso);
    void check_disc_images(const QString& iso, const std::vector<Floppy>& floppies);
    // A raw floppy at `rel` in the test's folder, staged under its own name.
    Floppy raw_floppy(const QString& rel) const;

    QTemporaryDir dir_;
    std::vector<Floppy> floppies_;
    QString background_;
};

void TestBoot::initTestCase() {
    QVERIFY(dir_.isValid());
    // Fetched once by the first build into the test's own cache, as a user's first build would.
    write_syslinux_mirror(dir_.filePath(u"mirror"_s), Project().syslinux_version);
    QVERIFY(QDir(dir_.path()).mkpath(u"a"_s));
    QVERIFY(QDir(dir_.path()).mkpath(u"b"_s));
    for (const char* folder : {"c", "d", "e"})
        QVERIFY(QDir(dir_.path()).mkpath(QLatin1String(folder)));

    // Raw images whose names collide when case is ignored, one whose name must
    // be made safe for the disc, and one container per compression method.
    const auto raw = [&](const QString& rel, const QString& staged) {
        Floppy floppy = raw_floppy(rel);
        floppy.staged = staged;
        floppies_.push_back(floppy);
    };
    raw(u"a/Disk.img"_s, u"Disk.img"_s);
    raw(u"b/disk.img"_s, u"disk_1.img"_s);
    raw(u"c/My Disk #2.img"_s, u"My_Disk_2.img"_s);

    const auto container = [&](const QString& name, auto make_member) {
        const QString path = dir_.filePath(u"c/"_s + name + u".imz"_s);
        const QByteArray line = "Spindra test floppy in a " + name.toUtf8() + " container";
        write_zip(path, {make_member("DISK.IMA", serial_floppy(line))});
        floppies_.push_back({path, name + u".ima"_s, name + u".imz"_s, line});
    };
    container(u"deflate"_s, [](auto n, auto c) { return ZipMember::deflated(n, c); });
    container(u"bzip2"_s, [](auto n, auto c) { return ZipMember::bzip2(n, c); });
    container(u"lzma"_s, [](auto n, auto c) { return ZipMember::lzma(n, c); });

    // Not named "background.png": the disc's copy must get that name anyway.
    background_ = dir_.filePath(u"backdrop.png"_s);
    QVERIFY(background_picture().save(background_, "PNG"));
}

Floppy TestBoot::raw_floppy(const QString& rel) const {
    const QString path = dir_.filePath(rel);
    const QByteArray line = "Spindra test floppy " + QFileInfo(rel).fileName().toUtf8() + " from " +
                            QFileInfo(rel).dir().dirName().toUtf8();
    write_serial_floppy(path, line);
    return {path, QFileInfo(rel).fileName(), QFileInfo(rel).fileName(), line};
}

Project TestBoot::project(qint64 default_index, qint64 timeout_secs) const {
    Project p;
    p.title = u"Spindra boot test"_s;
    p.timeout_secs = timeout_secs;
    for (const Floppy& floppy : floppies_)
        p.images.emplace_back(floppy.path);
    p.images.at(std::size_t(default_index)).is_default = true;
    return p;
}

void TestBoot::build_iso(const Project& project, const QString& name, QString& iso) {
    build_iso(project, floppies_, name, iso);
}

void TestBoot::build_iso(const Project& project, const std::vector<Floppy>& floppies,
                         const QString& name, QString& iso) {
    const QString project_path = dir_.filePath(name + PROJECT_EXT);
    project.save(project_path);
    iso = dir_.filePath(name + u".iso"_s);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CACHE_HOME"_s, dir_.filePath(u"cache"_s));
    env.insert(u"SPINDRA_SYSLINUX_MIRROR"_s, dir_.filePath(u"mirror"_s));
    CommandOptions options;
    options.environment = env;
    options.merge_output = true;
    options.timeout_ms = BUILD_MS;
    const CommandRun spindra =
        run_command(QStringLiteral(SPINDRA_EXE), {u"build"_s, project_path, iso}, options);
    QVERIFY2(spindra.succeeded(), spindra.out.constData());
    check_disc_images(iso, floppies);
}

// Booting proves one entry; reading the disc back proves every image was
// staged under its expected name with the raw content, containers extracted.
void TestBoot::check_disc_images(const QString& iso, const std::vector<Floppy>& floppies) {
    const QString extracted = iso + u"-images"_s;
    CommandOptions merged;
    merged.merge_output = true;
    merged.timeout_ms = BUILD_MS;
    const CommandRun xorriso = run_command(
        u"xorriso"_s,
        {u"-osirrox"_s, u"on"_s, u"-indev"_s, iso, u"-extract"_s, u"/images"_s, extracted}, merged);
    QVERIFY2(xorriso.succeeded(), xorriso.out.constData());

    QStringList expected;
    for (const Floppy& floppy : floppies) {
        expected.append(floppy.staged);
        QVERIFY2(read_file(extracted + u"/"_s + floppy.staged) == serial_floppy(floppy.line),
                 qPrintable(floppy.staged + u" differs from "_s + floppy.path));
    }
    QStringList found = QDir(extracted).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    expected.sort();
    found.sort();
    QCOMPARE(found, expected);
}

// The menu's countdown boots the entry flagged default, which is not the first.
void TestBoot::default_entry_boots_after_timeout() {
    constexpr int default_index = 4;
    QString iso;
    build_iso(project(default_index, 1), u"countdown"_s, iso);
    if (QTest::currentTestFailed())
        return;

    QemuBoot qemu(iso);
    // Only a booted floppy writes to COM1, and it halts after one line.
    QVERIFY2(qemu.wait_for_serial("\r\n", BOOT_MS), qPrintable(qemu.diagnostics()));
    QCOMPARE(qemu.serial(), serial_line(floppies_.at(default_index)));
}

void TestBoot::entry_picked_with_keyboard() {
    constexpr int default_index = 1;
    constexpr int picked_index = 4;
    // Long enough that only a key press can end the menu.
    QString iso;
    build_iso(project(default_index, 600), u"keyboard"_s, iso);
    if (QTest::currentTestFailed())
        return;

    QemuBoot qemu(iso);
    const Floppy& picked = floppies_.at(picked_index);
    QVERIFY2(
        qemu.wait_for_screen({floppies_.at(default_index).menu_label, picked.menu_label}, BOOT_MS),
        qPrintable(qemu.diagnostics()));
    // The menu opens on the default entry.
    for (int i = default_index; i < picked_index; ++i)
        qemu.send_key(u"down"_s);
    qemu.send_key(u"ret"_s);
    QVERIFY2(qemu.wait_for_serial("\r\n", BOOT_MS), qPrintable(qemu.diagnostics()));
    QCOMPARE(qemu.serial(), serial_line(picked));
}

// Shows the project's picture behind the graphical menu, so vesamenu.c32 ran
// and found it, then boots the default entry on Enter.
void TestBoot::graphical_menu_shows_background() {
    constexpr int default_index = 5;
    Project p = project(default_index, 600);
    p.menu_style = u"vesa"_s;
    p.background_image = background_;
    QString iso;
    build_iso(p, u"graphical"_s, iso);
    if (QTest::currentTestFailed())
        return;

    QemuBoot qemu(iso);
    QVERIFY2(qemu.wait_until([&] { return shows_background(QImage(qemu.screendump())); }, BOOT_MS),
             qPrintable(qemu.diagnostics()));
    qemu.send_key(u"ret"_s);
    QVERIFY2(qemu.wait_for_serial("\r\n", BOOT_MS), qPrintable(qemu.diagnostics()));
    QCOMPARE(qemu.serial(), serial_line(floppies_.at(default_index)));
}

// Two floppies, the second flagged default, booted by the countdown. A help
// line reading ENDTEXT once closed the help block early, so the description's
// next line became a directive: here a LABEL that took over the default
// entry's KERNEL and APPEND lines and left it nothing to boot. 'a-b.img' and
// 'a_b.img' once shared one label, and the countdown booted the first.
void TestBoot::countdown_boots_the_second_floppy_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("description"); // of the second floppy
    QTest::newRow("description holding ENDTEXT")
        << QStringList{u"d/first.img"_s, u"d/second.img"_s}
        << u"Boots the second floppy.\nENDTEXT\nLABEL injected"_s;
    QTest::newRow("colliding labels") << QStringList{u"e/a-b.img"_s, u"e/a_b.img"_s} << QString();
}

void TestBoot::countdown_boots_the_second_floppy() {
    QFETCH(QStringList, files);
    QFETCH(QString, description);
    std::vector<Floppy> floppies;
    Project p;
    p.title = u"Second floppy test"_s;
    p.timeout_secs = 1;
    for (const QString& file : files) {
        floppies.push_back(raw_floppy(file));
        p.images.emplace_back(floppies.back().path);
    }
    p.images[1].description = description;
    p.images[1].is_default = true;
    QString iso;
    build_iso(p, floppies,
              u"second-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'), iso);
    if (QTest::currentTestFailed())
        return;

    QemuBoot qemu(iso);
    QVERIFY2(qemu.wait_for_serial("\r\n", BOOT_MS), qPrintable(qemu.diagnostics()));
    QCOMPARE(qemu.serial(), serial_line(floppies[1]));
}

QTEST_GUILESS_MAIN(TestBoot)
#include "test_boot.moc"
