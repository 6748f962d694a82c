/*
 * Converts between Project and its JSON file form, and reads and writes that file. Each record
 * names its fields once in record_fields, and both directions walk that list, so reading and
 * writing always cover the same members. Reading turns each JSON member into its typed field even
 * when the JSON type differs, keeping the raw value in taken_over. Writing emits that raw value
 * again while the field still equals what it was read as. Bytes pass UTF-8 decoding and a nesting
 * check before parsing, and writing goes through QSaveFile.
 */
#include "core/project_file.h"

#include "core/error.h"
#include "core/fs_util.h"
#include "core/json_text.h"
#include "core/project_json.h"

#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <QStringDecoder>
#include <cmath>
#include <concepts>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace spindra {

// Holds the raw JSON by member name behind a pointer, so project.h never needs the JSON type.
struct TakenOverValues::Values {
    std::map<std::string, Json> by_name;

    bool operator==(const Values&) const = default;
};

TakenOverValues::TakenOverValues() = default;

// Deep copy: each copy owns its own map, so editing one record's taken-over values never changes
// another's.
TakenOverValues::TakenOverValues(const TakenOverValues& other)
    : values_(other.values_ ? std::make_unique<Values>(*other.values_) : nullptr) {}

TakenOverValues::TakenOverValues(TakenOverValues&& other) noexcept = default;

TakenOverValues& TakenOverValues::operator=(const TakenOverValues& other) {
    if (this != &other)
        values_ = other.values_ ? std::make_unique<Values>(*other.values_) : nullptr;
    return *this;
}

TakenOverValues& TakenOverValues::operator=(TakenOverValues&& other) noexcept = default;

TakenOverValues::~TakenOverValues() = default;

bool TakenOverValues::empty() const {
    return !values_ || values_->by_name.empty();
}

bool TakenOverValues::contains(const char* name) const {
    return values_ && values_->by_name.contains(name);
}

// An absent map and an empty one compare equal, so a record that only called values() still equals
// one that never did.
bool TakenOverValues::operator==(const TakenOverValues& other) const {
    if (empty() || other.empty())
        return empty() == other.empty();
    return *values_ == *other.values_;
}

// Allocates on first use, which is why empty() must treat an empty map the same as no map.
TakenOverValues::Values& TakenOverValues::values() {
    if (!values_)
        values_ = std::make_unique<Values>();
    return *values_;
}

namespace {

// How a JSON value reads as a field of each type. The loader keeps values of
// the wrong type rather than refusing the file; the raw value is what is written back.
QString as_field(const Json& v, const QString&) {
    // A non-string keeps its JSON text: 42 becomes "42" and null becomes "null".
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// An unsigned value beyond qint64 saturates: 18446744073709551615 reads as 9223372036854775807.
qint64 as_field(const Json& v, qint64 fallback) {
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(u);
    }
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    // A float truncates toward zero, so 2.9 reads 2 and -2.9 reads -2; the 9e18 bound keeps the
    // cast inside qint64's range, and NaN or infinity falls through.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.0e18)
            return static_cast<qint64>(d);
    }
    // Strings, null, arrays and objects leave the field at the value it held before reading.
    return fallback;
}

// Reads truthiness: 0, 0.0, "", null, [] and {} give false, while other values of those types give
// true.
bool as_field(const Json& v, bool fallback) {
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer())
        return v.get<std::int64_t>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get<std::string>().empty();
    if (v.is_null())
        return false;
    if (v.is_array() || v.is_object())
        return !v.empty();
    return fallback;
}

bool has_field_type(const Json& v, const QString&) {
    return v.is_string();
}

