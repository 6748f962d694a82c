#pragma once

#include "core/project.h"

#include <QByteArray>
#include <QString>

namespace spindra {

// The project file's text: the program's JSON form (pure ASCII), every field
// written in file order, taken-over values as they were read. Lines end in LF;
// no line end follows the closing brace.
QByteArray project_file_text(const Project& project);

// The project that a project file's bytes hold. Throws Error when they are not
// UTF-8, not one JSON value, nested deeper than 512 levels, hold a number
// beyond the range of a double, are not an object, or when "images" is not a
// list of objects that each hold "path". Members that are not fields are dropped.
Project parse_project_file(const QByteArray& data);

// Writes project_file_text, with the platform's line ends, to `path` through a
// temporary file renamed over it: a failed write leaves the previous file whole
// and its permissions are kept. Throws Error with the file system's reason.
void write_project_file(const Project& project, const QString& path);

// Reads the file at `path` and parses it as parse_project_file does. Throws
// Error with the file system's reason when it cannot be read.
Project read_project_file(const QString& path);

} // namespace spindra
