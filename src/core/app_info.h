#pragma once

#include <QString>

namespace spindra {

inline const QString APP_NAME = QStringLiteral("Spindra");
inline const QString ORGANIZATION_NAME = QStringLiteral("oxmere");
// Used only on Windows, as the process's application user-model identifier.
inline const QString APP_ID = QStringLiteral("com.oxmere.spindra");

// The version text fixed when the program was built.
QString program_version();

} // namespace spindra
