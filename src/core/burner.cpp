/*
 * Keeps burner types in order of preference and picks the host's burner: the first type whose
 * availability check passes is the one created, so registry order decides. Among the built-ins
 * each check also tests the platform, so at most one of them matches a host.
 */
#include "core/burner.h"

#include "core/burner_linux.h"
#include "core/burner_macos.h"
#include "core/burner_windows.h"

#include <algorithm>

namespace spindra {

QString OpticalDrive::display() const {
    if (name.isEmpty())
        return device;
    // For example, device "/dev/sr0" and name "Writer" give "/dev/sr0 — Writer"; an empty name
    // gives the device alone, which may itself be empty.
    return device + QStringLiteral(" \u2014 ") + name;
}

BurnerRegistry::BurnerRegistry(std::vector<const BurnerDescriptor*> entries)
    : entries_(std::move(entries)) {}

void BurnerRegistry::add(const BurnerDescriptor* descriptor) {
    // A type is matched by its descriptor's address, so two descriptors with equal fields are both
    // kept.
    if (std::find(entries_.begin(), entries_.end(), descriptor) == entries_.end())
        entries_.push_back(descriptor);
}

BurnerRegistry ALL_BURNERS{
    {&MacOSBurner::descriptor(), &WindowsBurner::descriptor(), &LinuxBurner::descriptor()}};

const BurnerDescriptor* native_burner_type(const BurnerRegistry& burners) {
    for (const BurnerDescriptor* type : burners.entries()) {
        if (type->is_available())
            return type;
    }
    return nullptr;
}

std::unique_ptr<BurnerBackend> get_native_burner(const BurnerRegistry& burners) {
    const BurnerDescriptor* type = native_burner_type(burners);
    return type ? type->create() : nullptr;
}

} // namespace spindra
