#pragma once

#include <QByteArray>
#include <QString>

// Bootable floppy images whose only job is to prove they were booted.
namespace spindra::test {

inline constexpr qint64 FLOPPY_144_BYTES = 1474560;

// An empty FAT12 1.44 MB floppy whose boot sector writes `line` + "\r\n" to
// COM1 and halts. `line` is ASCII without NUL and must fit in the boot sector
// beside the code; std::invalid_argument otherwise.
QByteArray serial_floppy(const QByteArray& line);

// serial_floppy(line) written to `path`. Throws std::runtime_error when the
// file cannot be written.
void write_serial_floppy(const QString& path, const QByteArray& line);

} // namespace spindra::test
