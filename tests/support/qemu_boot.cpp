/*
 * Boots an ISO in qemu-system-i386 with no display and no network. The serial port is written to a
 * file and the human monitor is served on a Unix socket, both in a private temporary folder. The
 * constructor starts QEMU, then connect_monitor waits for the socket and consumes the greeting, so
 * that every later monitor_command starts in step with a prompt. Tests follow the boot through
 * serial(), which rereads the file, or through screen(), which dumps VGA text memory through the
 * monitor. The waiting methods poll every POLL_MS, using waitForFinished as their sleep so that
 * they notice QEMU ending.
 */
#include "qemu_boot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;
// 80 times 25 gives 2000 cells, so 4000 bytes are dumped.
constexpr int TEXT_CELLS = TEXT_COLUMNS * TEXT_ROWS; // each cell: character, attribute
constexpr int POLL_MS = 100;
constexpr int START_MS = 30000;
constexpr int MONITOR_REPLY_MS = 30000;

// Every complete monitor reply ends with this prompt.
const QByteArray PROMPT = "(qemu) ";

} // namespace

QemuBoot::QemuBoot(const QString& iso_path)
    // A short folder: the monitor socket's path must fit in sockaddr_un.
    : dir_(QDir::tempPath() + u"/qemu-XXXXXX"_s) {
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a folder for QEMU: " +
                                 dir_.errorString().toStdString());
    serial_path_ = dir_.filePath(u"serial.txt"_s);
    const QString socket_path = dir_.filePath(u"monitor.sock"_s);

    process_.setProcessChannelMode(QProcess::MergedChannels);
    // No network card: the BIOS would otherwise load and run the iPXE ROM.
    process_.start(u"qemu-system-i386"_s,
                   {u"-cdrom"_s, iso_path, u"-boot"_s, u"d"_s, u"-m"_s, u"64"_s, u"-nic"_s,
                    u"none"_s, u"-display"_s, u"none"_s, u"-serial"_s, u"file:"_s + serial_path_,
                    u"-no-reboot"_s, u"-monitor"_s,
                    u"unix:"_s + socket_path + u",server,nowait"_s});
    if (!process_.waitForStarted(START_MS))
        throw std::runtime_error("cannot start qemu-system-i386: " +
                                 process_.errorString().toStdString());
    // A constructor that throws gets no destructor call, so QEMU must be stopped here before the
    // exception moves on.
    try {
        connect_monitor(socket_path);
    } catch (...) {
        stop();
        throw;
    }
}

void QemuBoot::connect_monitor(const QString& socket_path) {
    // QEMU creates the socket once it has parsed its options; wait for it.
    QElapsedTimer clock;
    clock.start();
    while (monitor_.state() != QLocalSocket::ConnectedState) {
        if (!running() || clock.hasExpired(START_MS))
            throw std::runtime_error("QEMU's monitor did not open:\n" +
                                     diagnostics().toStdString());
        if (QFile::exists(socket_path)) {
            monitor_.connectToServer(socket_path);
            // The socket file can exist before QEMU listens on it; abort resets the socket for the
            // next try.
            if (monitor_.waitForConnected(1000))
                break;
            monitor_.abort();
        }
        // Used as a sleep of up to 100 ms that returns early if QEMU ends.
        process_.waitForFinished(POLL_MS);
    }
    monitor_command({}); // reads the greeting up to the first prompt
}

QemuBoot::~QemuBoot() {
    stop();
}

void QemuBoot::stop() {
    monitor_.abort();
    if (running()) {
        process_.kill();
        // Waiting after the kill lets the process be reaped before the object goes away.
        process_.waitForFinished(10000);
    }
}

bool QemuBoot::wait_for_serial(const QByteArray& text, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Read before testing for the end, so output written just before QEMU ends still counts.
        const bool was_running = running();
        if (serial().contains(text))
            return true;
        if (!was_running || clock.hasExpired(timeout_ms))
            return false;
        process_.waitForFinished(POLL_MS);
    }
}

