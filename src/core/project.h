#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace spindra {

inline const QString PROJECT_EXT = QStringLiteral(".spnd");

// Values read from a project file whose JSON type differs from the field's
// type. They are written back unchanged as long as the field still holds what
// was read from them, so a file survives a load and save untouched. Only the
// project file's code knows what they hold: the model's users (and plug-ins)
// never see the JSON library.
class TakenOverValues {
public:
    // The raw values by member name; defined where the project file is read and written.
    struct Values;

    TakenOverValues();
    TakenOverValues(const TakenOverValues& other);
    TakenOverValues(TakenOverValues&& other) noexcept;
    TakenOverValues& operator=(const TakenOverValues& other);
    TakenOverValues& operator=(TakenOverValues&& other) noexcept;
    ~TakenOverValues();

    bool empty() const;
    // Whether the field `name` ("title", "timeout_secs", ...) was read from a
    // value of another JSON type than its own.
    bool contains(const char* name) const;
    bool operator==(const TakenOverValues& other) const;

    // Nothing while no value was taken over.
    const Values* values() const { return values_.get(); }
    // Created on first use.
    Values& values();

private:
    std::unique_ptr<Values> values_; // a copy copies the values: copies share nothing
};

// One boot-menu entry.
struct FloppyImage {
    QString path;
    QString label;
    QString description;
    QString hotkey;
    bool is_default = false; // "default" in the project file
    bool editable = true;
    TakenOverValues taken_over;

    FloppyImage() = default;
    explicit FloppyImage(QString path_, QString label_ = {}, QString description_ = {},
                         QString hotkey_ = {}, bool is_default_ = false, bool editable_ = true)
        : path(std::move(path_)), label(std::move(label_)), description(std::move(description_)),
          hotkey(std::move(hotkey_)), is_default(is_default_), editable(editable_) {}

    QString filename() const;
    QString display_label() const;
    bool exists() const;
    qint64 size_bytes() const;

    bool operator==(const FloppyImage&) const = default;
};

// One disc. Its file form is read and written by core/project_file.
struct Project {
    QString title = QStringLiteral("Spindra");
    std::vector<FloppyImage> images; // no copy-on-write: a copy shares nothing
    qint64 timeout_secs = 30;
    QString menu_style = QStringLiteral("text");
    QString bootloader = QStringLiteral("isolinux");
    QString syslinux_version = QStringLiteral("6.03");
    QString background_image;
    QString notes;
    TakenOverValues taken_over;

    // Writes the project file; the previous file stays intact when writing fails.
    void save(const QString& path) const;
    // Throws Error when the file cannot be read or does not hold a project.
    static Project load(const QString& path);

    bool has_default() const;
    void ensure_one_default();

    bool operator==(const Project&) const = default;
};

} // namespace spindra
