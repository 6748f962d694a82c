#include "core/error.h"
#include "core/project.h"
#include "core/project_file.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace spindra;

namespace {

// A project file whose member `name` holds `levels` nested empty lists.
QByteArray nested_member(const char* name, int levels) {
    return "{\"" + QByteArray(name) + "\": " + QByteArray(levels, '[') + QByteArray(levels, ']') +
           "}";
}

} // namespace

class TestProjectFile : public QObject {
    Q_OBJECT

private slots:
    void empty_object_loads_as_defaults();
    void saved_form_is_exact();
    void escapes_data();
    void escapes();
    void round_trip_is_byte_identical();
    void taken_over_values_written_back();
    void taken_over_value_replaced_when_edited();
    void taken_over_values_compare_and_copy();
    void unknown_members_dropped();
    void load_failures_data();
    void load_failures();
    void nesting_up_to_the_limit_loads();
    void failed_save_keeps_previous_file();
    void save_keeps_permissions();
    void text_form_is_what_save_writes();

private:
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
};

void TestProjectFile::empty_object_loads_as_defaults() {
    test::write_file(path("empty.spnd"), "{}");
    const Project p = Project::load(path("empty.spnd"));
    QCOMPARE(p.title, QString("Spindra"));
    QVERIFY(p.images.empty());
    QCOMPARE(p.timeout_secs, 30);
    QCOMPARE(p.menu_style, QString("text"));
    QCOMPARE(p.bootloader, QString("isolinux"));
    QCOMPARE(p.syslinux_version, QString("6.03"));
    QCOMPARE(p.background_image, QString());
    QCOMPARE(p.notes, QString());
    QVERIFY(p.taken_over.empty());
}

void TestProjectFile::saved_form_is_exact() {
    Project p;
    p.images.push_back(FloppyImage("/home/user/floppies/dos622.img", "dos622"));
    p.images.front().is_default = true;
    p.save(path("one.spnd"));
    const QByteArray expected = R"({
  "title": "Spindra",
  "images": [
    {
      "path": "/home/user/floppies/dos622.img",
      "label": "dos622",
      "description": "",
      "hotkey": "",
      "default": true,
      "editable": true
    }
  ],
  "timeout_secs": 30,
  "menu_style": "text",
  "bootloader": "isolinux",
  "syslinux_version": "6.03",
  "background_image": "",
  "notes": ""
})";
    QCOMPARE(test::read_file(path("one.spnd")), expected);

    Project empty;
    empty.save(path("none.spnd"));
    QVERIFY(test::read_file(path("none.spnd")).contains("\n  \"images\": [],\n"));
}

void TestProjectFile::escapes_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("accent") << QString::fromUtf8("Caf\u00e9") << QByteArray(R"("Caf\u00e9")");
    QTest::newRow("quote, backslash, solidus")
        << QString("a\"b\\c/d") << QByteArray(R"("a\"b\\c/d")");
    QTest::newRow("controls") << QString("\n\r\t\b\f\x01\x1f")
                              << QByteArray(R"("\n\r\t\b\f\u0001\u001f")");
    QTest::newRow("DEL") << QString("x\x7fy") << QByteArray(R"("x\u007fy")");
    QTest::newRow("above U+FFFF") << QString::fromUtf8("\U0001F4BE disk")
                                  << QByteArray(R"("\ud83d\udcbe disk")");
    QTest::newRow("NUL") << QString(QChar(0)) << QByteArray(R"("\u0000")");
}

void TestProjectFile::escapes() {
    QFETCH(QString, title);
    QFETCH(QByteArray, written);
    Project p;
    p.title = title;
    p.notes = title;
    p.save(path("esc.spnd"));
    const QByteArray data = test::read_file(path("esc.spnd"));
    QVERIFY2(data.contains("\"title\": " + written + ",\n"), data.constData());
    for (char c : data)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    const Project back = Project::load(path("esc.spnd"));
    QCOMPARE(back.title, title);
    QCOMPARE(back.notes, title);
}

