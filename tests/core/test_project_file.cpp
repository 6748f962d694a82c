/*
 * Exercises the project file format. It covers loading with defaults, the exact indented ASCII
 * text that save writes, and round trips. It also checks raw values taken over from a file, which
 * are written back unchanged until edited, and load failures with the message each must carry.
 * parse_project_file and project_file_text work on bytes in memory, while Project::load and save
 * add file access, so several slots check that both routes agree. Errors are caught as text
 * through test::error_of, which the checks treat as empty when the call succeeds. Files are kept
 * in a temporary folder owned by the test object.
 */
#include "core/error.h"
#include "core/project.h"
#include "core/project_file.h"
#include "support/errors.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
#endif

using namespace spindra;

namespace {

// A project file whose member `name` holds `levels` nested empty lists.
QByteArray nested_member(const char* name, int levels) {
    // For name notes and 3 levels this gives {"notes": [[[]]]}, so counting the top object the
    // innermost list sits at depth levels + 1.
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
    void fuzzer_findings_data();
    void fuzzer_findings();
    void failed_save_keeps_previous_file();
    void save_keeps_permissions();
    void text_form_is_what_save_writes();

private:
    // Removed with everything in it when the test object goes away; path() names files inside it.
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
};

// An empty object leaves every member at the value a fresh Project has, and nothing is recorded in
// taken_over.
void TestProjectFile::empty_object_loads_as_defaults() {
    test::write_file(path(u"empty.spnd"_s), "{}");
    const Project p = Project::load(path(u"empty.spnd"_s));
    QCOMPARE(p.title, QString(u"Spindra"_s));
    QVERIFY(p.images.empty());
    QCOMPARE(p.timeout_secs, 30);
    QCOMPARE(p.menu_style, QString(u"text"_s));
    QCOMPARE(p.bootloader, QString(u"isolinux"_s));
    QCOMPARE(p.syslinux_version, QString(u"6.03"_s));
    QCOMPARE(p.background_image, QString());
    QCOMPARE(p.notes, QString());
    QVERIFY(p.taken_over.empty());
}

void TestProjectFile::saved_form_is_exact() {
    Project p;
    p.images.push_back(FloppyImage(u"/home/user/floppies/dos622.img"_s, u"dos622"_s));
    p.images.front().is_default = true;
    p.save(path(u"one.spnd"_s));
    // Member order, two-space indent, the ": " separator and the missing final newline are all
    // part of the saved form, compared byte for byte.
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
    QCOMPARE(test::read_file(path(u"one.spnd"_s)), expected);

    Project empty;
    empty.save(path(u"none.spnd"_s));
    // An empty image list is written inline as [] rather than opened across lines.
    QVERIFY(test::read_file(path(u"none.spnd"_s)).contains("\n  \"images\": [],\n"));
}

void TestProjectFile::escapes_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("accent") << QString::fromUtf8("Caf\u00e9") << QByteArray(R"("Caf\u00e9")");
    // Quote and backslash take a backslash; the solidus is written as it is.
    QTest::newRow("quote, backslash, solidus")
        << QString(u"a\"b\\c/d"_s) << QByteArray(R"("a\"b\\c/d")");
    QTest::newRow("controls") << QString(u"\n\r\t\b\f\x01\x1f"_s)
                              << QByteArray(R"("\n\r\t\b\f\u0001\u001f")");
    // DEL is escaped as well as the C0 controls, which have short forms where JSON has them.
    QTest::newRow("DEL") << QString(u"x\x7fy"_s) << QByteArray(R"("x\u007fy")");
    // A character above U+FFFF is written as a UTF-16 surrogate pair of escapes.
    QTest::newRow("above U+FFFF") << QString::fromUtf8("\U0001F4BE disk")
                                  << QByteArray(R"("\ud83d\udcbe disk")");
    // A lone NUL must be written as an escape and load back as a one-character string.
    QTest::newRow("NUL") << QString(QChar(0)) << QByteArray(R"("\u0000")");
}

void TestProjectFile::escapes() {
    QFETCH(QString, title);
    QFETCH(QByteArray, written);
    Project p;
    p.title = title;
    // notes gets the same text so that a second member is checked after reloading, though only the
    // title's written form is searched.
    p.notes = title;
    p.save(path(u"esc.spnd"_s));
    const QByteArray data = test::read_file(path(u"esc.spnd"_s));
    // On failure the whole file is printed.
    QVERIFY2(data.contains(QByteArray("\"title\": " + written + ",\n")), data.constData());
    // Every byte of the file must be below 0x80, whatever the row's text holds.
    for (char c : data)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    const Project back = Project::load(path(u"esc.spnd"_s));
    QCOMPARE(back.title, title);
    QCOMPARE(back.notes, title);
}

