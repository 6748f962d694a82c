#include "core/burner.h"

#include "core/burner_linux.h"
#include "core/burner_macos.h"
#include "core/burner_windows.h"
#include "core/process_util.h"

#include <algorithm>
#include <cmath>

namespace spindra {

QString OpticalDrive::display() const {
    if (name.isEmpty())
        return device;
    return device + QStringLiteral(" \u2014 ") + name;
}

BurnerRegistry::BurnerRegistry(std::vector<const BurnerDescriptor*> entries)
    : entries_(std::move(entries)) {}

void BurnerRegistry::add(const BurnerDescriptor* descriptor) {
    if (std::find(entries_.begin(), entries_.end(), descriptor) == entries_.end())
        entries_.push_back(descriptor);
}

BurnerRegistry ALL_BURNERS{
    {&MacOSBurner::descriptor(), &WindowsBurner::descriptor(), &LinuxBurner::descriptor()}};

std::unique_ptr<BurnerBackend> get_native_burner(const BurnerRegistry& burners) {
    for (const BurnerDescriptor* type : burners.entries()) {
        if (type->is_available())
            return type->create();
    }
    return nullptr;
}

} // namespace spindra

namespace spindra::detail {

namespace {

// A group's text as a finite decimal number.
std::optional<double> number(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> progress_fraction(const QRegularExpression& pattern, const QString& line) {
    if (pattern.captureCount() < 1)
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<double> first = number(match.captured(1));
    if (!first)
        return std::nullopt;
    double fraction = 0.0;
    // The highest group that took part decides: a second group makes the
    // first a count out of it, otherwise the first is a percentage.
    if (match.lastCapturedIndex() >= 2) {
        const std::optional<double> second = number(match.captured(2));
        if (!second)
            return std::nullopt;
        fraction = *second == 0.0 ? 0.0 : *first / *second;
    } else {
        fraction = *first / 100.0;
    }
    return std::clamp(fraction, 0.0, 1.0);
}

int run_streaming(const QStringList& cmd, const LogCallback& log, const ProgressCallback& progress,
                  const std::optional<QRegularExpression>& progress_re) {
    const LogCallback emit_log = or_ignore(log);
    emit_log("$ " + cmd.join(u' '));
    if (cmd.isEmpty())
        throw Error(QStringLiteral("No program to run"));
    return spindra::run_streaming(cmd.front(), cmd.mid(1), QString(), [&](const QString& line) {
        emit_log(line);
        if (progress && progress_re) {
            if (const std::optional<double> fraction = progress_fraction(*progress_re, line))
                progress(line, *fraction);
        }
    });
}

} // namespace spindra::detail