void TestProjectFile::round_trip_is_byte_identical() {
    Project p;
    p.title = QString::fromUtf8("Disks \u00e9\u4e2d \U0001F4BE\x7f");
    p.timeout_secs = -5;
    p.menu_style = "vesa";
    p.notes = "line one\nline two\r\n";
    p.images.push_back(FloppyImage("/a/\u00e9.img", "", "help\ntext", "d", false, false));
    p.images.push_back(FloppyImage("rel/b.imz"));
    p.images.back().is_default = true;
    p.save(path("rt1.spnd"));
    const Project loaded = Project::load(path("rt1.spnd"));
    QVERIFY(loaded == p);
    loaded.save(path("rt2.spnd"));
    QCOMPARE(test::read_file(path("rt2.spnd")), test::read_file(path("rt1.spnd")));
    p.save(path("rt3.spnd"));
    QCOMPARE(test::read_file(path("rt3.spnd")), test::read_file(path("rt1.spnd")));
}

void TestProjectFile::taken_over_values_written_back() {
    const QByteArray original = R"({
  "title": null,
  "images": [
    {
      "path": "a.img",
      "label": 7,
      "description": "",
      "hotkey": "",
      "default": 1,
      "editable": true
    }
  ],
  "timeout_secs": 30.0,
  "menu_style": "text",
  "bootloader": "isolinux",
  "syslinux_version": 6.03,
  "background_image": [
    1.5e+300,
    {}
  ],
  "notes": 1e-07
})";
    test::write_file(path("odd.spnd"), original);
    const Project p = Project::load(path("odd.spnd"));
    QCOMPARE(p.timeout_secs, 30);
    QCOMPARE(p.images.front().label, QString("7"));
    QVERIFY(p.images.front().is_default);
    p.save(path("odd2.spnd"));
    QCOMPARE(test::read_file(path("odd2.spnd")), original);
}

void TestProjectFile::taken_over_value_replaced_when_edited() {
    test::write_file(path("edit.spnd"), R"({"timeout_secs": 12.0, "title": 5})");
    Project p = Project::load(path("edit.spnd"));
    p.timeout_secs = 40;
    p.title = "New";
    p.save(path("edit.spnd"));
    const QByteArray data = test::read_file(path("edit.spnd"));
    QVERIFY(data.contains("\"timeout_secs\": 40,"));
    QVERIFY(data.contains("\"title\": \"New\","));
}

void TestProjectFile::taken_over_values_compare_and_copy() {
    const Project number =
        parse_project_file(R"({"title": 5, "images": [{"path": "a", "default": 1}]})");
    const Project text =
        parse_project_file(R"({"title": "5", "images": [{"path": "a", "default": true}]})");
    QCOMPARE(number.title, text.title);
    QCOMPARE(number.images.front().is_default, text.images.front().is_default);
    QVERIFY(!number.taken_over.empty());
    QVERIFY(text.taken_over.empty());
    // The raw values are part of the record: the two files are different projects.
    QVERIFY(!(number == text));
    QVERIFY(!(number.images.front() == text.images.front()));

    const QByteArray written = project_file_text(number);
    QVERIFY2(written.contains("\"title\": 5,\n"), written.constData());
    QVERIFY2(written.contains("\"default\": 1,\n"), written.constData());

    // Copies hold their own raw values and outlive the project they came from.
    auto original = std::make_unique<Project>(number);
    Project copied(*original);
    Project assigned = text;
    assigned = *original;
    Project moved(std::move(*original));
    original.reset();
    QVERIFY(copied == number);
    QVERIFY(assigned == number);
    QVERIFY(moved == number);
    QCOMPARE(project_file_text(copied), written);
    QCOMPARE(project_file_text(assigned), written);
    QCOMPARE(project_file_text(moved), written);
    assigned = text;
    QVERIFY(assigned == text);
    QCOMPARE(project_file_text(assigned), project_file_text(text));
}