void TestProjectFile::round_trip_is_byte_identical() {
    Project p;
    // Mixes a BMP accent, a CJK character, a surrogate pair and DEL in the title, a negative
    // timeout, and CRLF in notes, so that any normalising would show up on reload.
    p.title = QString::fromUtf8("Disks \u00e9\u4e2d \U0001F4BE\x7f");
    p.timeout_secs = -5;
    p.menu_style = u"vesa"_s;
    p.notes = u"line one\nline two\r\n"_s;
    p.images.push_back(
        FloppyImage(u"/a/\u00e9.img"_s, u""_s, u"help\ntext"_s, u"d"_s, false, false));
    p.images.push_back(FloppyImage(u"rel/b.imz"_s));
    p.images.back().is_default = true;
    p.save(path(u"rt1.spnd"_s));
    const Project loaded = Project::load(path(u"rt1.spnd"_s));
    // The loaded project compares equal, and saving either it or the original again must give the
    // same bytes.
    QVERIFY(loaded == p);
    loaded.save(path(u"rt2.spnd"_s));
    QCOMPARE(test::read_file(path(u"rt2.spnd"_s)), test::read_file(path(u"rt1.spnd"_s)));
    p.save(path(u"rt3.spnd"_s));
    QCOMPARE(test::read_file(path(u"rt3.spnd"_s)), test::read_file(path(u"rt1.spnd"_s)));
}

void TestProjectFile::taken_over_values_written_back() {
    // Members of the wrong JSON type are still read. These are null for text, numbers for text, 1
    // for a boolean, 30.0 for an integer, and a list for the background image. Their raw form is
    // kept in taken_over.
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
    test::write_file(path(u"odd.spnd"_s), original);
    const Project p = Project::load(path(u"odd.spnd"_s));
    // 30.0 is taken as the whole number 30, 7 becomes the label "7", and 1 counts as true.
    QCOMPARE(p.timeout_secs, 30);
    QCOMPARE(p.images.front().label, QString(u"7"_s));
    QVERIFY(p.images.front().is_default);
    p.save(path(u"odd2.spnd"_s));
    // Nothing was edited, so every raw value is written back in its original spelling and the file
    // comes out identical, including 1.5e+300 and 1e-07.
    QCOMPARE(test::read_file(path(u"odd2.spnd"_s)), original);
}

void TestProjectFile::taken_over_value_replaced_when_edited() {
    test::write_file(path(u"edit.spnd"_s), R"({"timeout_secs": 12.0, "title": 5})");
    Project p = Project::load(path(u"edit.spnd"_s));
    // Once a member is given a new value, it is written from the typed value, not from what the
    // file held.
    p.timeout_secs = 40;
    p.title = u"New"_s;
    p.save(path(u"edit.spnd"_s));
    const QByteArray data = test::read_file(path(u"edit.spnd"_s));
    QVERIFY(data.contains("\"timeout_secs\": 40,"));
    QVERIFY(data.contains("\"title\": \"New\","));
}

void TestProjectFile::taken_over_values_compare_and_copy() {
    // parse_project_file reads bytes directly, without a file.
    const Project number =
        parse_project_file(R"({"title": 5, "images": [{"path": "a", "default": 1}]})");
    const Project text =
        parse_project_file(R"({"title": "5", "images": [{"path": "a", "default": true}]})");
    // Both inputs read to the same typed values, yet only the one holding a number and a 1 records
    // raw values.
    QCOMPARE(number.title, text.title);
    QCOMPARE(number.images.front().is_default, text.images.front().is_default);
    QVERIFY(!number.taken_over.empty());
    QVERIFY(text.taken_over.empty());
    // The raw values are part of the record: the two files are different projects.
    QVERIFY(!(number == text));
    QVERIFY(!(number.images.front() == text.images.front()));

    // The text form writes the raw values: 5 unquoted, and 1 in place of true.
    const QByteArray written = project_file_text(number);
    QVERIFY2(written.contains("\"title\": 5,\n"), written.constData());
    QVERIFY2(written.contains("\"default\": 1,\n"), written.constData());

    // Copies hold their own raw values and outlive the project they came from.
    auto original = std::make_unique<Project>(number);
    Project copied(*original);
    Project assigned = text;
    // Assigning over a project that had no raw values takes them from the source.
    assigned = *original;
    Project moved(std::move(*original));
    original.reset();
    QVERIFY(copied == number);
    QVERIFY(assigned == number);
    QVERIFY(moved == number);
    QCOMPARE(project_file_text(copied), written);
    QCOMPARE(project_file_text(assigned), written);
    QCOMPARE(project_file_text(moved), written);
    // Assigning the plain project back clears the raw values again, and the written text matches
    // the plain project's.
    assigned = text;
    QVERIFY(assigned == text);
    QCOMPARE(project_file_text(assigned), project_file_text(text));
}

