#pragma once

#include "core/error.h"

#include <QString>

namespace spindra::test {

// The message of the `E` that `work` throws; empty when it throws none. Any
// other exception passes through and fails the test that called it.
template <typename E = Error, typename Work> QString error_of(Work&& work) {
    try {
        work();
    } catch (const E& e) {
        return e.message();
    }
    return {};
}

} // namespace spindra::test