QByteArray QemuBoot::serial() const {
    QFile file(serial_path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString QemuBoot::screen() {
    // "xp /4000xb 0xb8000" dumps 4000 bytes of physical memory in hex. Even bytes hold characters
    // and odd bytes hold attributes.
    const QByteArray reply =
        monitor_command(QStringLiteral("xp /%1xb 0xb8000").arg(2 * TEXT_CELLS));
    // Dump lines look like "00000000000b8000: 0x20 0x07 0x20 0x07 ...".
    static const QRegularExpression dump_line(
        QStringLiteral("^[0-9a-f]+:((?: 0x[0-9a-f]{2})+)\\s*$"),
        QRegularExpression::MultilineOption);
    QByteArray memory;
    for (auto it = dump_line.globalMatch(QString::fromLatin1(reply)); it.hasNext();) {
        const QStringList bytes = it.next().captured(1).split(u' ', Qt::SkipEmptyParts);
        for (const QString& byte : bytes)
            memory.append(char(byte.toUInt(nullptr, 16)));
    }
    if (memory.size() != 2 * TEXT_CELLS)
        throw std::runtime_error("unexpected reply to xp from QEMU's monitor:\n" +
                                 reply.toStdString());

    QString text;
    for (int row = 0; row < TEXT_ROWS; ++row) {
        if (row > 0)
            text.append(u'\n');
        for (int column = 0; column < TEXT_COLUMNS; ++column) {
            // The cell at row 1, column 0 is byte 160. Bytes below 0x20 show as spaces, and bytes
            // from 0x80 up become the Latin-1 characters with the same numbers.
            const auto c = quint8(memory[2 * (row * TEXT_COLUMNS + column)]);
            text.append(c < 0x20 ? QChar(u' ') : QChar(char16_t(c)));
        }
    }
    return text;
}

bool QemuBoot::wait_for_screen(const QStringList& texts, int timeout_ms) {
    return wait_until(
        [&] {
            // Each poll takes a fresh dump, and all texts must appear in that same dump.
            const QString shown = screen();
            return std::all_of(texts.begin(), texts.end(),
                               [&](const QString& t) { return shown.contains(t); });
        },
        timeout_ms);
}

QString QemuBoot::screendump() {
    const QString path = dir_.filePath(u"screen.ppm"_s);
    // The file lies in dir_, so it is removed along with this object's folder.
    monitor_action(u"screendump "_s + path);
    return path;
}

bool QemuBoot::wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Testing running() first means a condition that holds only after QEMU has ended still
        // reports false.
        if (!running())
            return false;
        if (condition())
            return true;
        if (clock.hasExpired(timeout_ms))
            return false;
        process_.waitForFinished(POLL_MS);
    }
}

void QemuBoot::send_key(const QString& key) {
    monitor_action(u"sendkey "_s + key);
}

void QemuBoot::monitor_action(const QString& command) {
    const QByteArray reply = monitor_command(command);
    // The monitor echoes the command line, then answers only when something is wrong.
    const qsizetype echo_end = reply.indexOf("\r\n");
    // For "sendkey ret\r\n(qemu) " the echo ends at 11, and mid(13, 20-11-2-7) is empty, so the
    // command succeeded.
    const QByteArray answer =
        echo_end < 0 ? reply : reply.mid(echo_end + 2, reply.size() - echo_end - 2 - PROMPT.size());
    if (!answer.trimmed().isEmpty())
        throw std::runtime_error(command.toStdString() + ": " + answer.toStdString());
}

QString QemuBoot::diagnostics() {
    // A zero wait lets pending output reach the buffer; output_ keeps what earlier calls read.
    if (running())
        process_.waitForReadyRead(0);
    output_ += process_.readAll();
    QString state = running() ? QStringLiteral("running")
                              : QStringLiteral("ended with status %1").arg(process_.exitCode());
    return u"QEMU "_s + state + u"; its output:\n"_s + QString::fromLocal8Bit(output_) +
           u"\nserial output:\n"_s + QString::fromLatin1(serial());
}

// Sends one command line (none for the greeting) and returns everything the
// monitor wrote up to and including its next prompt.
QByteArray QemuBoot::monitor_command(const QString& command) {
    if (!command.isEmpty()) {
        monitor_.write(command.toUtf8() + '\n');
        if (!monitor_.waitForBytesWritten(MONITOR_REPLY_MS))
            throw std::runtime_error("cannot write to QEMU's monitor: " +
                                     monitor_.errorString().toStdString());
    }
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // The wait fails after 30 s, or as soon as a 100 ms wait brings nothing and the socket has
    // disconnected.
    while (!reply.endsWith(PROMPT)) {
        if (clock.hasExpired(MONITOR_REPLY_MS) ||
            (!monitor_.waitForReadyRead(POLL_MS) &&
             monitor_.state() != QLocalSocket::ConnectedState))
            throw std::runtime_error("QEMU's monitor did not answer " + command.toStdString() +
                                     ":\n" + reply.toStdString());
        reply += monitor_.readAll();
    }
    return reply;
}

} // namespace spindra::test
