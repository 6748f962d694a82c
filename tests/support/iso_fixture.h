#pragma once

#include <QString>

namespace spindra::test {

// Masters a small real ISO 9660 image at `iso` with xorriso, from a folder
// "root" beside it that holds one file of 300000 bytes of letters. Throws
// std::runtime_error when xorriso fails.
void master_small_iso(const QString& iso);

} // namespace spindra::test
