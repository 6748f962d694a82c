// The project loader: any bytes either load or fail with Error, and a loaded
// project's text loads back to the same project and the same text.
#include "core/error.h"
#include "core/project_file.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

using namespace spindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Project project;
    try {
        project = parse_project_file(bytes);
    } catch (const Error&) {
        return 0;
    }
    const QByteArray text = project_file_text(project);
    const Project again = parse_project_file(text);
    if (!(again == project) || project_file_text(again) != text)
        std::abort();
    return 0;
}
