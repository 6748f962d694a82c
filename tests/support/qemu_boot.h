#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>

// Boots an ISO in QEMU (BIOS, CD first, no reboot) with COM1 written to a file
// and the human monitor on a local socket, so a test can read the text screen
// and type at the boot menu.
namespace spindra::test {

class QemuBoot {
public:
    // Starts QEMU and connects to its monitor. Throws std::runtime_error when
    // QEMU cannot start or its monitor does not answer.
    explicit QemuBoot(const QString& iso_path);
    ~QemuBoot(); // kills QEMU

    QemuBoot(const QemuBoot&) = delete;
    QemuBoot& operator=(const QemuBoot&) = delete;

    // Waits until the serial output holds `text`. False when QEMU ends or
    // `timeout_ms` passes first; the time-out only bounds a hung guest.
    bool wait_for_serial(const QByteArray& text, int timeout_ms);
    QByteArray serial() const;

    // The VGA text screen, 25 rows of 80 characters joined by "\n", in
    // code page 437 as far as Latin-1 shows it. Throws when the monitor fails.
    QString screen();
    // Waits until every text in `texts` is on the screen at once.
    bool wait_for_screen(const QStringList& texts, int timeout_ms);

    // Writes what the display shows, in any mode, as a PPM picture and returns its path.
    QString screendump();

    // Polls `condition` until it holds. False when QEMU ends or `timeout_ms` passes first.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms);

    // One key press and release, in the monitor's key names ("down", "ret").
    void send_key(const QString& key);

    // What QEMU printed and its state, for failure messages.
    QString diagnostics();

private:
    void connect_monitor(const QString& socket_path);
    void stop();
    QByteArray monitor_command(const QString& command);
    // A command that answers only when it fails; throws with the answer then.
    void monitor_action(const QString& command);
    bool running() const { return process_.state() != QProcess::NotRunning; }

    QTemporaryDir dir_;
    QString serial_path_;
    QProcess process_;
    QByteArray output_; // QEMU's merged standard output and error so far
    QLocalSocket monitor_;
};

} // namespace spindra::test
