#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

// What the file-based readers need: one private folder for the whole run,
// and the input written to a file in it.
namespace spindra::fuzz {

inline const QTemporaryDir& work_dir() {
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

// Writes the input to `name` in the work folder and returns its path.
inline QString input_file(const QString& name, const uint8_t* data, size_t size) {
    const QString path = work_dir().filePath(name);
    QFile file(path);
    const qint64 length = static_cast<qint64>(size);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), length) != length)
        std::abort();
    return path;
}

} // namespace spindra::fuzz
