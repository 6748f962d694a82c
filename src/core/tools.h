#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace spindra {

// Where the external programs Spindra runs are found: xorriso for mastering
// and burning, and the host's own tools looked up by name. The build driver
// and the burners both ask here.

// A xorriso executable: the override when it names a regular file, the copy
// shipped with a packaged build, "xorriso" then "xorrisofs" on the search
// path, then the usual install places. Nothing when none is found.
std::optional<QString> find_xorriso(const QString& override_path = {});

// How to install xorriso, for every host.
QString install_hint();

// The executable `name` on the process's search path (on Windows also with
// the usual executable extensions); empty when there is none.
QString find_executable(const QString& name);

// The executable `name` found along the PATH of `env`; empty when none is.
QString find_executable_in(const QString& name, const QProcessEnvironment& env);

// Whether `program` names something that exists: the path itself, or for a
// bare name an entry of that name in a folder of the search path, executable
// or not (one that is not fails later, when it is started).
bool program_exists(const QString& program);

namespace detail {

// The folders below which a packaged build keeps its own "bin/xorriso", in
// the order they are searched: the package's data folder (when it has one),
// the executable's folder, its "_internal", and inside a macOS bundle
// "Contents/Resources" then "Contents/Frameworks".
QStringList shipped_xorriso_roots(const QString& data_dir, const QString& executable_dir);

} // namespace detail

} // namespace spindra
