#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <optional>

namespace spindra::test {

// Sets (or, with nothing, removes) one environment variable for the lifetime
// of the guard, then restores what was there, including its absence.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() { set(old_); }

private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char* name_;
    std::optional<QByteArray> old_;
};

// Makes `path` the working folder for the lifetime of the guard, then goes
// back to the one before. `entered()` tells whether the change took place, so
// a test can stop at once when it did not: QVERIFY(guard.entered()).
class WorkingDirGuard {
public:
    explicit WorkingDirGuard(const QString& path)
        : previous_(QDir::currentPath()), entered_(QDir::setCurrent(path)) {}
    WorkingDirGuard(const WorkingDirGuard&) = delete;
    WorkingDirGuard& operator=(const WorkingDirGuard&) = delete;
    ~WorkingDirGuard() { QDir::setCurrent(previous_); }
    bool entered() const { return entered_; }

private:
    QString previous_;
    bool entered_;
};

} // namespace spindra::test