void TestProjectFile::unknown_members_dropped() {
    test::write_file(path("extra.spnd"),
                     R"({"zzz": 1, "images": [{"path": "x.img", "color": "red"}], "title": "T"})");
    const Project p = Project::load(path("extra.spnd"));
    QCOMPARE(p.images.size(), size_t(1));
    const FloppyImage& image = p.images.front();
    QCOMPARE(image.label, QString());
    QCOMPARE(image.description, QString());
    QCOMPARE(image.hotkey, QString());
    QVERIFY(!image.is_default);
    QVERIFY(image.editable);
    p.save(path("extra2.spnd"));
    const QByteArray data = test::read_file(path("extra2.spnd"));
    QVERIFY(!data.contains("zzz"));
    QVERIFY(!data.contains("color"));
}

void TestProjectFile::load_failures_data() {
    QTest::addColumn<QByteArray>("content"); // empty: the path names nothing
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("missing") << QByteArray() << "missing"
                             << "No such file";
    QTest::newRow("directory") << QByteArray() << "directory"
                               << "directory";
    QTest::newRow("not UTF-8") << QByteArray("{\"title\": \"\xff\xfe\"}") << "file"
                               << "UTF-8";
    QTest::newRow("overlong UTF-8") << QByteArray("{\"title\": \"\xc0\xaf\"}") << "file"
                                    << "UTF-8";
    QTest::newRow("not JSON") << QByteArray("{\"title\": ") << "file"
                              << "JSON";
    QTest::newRow("trailing text") << QByteArray("{} x") << "file"
                                   << "JSON";
    QTest::newRow("lone surrogate") << QByteArray(R"({"title": "\ud800"})") << "file"
                                    << "JSON";
    QTest::newRow("array") << QByteArray("[]") << "file"
                           << "object";
    QTest::newRow("string") << QByteArray("\"x\"") << "file"
                            << "object";
    QTest::newRow("image without path") << QByteArray(R"({"images": [{"label": "x"}]})") << "file"
                                        << "path";
    QTest::newRow("image not an object")
        << QByteArray(R"({"images": [{"path": "a"}, 3]})") << "file"
        << "image 2";
    QTest::newRow("images not a list") << QByteArray(R"({"images": "a.img"})") << "file"
                                       << "images";
    // Valid JSON whose numbers no double holds.
    const QString overflow = "a value cannot be read: number overflow parsing ";
    QTest::newRow("1e400 in notes")
        << QByteArray(R"({"notes": 1e400})") << "file" << overflow + "'1e400'";
    QTest::newRow("-1e309 as the timeout")
        << QByteArray(R"({"timeout_secs": -1e309})") << "file" << overflow + "'-1e309'";
    QTest::newRow("-1e309 in an image entry")
        << QByteArray(R"({"images": [{"path": "a", "default": -1e309}]})") << "file"
        << overflow + "'-1e309'";
    QTest::newRow("an integer of 400 digits")
        << "{\"notes\": 1" + QByteArray(400, '0') + "}"
        << "file" << overflow + "'1" + QString(400, u'0') + "'";
    // Nesting, wherever it is; brackets inside texts do not count.
    const QString too_deep = "JSON nested deeper than 512 levels";
    QTest::newRow("70000 levels in notes") << nested_member("notes", 70000) << "file" << too_deep;
    QTest::newRow("513 levels in the title") << nested_member("title", 512) << "file" << too_deep;
    QTest::newRow("513 levels in the bootloader")
        << nested_member("bootloader", 512) << "file" << too_deep;
    QTest::newRow("513 levels in a label")
        << "{\"images\": [{\"path\": \"a\", \"label\": " + QByteArray(510, '[') +
               QByteArray(510, ']') + "}]}"
        << "file" << too_deep;
    QTest::newRow("513 levels of objects")
        << "{\"notes\": " + QByteArray("{\"a\": ").repeated(512) + "0" + QByteArray(512, '}') + "}"
        << "file" << too_deep;
}