// Members the format does not know, at the top level or inside an image, are ignored on load and
// absent after saving. Image members that are absent take their defaults, with editable true.
void TestProjectFile::unknown_members_dropped() {
    test::write_file(path(u"extra.spnd"_s),
                     R"({"zzz": 1, "images": [{"path": "x.img", "color": "red"}], "title": "T"})");
    const Project p = Project::load(path(u"extra.spnd"_s));
    QCOMPARE(p.images.size(), size_t(1));
    const FloppyImage& image = p.images.front();
    QCOMPARE(image.label, QString());
    QCOMPARE(image.description, QString());
    QCOMPARE(image.hotkey, QString());
    QVERIFY(!image.is_default);
    QVERIFY(image.editable);
    p.save(path(u"extra2.spnd"_s));
    const QByteArray data = test::read_file(path(u"extra2.spnd"_s));
    QVERIFY(!data.contains("zzz"));
    QVERIFY(!data.contains("color"));
}

void TestProjectFile::load_failures_data() {
    QTest::addColumn<QByteArray>("content"); // empty: the path names nothing
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");
    // kind says what sits at the path: nothing for "missing", a directory, or a file with the
    // row's bytes. message_part is matched without regard to case.
    QTest::newRow("missing") << QByteArray() << "missing"
                             << "No such file";
    QTest::newRow("directory") << QByteArray() << "directory"
                               << "directory";
    // Invalid bytes, including an overlong encoding, fail with a message naming UTF-8 rather than
    // JSON.
    QTest::newRow("not UTF-8") << QByteArray("{\"title\": \"\xff\xfe\"}") << u"file"_s
                               << u"UTF-8"_s;
    QTest::newRow("overlong UTF-8")
        << QByteArray("{\"title\": \"\xc0\xaf\"}") << u"file"_s << u"UTF-8"_s;
    QTest::newRow("not JSON") << QByteArray("{\"title\": ") << u"file"_s << u"JSON"_s;
    // Any text after the closing brace fails the whole file.
    QTest::newRow("trailing text") << QByteArray("{} x") << u"file"_s << u"JSON"_s;
    // A lone high surrogate escape is valid UTF-8 but is reported as a JSON error.
    QTest::newRow("lone surrogate")
        << QByteArray(R"({"title": "\ud800"})") << u"file"_s << u"JSON"_s;
    // The top level must be an object, so a list or a string fails with a message naming it.
    QTest::newRow("array") << QByteArray("[]") << "file"
                           << "object";
    QTest::newRow("string") << QByteArray("\"x\"") << "file"
                            << "object";
    QTest::newRow("image without path")
        << QByteArray(R"({"images": [{"label": "x"}]})") << u"file"_s << u"path"_s;
    // Image positions in the message count from 1, so the bad second entry is image 2.
    QTest::newRow("image not an object")
        << QByteArray(R"({"images": [{"path": "a"}, 3]})") << u"file"_s << u"image 2"_s;
    QTest::newRow("images not a list")
        << QByteArray(R"({"images": "a.img"})") << u"file"_s << u"images"_s;
    // Valid JSON whose numbers no double holds.
    const QString overflow = u"a value cannot be read: number overflow parsing "_s;
    // The message quotes the number exactly as it is spelled in the file.
    QTest::newRow("1e400 in notes")
        << QByteArray(R"({"notes": 1e400})") << u"file"_s << overflow + u"'1e400'"_s;
    QTest::newRow("-1e309 as the timeout")
        << QByteArray(R"({"timeout_secs": -1e309})") << u"file"_s << overflow + u"'-1e309'"_s;
    QTest::newRow("-1e309 in an image entry")
        << QByteArray(R"({"images": [{"path": "a", "default": -1e309}]})") << u"file"_s
        << overflow + u"'-1e309'"_s;
    // A 1 followed by 400 zeros has no exponent but still exceeds the largest double, so it fails
    // the same way.
    QTest::newRow("an integer of 400 digits")
        << "{\"notes\": 1" + QByteArray(400, '0') + "}" << u"file"_s
        << overflow + u"'1"_s + QString(400, u'0') + u"'"_s;
    // Nesting, wherever it is; brackets inside texts do not count.
    const QString too_deep = u"JSON nested deeper than 512 levels"_s;
    // A depth far beyond the limit gives the same message as one level past it.
    QTest::newRow("70000 levels in notes") << nested_member("notes", 70000) << "file" << too_deep;
    // 512 brackets plus the top object make 513 levels, one past the limit.
    QTest::newRow("513 levels in the title") << nested_member("title", 512) << "file" << too_deep;
    QTest::newRow("513 levels in the bootloader")
        << nested_member("bootloader", 512) << "file" << too_deep;
    // The image list and its object add two levels, so 510 brackets reach 513.
    QTest::newRow("513 levels in a label")
        << QByteArray("{\"images\": [{\"path\": \"a\", \"label\": ") + QByteArray(510, '[') +
               QByteArray(510, ']') + "}]}"
        << u"file"_s << too_deep;
    // Objects count as lists do: 512 nested objects under notes, plus the top object, also make
    // 513.
    QTest::newRow("513 levels of objects")
        << "{\"notes\": " + QByteArray("{\"a\": ").repeated(512) + "0" + QByteArray(512, '}') + "}"
        << u"file"_s << too_deep;
}

