#include "fake_tools.h"

#include "zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

// A shell word holding `text` literally.
QByteArray quoted(const QByteArray& text) {
    // The text is closed, an escaped quote is added and the text is reopened at each single quote,
    // so it's becomes 'it'\''s'.
    QByteArray out = "'";
    for (const char c : text)
        out += c == '\'' ? QByteArray("'\\''") : QByteArray(1, c);
    return out + "'";
}

} // namespace

QString write_script(const QString& path, const QByteArray& body) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("cannot make the folder of " + path.toStdString());
    write_file(path, "#!/bin/sh\n" + body);
    // Owner-only read, write and execute permission is enough for the test process to run the
    // script.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw std::runtime_error("cannot make " + path.toStdString() + " executable");
    return path;
}

FakeTools::FakeTools() = default;

QString FakeTools::add(const QString& name, const QByteArray& body) {
    const QString script = QDir(dir()).filePath(name);
    // The record path is quoted because the temporary folder's path may hold spaces or other shell
    // characters.
    const QByteArray record = quoted(QFile::encodeName(script + QStringLiteral(".args")));
    return write_script(script, "printf '%s\\n' \"$@\" > " + record + "\n" + body + "\n");
}

QString FakeTools::add_printing(const QString& name, const QByteArray& out, int status,
                                const QByteArray& err) {
    // printf '%s' prints out and err literally, so a % or a backslash in them is not interpreted
    // and no newline is added.
    return add(name, "printf '%s' " + quoted(out) + "\nprintf '%s' " + quoted(err) + " >&2\nexit " +
                         QByteArray::number(status));
}

std::optional<QStringList> FakeTools::arguments(const QString& name) const {
    QFile record(QDir(dir()).filePath(name + QStringLiteral(".args")));
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString text = QString::fromUtf8(record.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    // A run without arguments still records one empty line.
    return text.isEmpty() ? QStringList{} : text.split(u'\n');
}

QByteArray FakeTools::search_path() const {
    return QFile::encodeName(dir()) + ":/usr/bin:/bin";
}

} // namespace spindra::test
