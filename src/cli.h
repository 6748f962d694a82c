#pragma once

#include "core/project.h"

#include <QStringList>
#include <functional>
#include <iosfwd>
#include <optional>
#include <variant>

namespace spindra::cli {

// Runs the program for the arguments after the program name and returns the
// exit status; never ends the process itself.
int main(const QStringList& args, std::ostream& out, std::ostream& err);

// The process's entry: main() over the process's arguments, standard output
// and standard error. An argument that is not UTF-8 is refused (status 2)
// before anything runs; a failed write to standard output is reported as
// "Cannot write to standard output: <reason>" on standard error (status 1).
int run_program(int argc, char** argv);

// What the parser found for a sub-command.
struct ParsedArguments {
    QString command;
    QStringList paths; // gui
    QString project;   // validate, inspect, build
    QString output;    // build
    QString xorriso;   // build
    bool keep_staging = false;
    bool json = false;
};

// Parses a command line that goes to the parser route. Returns the exit status
// instead when the parser ends the run: 0 after help or version, 2 after a usage error.
std::variant<ParsedArguments, int> parse_arguments(const QStringList& args, std::ostream& out,
                                                   std::ostream& err);

// Starts the desktop interface with "spindra" followed by `args`; returns its status.
using GuiLauncher = std::function<int(const QStringList& args)>;
// Replaces the window route's launcher (tests); an empty function restores the default.
void set_gui_launcher(GuiLauncher launcher);
int launch_gui(const QStringList& args);

// The command line's one way to load a project: "~" and "~user" expanded, made absolute,
// links resolved as far as the path exists. Reports a failure on `err`.
std::optional<Project> load_project(const QString& path, std::ostream& err);

int run_inspect(const QString& project_path, bool json, std::ostream& out, std::ostream& err);

// Prints the project's problems; 0 when there is none, 2 when there are, 1
// when the project cannot be loaded.
int run_validate(const QString& project_path, std::ostream& out, std::ostream& err);

// The build command's progress line: "[ 50.0%] message", or the bare
// message for work of unknown length.
QString progress_line(const QString& message, double fraction);

// Builds the project's ISO at `output_path`, printing progress and log lines;
// 0 on success, 1 with the failure's message alone on `err`.
int run_build(const QString& project_path, const QString& output_path, const QString& xorriso,
              bool keep_staging, std::ostream& out, std::ostream& err);

} // namespace spindra::cli
