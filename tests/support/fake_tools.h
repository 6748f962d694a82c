#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace spindra::test {

// Writes an executable shell script at `path`, its folder made as needed,
// running `body`; returns `path`. For stand-ins that must lie where the test
// chooses. Throws std::runtime_error when it cannot.
QString write_script(const QString& path, const QByteArray& body);

// A folder of shell scripts standing in for tools that cannot exist here
// (hdiutil, powershell, isoburn.exe, wodim, eject, ...). Each script records
// its arguments, one per line, before it runs the body it was given.
class FakeTools {
public:
    FakeTools();
    QString dir() const { return dir_.path(); }
    // Writes an executable script `name` running `body` (sh syntax); returns its path.
    QString add(const QString& name, const QByteArray& body);
    // A script that prints `out` on standard output and `err` on standard
    // error, then exits with `status`.
    QString add_printing(const QString& name, const QByteArray& out, int status = 0,
                         const QByteArray& err = {});
    // The arguments of the last run of `name`; nothing when it never ran.
    std::optional<QStringList> arguments(const QString& name) const;
    // A PATH holding only this folder and the system's basic tools.
    QByteArray search_path() const;

private:
    QTemporaryDir dir_;
};

} // namespace spindra::test