// An unsigned value counts as this type only when it fits, so one that saturated in as_field is
// kept raw and written back unchanged.
bool has_field_type(const Json& v, qint64) {
    return (v.is_number_integer() && !v.is_number_unsigned()) ||
           (v.is_number_unsigned() &&
            v.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
}

bool has_field_type(const Json& v, bool) {
    return v.is_boolean();
}

Json to_json(const QString& field) {
    return field.toStdString();
}
Json to_json(qint64 field) {
    return static_cast<std::int64_t>(field);
}
Json to_json(bool field) {
    return field;
}

// Reads one member into a typed field, remembering the raw value when its type differs.
template <typename T>
void read_field(const Json& obj, const char* name, T& field, TakenOverValues& taken) {
    // A member absent from the file leaves the field at its default and records nothing.
    auto it = obj.find(name);
    if (it == obj.end())
        return;
    // Example: timeout_secs given as "45" cannot be read as a number, so the field keeps 30 and
    // "45" is stored as the raw value.
    field = as_field(*it, field);
    if (!has_field_type(*it, field))
        taken.values().by_name[name] = *it;
}

template <typename T>
Json write_field(const char* name, const T& field, const TakenOverValues& taken) {
    if (const TakenOverValues::Values* values = taken.values()) {
        auto it = values->by_name.find(name);
        // Re-reading the raw value with the current field as fallback shows whether the field was
        // edited: "45" read into timeout_secs gives 30, so while the field is still 30, "45" is
        // written back; set it to 60 and the number 60 is written.
        if (it != values->by_name.end() && as_field(it->second, field) == field)
            return it->second;
    }
    return to_json(field);
}

// Each record names its fields once, in file order; reading and writing both walk that list.
template <typename Image, typename F>
requires std::same_as<std::remove_const_t<Image>, FloppyImage>
void record_fields(Image& image, F&& f) {
    // Reading and writing both visit exactly these names, so a member missing from this list is
    // neither read nor written.
    f("path", image.path);
    f("label", image.label);
    f("description", image.description);
    f("hotkey", image.hotkey);
    f("default", image.is_default);
    f("editable", image.editable);
}

template <typename P, typename F>
requires std::same_as<std::remove_const_t<P>, Project>
void record_fields(P& project, F&& f) {
    f("title", project.title);
    // Resolves to the vector overloads below, which handle the list entry by entry and keep no raw
    // value for the list itself.
    f("images", project.images);
    f("timeout_secs", project.timeout_secs);
    f("menu_style", project.menu_style);
    f("bootloader", project.bootloader);
    f("syslinux_version", project.syslinux_version);
    f("background_image", project.background_image);
    f("notes", project.notes);
}

// Declared here because ordinary lookup for the calls inside the record templates happens where
// those templates are defined, so these overloads must already be visible.
Json write_field(const char* name, const std::vector<FloppyImage>& images,
                 const TakenOverValues& taken);
void read_field(const Json& obj, const char* name, std::vector<FloppyImage>& images,
                TakenOverValues& taken);

template <typename Record> Json record_to_json(const Record& record) {
    Json d = Json::object();
    record_fields(record, [&](const char* name, const auto& value) {
        d[name] = write_field(name, value, record.taken_over);
    });
    return d;
}

// The caller has checked that `object` is a JSON object.
template <typename Record> Record record_from_json(const Json& object) {
    // Starts from the model's defaults, so absent members keep them: a file holding {} gives the
    // title "Spindra", a 30 s timeout and no images.
    Record record;
    record_fields(record, [&](const char* name, auto& value) {
        read_field(object, name, value, record.taken_over);
    });
    return record;
}

// "path" must be present, but its type is not checked here: a numeric path reads as its JSON text
// and is kept as a raw value.
FloppyImage image_from_json(const Json& entry) {
    if (!entry.is_object())
        throw Error(QStringLiteral("an image entry is not a JSON object"));
    if (!entry.contains("path"))
        throw Error(QStringLiteral("an image entry has no \"path\""));
    return record_from_json<FloppyImage>(entry);
}

// Each entry is written through its own record and its own taken-over values.
Json write_field(const char*, const std::vector<FloppyImage>& images, const TakenOverValues&) {
    Json list = Json::array();
    for (const auto& image : images)
        list.push_back(record_to_json(image));
    return list;
}

void read_field(const Json& obj, const char* name, std::vector<FloppyImage>& images,
                TakenOverValues&) {
    auto it = obj.find(name);
    if (it == obj.end())
        return;
    if (!it->is_array())
        throw Error(QStringLiteral("\"images\" is not a list"));
    images.reserve(it->size());
    // Counts from 1, so a third entry without "path" reports "image 3: an image entry has no
    // "path"".
    qsizetype number = 0;
    for (const auto& entry : *it) {
        ++number;
        try {
            images.push_back(image_from_json(entry));
        } catch (const Error& e) {
            throw Error(QStringLiteral("image %1: %2").arg(number).arg(e.message()));
        }
    }
}

Project project_from_json(const Json& document) {
    if (!document.is_object())
        throw Error(QStringLiteral("the file does not hold a JSON object"));
    return record_from_json<Project>(document);
}

// Copying, comparing and writing JSON values recurse once per level, so a
// file nested tens of thousands of levels deep would overflow the stack; no
// project comes near this.
constexpr int MAX_NESTING = 512;

// Whether arrays and objects in `text` nest deeper than `limit` (the top
// level counts as 1), brackets inside strings not counted. Text that is not
// JSON may give any answer; the parser refuses it anyway.
bool nesting_exceeds(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    // With a limit of 2, "[[1]]" passes, and "[[[1]]]" returns true at the third opening bracket.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the character after it, so an escaped quote inside a string does
            // not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

QString json_error_text(const std::exception& e) {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    QString text = QString::fromUtf8(e.what());
    // Text without the prefix, or with '[' but no closing "] ", is returned whole.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(QLatin1StringView("] "));
        if (close > 0)
            text = text.mid(close + 2);
    }
    return text;
}

} // namespace