void TestProjectFile::load_failures() {
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    QString target = path("bad_" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    if (kind == "directory")
        QVERIFY(QDir().mkpath(target));
    else if (kind == "file")
        test::write_file(target, content);
    try {
        Project::load(target);
        QFAIL("load succeeded");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message_part, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    if (kind != u"file")
        return;
    // Bytes in memory fail as the file holding them does.
    try {
        parse_project_file(content);
        QFAIL("parsing succeeded");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message_part, Qt::CaseInsensitive), qPrintable(e.message()));
    }
}

// 512 levels, the top object included, load and are written back as they
// were; brackets inside a text are only text.
void TestProjectFile::nesting_up_to_the_limit_loads() {
    Project p = parse_project_file(nested_member("notes", 511));
    QCOMPARE(p.notes, QString(511, u'[') + QString(511, u']'));
    const QByteArray text = project_file_text(p);
    QVERIFY(parse_project_file(text) == p);

    const QByteArray in_text = R"({"title": ")" + QByteArray(5000, '[') + R"("})";
    QCOMPARE(parse_project_file(in_text).title, QString(5000, u'['));
}

void TestProjectFile::failed_save_keeps_previous_file() {
    Project p;
    p.title = "Before";
    const QString target = path("keep.spnd");
    p.save(target);
    const QByteArray before = test::read_file(target);

    // Saving into a missing folder fails and touches nothing else.
    try {
        p.save(path("no/such/folder/keep.spnd"));
        QFAIL("save into a missing folder succeeded");
    } catch (const Error& e) {
        QVERIFY(!e.message().isEmpty());
    }

#ifdef Q_OS_UNIX
    // A write that fails part way (here: the file size limit, as a full disk
    // would) must leave the previous file whole.
    p.title = "After";
    p.notes = QString(200000, u'x');
    struct sigaction ignore {
    }, previous_action{};
    ignore.sa_handler = SIG_IGN;
    QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous_action), 0);
    struct rlimit previous_limit {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
    struct rlimit small = previous_limit;
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        p.save(target);
    } catch (const Error&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous_limit);
    ::sigaction(SIGXFSZ, &previous_action, nullptr);
    QVERIFY(failed);
    QCOMPARE(test::read_file(target), before);
    QCOMPARE(QDir(dir_.path()).entryList({"keep.spnd*"}, QDir::Files | QDir::Hidden),
             QStringList{"keep.spnd"});
#endif

    // Replacing a file goes through a rename: a reader holding the old file
    // still sees the old content in full.
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    p.title = "Later";
    p.notes.clear();
    p.save(target);
    QCOMPARE(old.readAll(), before);
    QVERIFY(test::read_file(target).contains("Later"));
}

void TestProjectFile::save_keeps_permissions() {
    const QString target = path("perm.spnd");
    Project().save(target);
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(target, mode));
    Project().save(target);
    QCOMPARE(QFile::permissions(target) & 0x7077, mode & 0x7077);
}

void TestProjectFile::text_form_is_what_save_writes() {
    Project p;
    p.title = QString::fromUtf8("Caf\u00e9");
    p.images.push_back(
        FloppyImage(QStringLiteral("a.img"), QStringLiteral("A"), QStringLiteral("two\nlines")));
    p.images.push_back(FloppyImage(QStringLiteral("b.imz")));
    const QByteArray text = project_file_text(p);
    QVERIFY(text.startsWith("{\n  \"title\": \"Caf\\u00e9\",\n  \"images\": [\n"));
    QVERIFY(text.endsWith("\n  \"notes\": \"\"\n}"));
    QVERIFY(parse_project_file(text) == p);

    p.save(path(QStringLiteral("text.spnd")));
    QByteArray expected = text;
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(test::read_file(path(QStringLiteral("text.spnd"))), expected);
}

QTEST_GUILESS_MAIN(TestProjectFile)
#include "test_project_file.moc"
