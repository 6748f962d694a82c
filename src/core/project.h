#pragma once

#include "core/json_text.h"

#include <QString>
#include <map>
#include <string>
#include <vector>

namespace spindra {

inline const QString PROJECT_EXT = QStringLiteral(".spnd");

// Values read from a project file whose JSON type differs from the field's
// type. They are written back unchanged as long as the field still holds what
// was read from them, so a file survives a load and save untouched.
using TakenOverValues = std::map<std::string, Json>;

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

    Json to_dict() const;
    static FloppyImage from_dict(const Json& entry);

    bool operator==(const FloppyImage&) const = default;
};

// One disc.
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

    Json to_dict() const;
    // Throws Error when `document` is not a project.
    static Project from_dict(const Json& document);

    // Writes the project file; the previous file stays intact when writing fails.
    void save(const QString& path) const;
    static Project load(const QString& path);

    bool has_default() const;
    void ensure_one_default();

    bool operator==(const Project&) const = default;
};

} // namespace spindra
