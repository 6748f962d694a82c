#include "floppy_fixture.h"

#include "zip_fixture.h"

#include <array>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

constexpr int SECTOR = 512;
constexpr int SECTORS_PER_FAT = 9;
constexpr quint8 MEDIA_144 = 0xF0;
constexpr int CODE_OFFSET = 0x3E; // right after the extended BPB
constexpr quint16 LOAD_ADDRESS = 0x7C00;

void put16(QByteArray& sector, int at, quint16 value) {
    sector[at] = char(value & 0xff);
    sector[at + 1] = char(value >> 8);
}

void put_text(QByteArray& sector, int at, const char* text, int width) {
    for (int i = 0; i < width; ++i)
        sector[at + i] = *text ? *text++ : ' ';
}

// The BIOS parameter block of a 1.44 MB disk, so MEMDISK and DOS agree on its geometry.
void put_bpb(QByteArray& sector) {
    sector[0] = char(0xEB); // jmp short CODE_OFFSET
    sector[1] = char(CODE_OFFSET - 2);
    sector[2] = char(0x90); // nop
    put_text(sector, 0x03, "SPINDRA", 8);
    put16(sector, 0x0B, SECTOR);           // bytes per sector
    sector[0x0D] = 1;                      // sectors per cluster
    put16(sector, 0x0E, 1);                // reserved sectors (the boot sector)
    sector[0x10] = 2;                      // FAT copies
    put16(sector, 0x11, 224);              // root directory entries
    put16(sector, 0x13, 2880);             // sectors: 80 cylinders x 2 heads x 18
    sector[0x15] = char(MEDIA_144);        // media descriptor
    put16(sector, 0x16, SECTORS_PER_FAT);  // sectors per FAT
    put16(sector, 0x18, 18);               // sectors per track
    put16(sector, 0x1A, 2);                // heads
    sector[0x26] = 0x29;                   // extended boot signature
    put16(sector, 0x27, 0x1234);           // volume serial number, low word
    put16(sector, 0x29, 0x5678);           // volume serial number, high word
    put_text(sector, 0x2B, "NO NAME", 11); // volume label
    put_text(sector, 0x36, "FAT12", 8);    // file system type
}

// Hand-assembled 16-bit code, placed at CODE_OFFSET; the message follows it.
// Offsets in the comments are from the start of the sector. The code needs no
// stack and leaves interrupts off, so it depends on nothing the loader set up.
constexpr int MESSAGE_OFFSET = 0x62;
constexpr int MESSAGE_ADDRESS_AT = 0x45; // the immediate of "mov si"
// clang-format off
constexpr std::array<quint8, MESSAGE_OFFSET - CODE_OFFSET> CODE{
    0xFA,             // 3E: cli
    0xFC,             // 3F: cld                  lodsb counts up
    0x31, 0xC0,       // 40: xor ax, ax
    0x8E, 0xD8,       // 42: mov ds, ax           DS = 0: absolute addresses below
    0xBE, 0x00, 0x00, // 44: mov si, message      (patched: LOAD_ADDRESS + MESSAGE_OFFSET)
    // next:
    0xAC,             // 47: lodsb                al = [ds:si], si += 1
    0x84, 0xC0,       // 48: test al, al
    0x74, 0x12,       // 4A: jz halt (5E)         NUL ends the message
    0x88, 0xC4,       // 4C: mov ah, al           keep the character while polling
    0xBA, 0xFD, 0x03, // 4E: mov dx, 0x3FD        COM1 line status register
    // wait:
    0xEC,             // 51: in al, dx
    0xA8, 0x20,       // 52: test al, 0x20        transmitter holding register empty?
    0x74, 0xFB,       // 54: jz wait (51)
    0x88, 0xE0,       // 56: mov al, ah
    0xBA, 0xF8, 0x03, // 58: mov dx, 0x3F8        COM1 data register
    0xEE,             // 5B: out dx, al
    0xEB, 0xE9,       // 5C: jmp next (47)
    // halt:
    0xFA,             // 5E: cli
    0xF4,             // 5F: hlt
    0xEB, 0xFC,       // 60: jmp halt (5E)        hlt ends on NMI or SMI; halt again
};
// clang-format on
static_assert(CODE.back() == 0xFC, "every byte up to the message is listed");

} // namespace

QByteArray serial_floppy(const QByteArray& line) {
    const QByteArray message = line + "\r\n";
    if (line.contains('\0') || MESSAGE_OFFSET + message.size() + 1 > SECTOR - 2)
        throw std::invalid_argument("serial floppy: line does not fit in the boot sector");

    QByteArray disk(FLOPPY_144_BYTES, '\0');
    QByteArray boot(SECTOR, '\0');
    put_bpb(boot);
    for (std::size_t i = 0; i < CODE.size(); ++i)
        boot[CODE_OFFSET + int(i)] = char(CODE[i]);
    put16(boot, MESSAGE_ADDRESS_AT, LOAD_ADDRESS + MESSAGE_OFFSET);
    boot.replace(MESSAGE_OFFSET, message.size(), message); // the NUL after it is already there
    boot[SECTOR - 2] = char(0x55);
    boot[SECTOR - 1] = char(0xAA);
    disk.replace(0, SECTOR, boot);

    // Both FATs start with the media descriptor and an end-of-chain marker: an empty volume.
    for (int fat = 0; fat < 2; ++fat) {
        const int at = SECTOR * (1 + fat * SECTORS_PER_FAT);
        disk[at] = char(MEDIA_144);
        disk[at + 1] = char(0xFF);
        disk[at + 2] = char(0xFF);
    }
    return disk;
}

void write_serial_floppy(const QString& path, const QByteArray& line) {
    write_file(path, serial_floppy(line));
}

} // namespace spindra::test