// Lets the summary's JSON write project fields the same way the project file does.
Json field_json(const char* name, const QString& field, const TakenOverValues& taken) {
    return write_field(name, field, taken);
}

Json field_json(const char* name, qint64 field, const TakenOverValues& taken) {
    return write_field(name, field, taken);
}

QByteArray project_file_text(const Project& project) {
    return QByteArray::fromStdString(write_json(record_to_json(project)));
}

Project parse_project_file(const QByteArray& data) {
    // Decoding first refuses invalid UTF-8 before the parser sees it; the decoded text is then
    // re-encoded as UTF-8 for the parser.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(data);
    if (utf8.hasError())
        throw Error(QStringLiteral("the file is not valid UTF-8 text"));
    const std::string text = decoded.toStdString();
    // Checked before parsing, so an overly deep file is refused before the recursive parser runs.
    if (nesting_exceeds(text, MAX_NESTING))
        throw Error(QStringLiteral("JSON nested deeper than %1 levels").arg(MAX_NESTING));
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw Error(QStringLiteral("not valid JSON: %1").arg(json_error_text(e)));
    } catch (const Json::exception& e) {
        // Valid JSON that the reader cannot hold, such as 1e400, beyond a double.
        throw Error(QStringLiteral("a value cannot be read: %1").arg(json_error_text(e)));
    }
    return project_from_json(document);
}

void write_project_file(const Project& project, const QString& path) {
    const std::string text = to_platform_line_ends(write_json(record_to_json(project)));
    // A temporary file beside the target, renamed over it on success: a failed
    // write never leaves a truncated project behind.
    QSaveFile file(path);
    // An empty set means no file was there, and the new file keeps whatever permissions it is
    // created with.
    const auto previous =
        QFile::exists(path) ? QFile::permissions(path) : QFileDevice::Permissions();
    if (!file.open(QIODevice::WriteOnly))
        throw Error(file.errorString());
    if (previous)
        file.setPermissions(previous);
    // A short write cancels the save file, so commit is never tried and the temporary file is
    // dropped; the reason is read first, so the thrown text describes the failed write.
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Error(reason);
    }
    // commit renames the temporary file over `path`; until this call succeeds, the previous file
    // is untouched.
    if (!file.commit())
        throw Error(file.errorString());
}

Project read_project_file(const QString& path) {
    // A directory is refused before any open; a path that cannot be examined goes on to open,
    // which reports the reason.
    const auto st = stat_follow(path);
    if (st && st->directory)
        throw Error(QStringLiteral("Is a directory"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(file.errorString());
    // readAll returns whatever it got even when reading fails, so the error is checked separately
    // from the data.
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(file.errorString());
    return parse_project_file(data);
}

} // namespace spindra