void TestProjectFile::load_failures() {
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    // Each row gets its own file, named from its data tag with spaces replaced by underscores.
    QString target =
        path(u"bad_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    // For the missing row nothing is created, so loading finds no file.
    if (kind == u"directory"_s)
        QVERIFY(QDir().mkpath(target));
    else if (kind == u"file"_s)
        test::write_file(target, content);
    // Only the error text matters, so the loaded project is discarded.
    const QString loading = test::error_of([&] { Project::load(target); });
    QVERIFY2(!loading.isEmpty() && loading.contains(message_part, Qt::CaseInsensitive),
             qPrintable(loading));
    // The missing and directory rows have no bytes to parse, so only file rows also go through
    // parse_project_file.
    if (kind != u"file")
        return;
    // Bytes in memory fail as the file holding them does.
    const QString parsing = test::error_of([&] { parse_project_file(content); });
    QVERIFY2(!parsing.isEmpty() && parsing.contains(message_part, Qt::CaseInsensitive),
             qPrintable(parsing));
}

// 512 levels, the top object included, load and are written back as they
// were; brackets inside a text are only text.
void TestProjectFile::nesting_up_to_the_limit_loads() {
    // The top object plus 511 brackets is exactly 512 levels and loads. The list in notes reads as
    // its compact text, 511 '[' then 511 ']'.
    Project p = parse_project_file(nested_member("notes", 511));
    QCOMPARE(p.notes, QString(511, u'[') + QString(511, u']'));
    const QByteArray text = project_file_text(p);
    // Writing the project out and parsing it again gives an equal project, raw list included.
    QVERIFY(parse_project_file(text) == p);

    // 5000 brackets inside a string are plain characters and add nothing to the depth.
    const QByteArray in_text = R"({"title": ")" + QByteArray(5000, '[') + R"("})";
    QCOMPARE(parse_project_file(in_text).title, QString(5000, u'['));
}

// What the fuzzer found before numbers beyond a double were a load failure:
// each of these ended the program with an uncaught exception.
void TestProjectFile::fuzzer_findings_data() {
    QTest::addColumn<QByteArray>("content");
    // Each entry pairs a name with bytes whose length is given explicitly, so embedded NULs and
    // trailing bytes stay in the input.
    const std::pair<const char*, QByteArray> findings[] = {
        {"40fe1054", QByteArray("1e3089223372036854775808[{$[{[[", 31)},
        {"05dacb66", QByteArray("31e3083333333333333333333", 25)},
        {"07298457",
         QByteArray("555555555555555555555555555555555555e55555555555555555555555555555555555555555"
                    "55555\001\000\000\000\000\000\000\02655  \"\\upathf777777777777",
                    115)},
        {"10b8c1ea", QByteArray("-0.92233720364270927370955161e39223372036854775808note@s\"", 57)},
        {"11b34090",
         QByteArray("-0.1e184233720368184233720368\000LCL{\012  \"t3itle\"08: ,,p L\"\036\012",
                    57)},
        {"1292ad1f",
         QByteArray(
             "{\012  \"ttile\":777777770199540071e308785656-7777777777777777777777777777777777777, "
             "\" \012    \"ho|key\": \"D\",\012      \"default\": true,\012 \012  "
             "\"bookgr\":7777777777777777777777777777777777777777777777777775555554bg.png\",\012  "
             "sea\"tfonlsetes\": \"}",
             226)},
        {"151acfba", QByteArray("\0111e3088\000", 8)},
        {"170f5522",
         QByteArray(
             "{\012  \"title\":777777777777777777777777777777777777777771e308,\012      "
             "\"default\":449\":77777777777777\000\000\000\000\000\000\0007777777777777777777setes!"
             ": \"x\"\012}",
             134)},
        {"18b4a488", QByteArray("1e308333s33333i33166666666", 26)},
        {"216ffb71", QByteArray("97580800e2235477580800e9 \\ud83dLLLLLLVL#L", 41)},
        {"257b7ce9", QByteArray("{\012  \"title\":1e3089 "
                                "\\bbBbb`b:"
                                "bbbyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
                                "yyyyybbbbbbbbbbbbl  \"",
                                115)},
        {"2a35bc24",
         QByteArray("{\012  \"title\": \"Caf\\u01e9 \\ud83d\\udcbe\",\012  \"images\": "
                    "[\012\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015"
                    "\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015"
                    "\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015\015"
                    "\015\015\015\015\015\015\015\015   2e308    \"Wges\": [\012    {\012  }   "
                    "\"pathLLLLLLLLLLCLL>>>>>G>>>>>>>>>>==>>>>==<=(======\013\000\000\000t\": "
                    "\"syslinux_version\"\"\177\177\177\177\177\177\177==>>>>\077>>>L)CLL>>========"
                    "============={\012  =====\"t=",
                    286)},
        {"30d64763",
         QByteArray(
             "1844678443056588888111111111111111111111111111111111111111111111111111111111111111111"
             "1111111111111111111111111111111180000000018446784430565888881111111111111111111111111"
             "1111111111111111111111111111111111111100000000000000111111118000000001844678443056588"
             "8881111111111111111111111111111111111111111111111111111111111111110000000000000000000"
             "00000011184939430109441064\"hotk___________________ey\"616",
             396)},
        {"3516eb42", QByteArray("1e18446744073709551616\\>>>", 26)},
        {"35893f79", QByteArray("{\012  \"title\": "
                                "7e5577777e55555555555555555555555555555555Yackground_"
                                "i5555af\\u00000000000000$00000.00000000000000000000000000000558",
                                128)},
        {"3807e311",
         QByteArray("{\012  \"title\": \"Caf\\u00e9 \\ud83d\\udcbe\",\012  \"images\": [\012   "
                    "666666666666666666666666666666666661e30833333333333333 {\012      "
                    "\"pathLLLLLLLLLLCL{L>>>>>G>>>>>>>>>>==>>>>===================================="
                    "=={\012  =====\"t=",
                    210)},
        {"3a1de1d1", QByteArray("3330001e308652:453314", 21)},
        {"3a555a58",
         QByteArray("333136e616665\000\000\027\0006\000\000\000\000\000\000\000A6\07765", 30)},
        {"3b26d94e", QByteArray("7e5555555555555555{\012  \"5", 24)},
        {"3c982465",
         QByteArray("[[[[[[[[[[[33333333333333333333333333333333333333331e308316\021\0003333333333 "
                    "\"defa\\u00005575555455555555555bbbbbbbbbbkkkkkkkkkk3333333[[\"menu_"
                    "style\"5555555bbbbbbbbb[[3",
                    162)},
        {"3d3e5fcd",
         QByteArray("111111111111111111111111111111111111111111111111111111111111111111111111111111"
                    "111e3081111111111111111111111111111111111111{\012  \"title\": \"Caf\\u00e9 "
                    "\077>>>>>>>Q>>>>>>>4&4444444444444444444>>>>>>>>>>>>>\077>>>>>>:>>>x\"\012}",
                    211)},
        {"3d46cfff", QByteArray("-18e467440027357442```{\012` ``", 28)},
        {"48a1ed40", QByteArray("1e348\000\024\0008\000\000`\002\000\000/\0206", 18)},
        {"49b4f537", QByteArray("-0.1e3030 \"\036\012/", 14)},
        {"4c2f1a53", QByteArray("[6e308  ", 8)},
        {"5c19074c",
         QByteArray(
             "84e223371."
             "16184466\000\000\000W731095516168\"C4667440731095516168\"C1s\000\"2boottolt]\"Y",
             73)},
        {"5e5566e1", QByteArray("21e3083e]", 9)},
        {"5ee84e70",
         QByteArray("33337333333001e3080\311\20200\"\007\007\007\007\007\007\007\007\007\007   "
                    "\\u33337333333000\311\20200\"\007\007\007\007\007\007\007\007\007\007   "
                    "\\ud84d\\udccbe[d84d\\udccbe[ &",
                    99)},
        {"61cde9a6", QByteArray("55555555555e5555555555555515446744073{\012  "
                                "\"titl,0000000000000574732874572tle,0000000000000574'"
                                "3287457206000RR00+000006108RR00+000000000000{\011",
                                139)},
        {"6458a6a3", QByteArray("184467540737077e1616{\012 {\012 ", 26)},
        {"72121827",
         QByteArray(
             "333333333333333333330001e3083287truetle,0000000000000574'328&"
             "457206108000000000000574732874572tle,0000000000000574'328e,000000000000057473287!"
             "572tl$e,000000000000074325'87457206287!572tle,000000000\011000574'3287454572061le,"
             "0\"hotkey\"000000000000574'3287457206074572000+000006108RR00+000000000000{\011",
             294)},
        {"7f698eff", QByteArray("1e328-[", 7)},
        {"7fbd1437",
         QByteArray("{\012  \"bootl\":9E23372036854775808 \"Caf\\u00e9 \\bbbbbbbbbb9 "
                    "\\bbbbbbbbbbbbbbbb\077\077\077\077\077\077\077\077\077\077\077\077\077\077\077"
                    "\077\077\077\077\077\077\077\077\077\077\077\077\077\\ud83d\\udcbe\077\077\077"
                    "\077\077nullbbbbbbbbbbbbbbbbbbbbbbtttttttttttttttttttttttttttttttttttttttttttt"
                    "tttttttttttttbbbbbbbbbbbbMbbbbbbbbbbbbbbbbbb:bbbbbbb*"
                    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbMbbbbbbbbbbbbbbbbb"
                    "b:bbbbbbb*bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbMbbbbb=bbbbbbbbbbbbbbbbbbb: "
                    "\"Caullbl  \"",
                    406)},
        {"81fa1773", QByteArray(" 2e308 \001\007", 9)},
        {"82c71562",
         QByteArray("575554e000000000000000000000000000000081985529216486ta5^^^^^1L["
                    "\324\263b\\bbb\\bb00000001e30800000002030090000000000000081985529216486ta5^^^^"
                    "^^^^^^^^^^^^^^^^^^^^^^^^{\012  "
                    "\"tit^^^^^0000G1985}5292164x>"
                    "600000000575554e000000000000000000000000000000081985529216486ta5^^^^^1L["
                    "\324\263b\\bbb\\bb00000001e30800000002030090000000000000081985529216486ta5^^^^"
                    "^^^^^^^^^^^^^^^^^^^^^^^^^*^^^^^15^00^",
                    368)},
        {"851433b7", QByteArray("1e3088", 6)},
        {"8a33ae66",
         QByteArray(
             "2222222222222222222e22222222222222222e5656\014\014\014\014\014\014\014\014\0145",
             52)},
        {"8c46a4c5", QByteArray("9223372036851e3084775808\011", 25)},
        {"958e65e6",
         QByteArray(
             "1844678443056588888111111111111111111111111111111111111111111111111111111111111111111"
             "1111111111111111111111111118000000001844678441111111111111180000000018446784430565888"
             "8811111111111111111111111111111111111111111111111111111111111111100000000000000000000"
             "0000013056588888111111111111111111111111111111111111111111111111111111111111111000000"
             "0000000000000000000111849394301[9441064\"hotk___________________ey\"616",
             409)},
        {"99282b29",
         QByteArray(
             "[[[[[[1844555555555555e5555555bbbbbbbbbbbbbbbbbbbb\\u0000$$$$$$$$$$$$$$$$$$$$555555",
             82)},
        {"9a1e60fc", QByteArray("333316e6666666", 14)},
        {"a17a8c18",
         QByteArray(
             "555555555555555555555555555555555555555555552777777e555555555555555555555555555555555"
             ",,,,,,,,,,$,,,,s\": \\ud83d\\udbbe\",\012  \"ima\",\012  \"\177notes : \"x\"\012}",
             145)},
        {"a3f3773c", QByteArray("-0.1e616p \"\036\012", 13)},
        {"aaefa0f8", QByteArray("3316e666-333", 12)},
        {"afd0f236",
         QByteArray("{\012  "
                    "\"title\":"
                    "922337255555555555555555555555555555555555555555555555e55555555555555555555555"
                    "5bbbbbbbbbbbbbMbbbbbbbbbbbbbbbbbb:"
                    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbMbbbbbbbbbbbbbbbbbbbbbbbb: \"Caullbl  \"",
                    196)},
        {"c0117d39",
         QByteArray("33331e3086666\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000"
                    "\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000"
                    "\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000"
                    "\000\000\000\000\000\000\000\000\000\000\000\000\00066JJJ@J3133\013\000333",
                    96)},
        {"c4a0ba12",
         QByteArray("[[[[[[[[[[[[[[[[[[[[["
                    "888881e3088888888\\u0000888888888888888888888888888888888888888888888888888888"
                    "8888888888888888888888888888888444444444444[[[[[[[[[[[[[[[[[[[[[[[[[[[secs\": "
                    "71,\012  \"men\": \"i\000\000\000xa__class__infoE4",
                    210)},
        {"cb5baeba", QByteArray("1e1308{\012  \"title,4000000p0000087457206108OR", 43)},
        {"ccc9ce5b", QByteArray("31e30833316933318446744073709551616-0.02233\0206", 45)},
        {"d0792a67",
         QByteArray("{\012  \"title\": \"Caf\\u00e9 \\ud83d\\udcbe\",\012  \"images\": [2e308\012  "
                    " J {\014$     \"path#: 775808  \"\006\006\006titl|itle\": \"Caf\\Caf\\: [\012 "
                    "   &round_image\": \"bg.png\001\000\000\000\000\000\000\000\",\012  \" "
                    "\"tes\": \"x)\012}",
                    169)},
        {"d9b2cabb",
         QByteArray("2222222222222222221e30822222222222222222222222222\"desc2222222222222222\004222"
                    "222222222222222222\"description\": \"Dis{\012  \"title\": \"Caf\\u00e9 "
                    "\\ription\": \"Dis{\012  \"title\": \"Caf\\u00e9 \\ud83d\\5555\012 ",
                    187)},
        {"dab2b9d6",
         QByteArray("{\012  \"title\": 7e55555555555555555555555555555555\\ud83d\\udcbe5555af\\",
                    66)},
        {"dad1e302",
         QByteArray("{\012  \"title\": \"Caf\\u00e9 \\ud83d\\udcbe\",\012  \"images\": [\012   "
                    "1e380 {\01289  \"label;\": \"bookgr@ng\",\012 '\"notes\": \"x]\012}",
                    107)},
        {"df30f6ac", QByteArray("1e0000000000000000000000000000000000000000000000000000000000000000"
                                "309-0.1e30null8p \"\036\012",
                                86)},
        {"e63b02f7", QByteArray("7737771e308777708", 17)},
        {"e8af2337",
         QByteArray(
             "77777777777377e76926'777777777777777777777777>>>syslin>>+------>>>>>>->>(>>>>->>>bbb>"
             ">>[{\012   \"Caf^u00e9 \\uCCCC{CCRRRRRaC>\011C{CCRRRRRRRRRRRR[{1\012RRRCaf^u00e9 "
             "\\uCCC>\011C{CCRRRRRRRRRRRRRR",
             180)},
        {"ee85d9a8", QByteArray("1e3081", 6)},
        {"eebb8767",
         QByteArray(
             "{\012  \"title\": "
             "555555555555555555555555552777777e5555555555555555555555555true\":}}}5555555555}}}5}",
             96)},
        {"f12afa10", QByteArray("1e309", 5)},
        {"f50091f2", QByteArray("3331e30829", 10)},
    };
    // The name serves as the row's data tag.
    for (const auto& [name, content] : findings)
        QTest::newRow(name) << content;
}

void TestProjectFile::fuzzer_findings() {
    QFETCH(QByteArray, content);
    // Every input must fail with the overflow message; if parsing succeeds instead, the failure
    // text says so.
    const QString error = test::error_of([&] { parse_project_file(content); });
    QVERIFY2(error.startsWith(u"a value cannot be read: number overflow parsing '"_s),
             error.isEmpty() ? "parsing succeeded" : qPrintable(error));
}

void TestProjectFile::failed_save_keeps_previous_file() {
    Project p;
    p.title = u"Before"_s;
    const QString target = path(u"keep.spnd"_s);
    // This first save creates the file whose bytes every later step compares against.
    p.save(target);
    const QByteArray before = test::read_file(target);

    // Saving into a missing folder fails and touches nothing else.
    QVERIFY(!test::error_of([&] { p.save(path(u"no/such/folder/keep.spnd"_s)); }).isEmpty());

#ifdef Q_OS_UNIX
    // A write that fails part way (here: the file size limit, as a full disk
    // would) must leave the previous file whole.
    p.title = u"After"_s;
    // 200000 characters put the file far past the 4096-byte limit set below, so writing stops part
    // way.
    p.notes = QString(200000, u'x');
    // Under the default action, exceeding the file size limit raises SIGXFSZ and ends the process.
    // Ignoring the signal turns it into a failed write instead.
    struct sigaction ignore {
    }, previous_action{};
    ignore.sa_handler = SIG_IGN;
    // The previous action is kept so that it can be put back after the save.
    QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous_action), 0);
    struct rlimit previous_limit {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
    struct rlimit small = previous_limit;
    // Only the soft limit is lowered, so the process can raise it back afterwards.
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is stored rather than checked at once, so the limit and handler are restored
    // before any check can return early.
    const bool failed = !test::error_of([&] { p.save(target); }).isEmpty();
    ::setrlimit(RLIMIT_FSIZE, &previous_limit);
    ::sigaction(SIGXFSZ, &previous_action, nullptr);
    QVERIFY(failed);
    QCOMPARE(test::read_file(target), before);
    // No temporary file is left beside the target, hidden ones included.
    QCOMPARE(QDir(dir_.path()).entryList({u"keep.spnd*"_s}, QDir::Files | QDir::Hidden),
             QStringList{u"keep.spnd"_s});
#endif

    // Replacing a file goes through a rename: a reader holding the old file
    // still sees the old content in full.
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    p.title = u"Later"_s;
    p.notes.clear();
    p.save(target);
    // The handle opened before the save still reads all of the old bytes afterwards.
    QCOMPARE(old.readAll(), before);
    QVERIFY(test::read_file(target).contains("Later"));
}

void TestProjectFile::save_keeps_permissions() {
    const QString target = path(u"perm.spnd"_s);
    Project().save(target);
    // Owner read and write plus group read; replacing the file on the second save must carry this
    // mode over.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(target, mode));
    Project().save(target);
    // 0x7077 keeps the owner, group and other bits and drops Qt's current-user bits, which depend
    // on who runs the test.
    QCOMPARE(QFile::permissions(target) & 0x7077, mode & 0x7077);
}

void TestProjectFile::text_form_is_what_save_writes() {
    Project p;
    p.title = QString::fromUtf8("Caf\u00e9");
    p.images.push_back(
        FloppyImage(QStringLiteral("a.img"), QStringLiteral("A"), QStringLiteral("two\nlines")));
    p.images.push_back(FloppyImage(QStringLiteral("b.imz")));
    const QByteArray text = project_file_text(p);
    // The title follows the opening brace directly, and the text ends at the closing brace with no
    // newline after it.
    QVERIFY(text.startsWith("{\n  \"title\": \"Caf\\u00e9\",\n  \"images\": [\n"));
    QVERIFY(text.endsWith("\n  \"notes\": \"\"\n}"));
    // The in-memory text parses back to an equal project.
    QVERIFY(parse_project_file(text) == p);

    p.save(path(QStringLiteral("text.spnd")));
    QByteArray expected = text;
#ifdef Q_OS_WIN
    expected.replace(u"\n"_s, u"\r\n"_s);
#endif
    QCOMPARE(test::read_file(path(QStringLiteral("text.spnd"))), expected);
}

// Runs the slots under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestProjectFile)
#include "test_project_file.moc"
