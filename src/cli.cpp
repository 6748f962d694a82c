/*
 * Runs the command line: arguments are decoded, then either handed to the desktop window through a
 * launcher hook or parsed into one of the commands gui, validate, inspect or build, which are then
 * run. Parsing goes from parse, which reads the top-level options and the command word, to
 * parse_command, which reads that command's options and positionals. Help, version and usage
 * errors throw ParserExit, which parse_arguments turns into a returned exit status. run_program
 * sends standard output through CheckedStdout, so a failed write turns the result into status 1.
 * launch_gui reports an error and returns 1 unless set_gui_launcher has installed a launcher
 * first.
 */
#include "cli.h"

#include "core/app_info.h"
#include "core/error.h"
#include "core/format.h"
#include "core/fs_util.h"
#include "core/iso_builder.h"
#include "core/plugins.h"
#include "core/project_summary.h"
#include "core/signal_stop.h"
#include "core/utf8_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace spindra::cli {

namespace {

// ---- the parser --------------------------------------------------------------

struct OptionDef {
    QString long_name; // "--json"
    QString help;
    QString metavar; // non-empty when the option takes a value
};

// One positional argument of a command; its name appears in the usage line, in help and in the
// "required" error.
struct PositionalDef {
    QString name;
    QString help;
    bool many = false; // zero or more values instead of exactly one
};

// One command: its positionals are filled in order, and its options are the only long options it
// accepts besides --help.
struct CommandDef {
    QString name;
    QString help;
    std::vector<PositionalDef> positionals;
    std::vector<OptionDef> options;
};

// Built once on first call. The order here is the order of the command list in help and in the
// invalid-choice error; build is the only command with two positionals.
const std::vector<CommandDef>& commands() {
    static const std::vector<CommandDef> defs{
        {u"gui"_s,
         u"Launch the GUI and optionally open paths"_s,
         {{u"paths"_s, u"Optional .spnd/image/folder paths"_s, true}},
         {}},
        {u"validate"_s,
         u"Validate a .spnd project file"_s,
         {{u"project"_s, u"Path to .spnd project"_s}},
         {}},
        {u"inspect"_s,
         u"Show project metadata"_s,
         {{u"project"_s, u"Path to .spnd project"_s}},
         {{u"--json"_s, u"Emit machine-readable JSON"_s, {}}}},
        {u"build"_s,
         u"Build an ISO from a .spnd project"_s,
         {{u"project"_s, u"Path to .spnd project"_s}, {u"output"_s, u"Output ISO path"_s}},
         {{u"--xorriso"_s, u"Override xorriso executable path"_s, u"XORRISO"_s},
          {u"--keep-staging"_s, u"Keep temporary staging directory for debugging"_s, {}}}},
    };
    return defs;
}

// Decides whether main parses the arguments or hands them all to the window as paths; "help" is
// not a command in commands() and is rewritten to --help by main.
const QStringList COMMAND_WORDS{u"gui"_s, u"help"_s, u"build"_s, u"inspect"_s, u"validate"_s};

const QString HELP_TEXT = QStringLiteral("show this help message and exit");

// An option given twice keeps its last value, since each assignment overwrites the map entry; a
// repeated flag is stored once.
struct Parsed {
    QString command;
    QStringList positionals;
    QMap<QString, QString> values; // option -> last value
    QSet<QString> flags;
};

// The parser ended the run: help, version or a usage error.
struct ParserExit {
    // 0 after help or version text, 2 after a usage error.
    int status;
};

QString command_list() {
    QStringList names;
    for (const auto& c : commands())
        names << c.name;
    return u"{"_s + names.join(u',') + u"}"_s;
}

// A left text shorter than 22 characters is padded to 24 and followed by the right text; a longer
// one gets a line of its own. For example "  -h, --help" (12 characters) shares its line, while a
// 22-character left text puts the help on the next line, indented 24 spaces.
QString two_columns(const QString& left, const QString& right) {
    constexpr int column = 24;
    if (left.size() + 2 < column)
        return left.leftJustified(column, u' ') + right + u'\n';
    return left + u'\n' + QString(column, u' ') + right + u'\n';
}

QString top_usage() {
    return u"usage: spindra [-h] [-V] "_s + command_list() + u" ...\n"_s;
}

QString top_help() {
    QString text = top_usage() +
                   u"\nSpindra command-line interface\n\npositional arguments:\n  "_s +
                   command_list() + u'\n';
    for (const auto& c : commands())
        text += two_columns(u"    "_s + c.name, c.help);
    text += u"\noptions:\n"_s;
    text += two_columns(u"  -h, --help"_s, HELP_TEXT);
    text += two_columns(u"  -V, --version"_s, u"show program's version number and exit"_s);
    return text;
}

// For build this gives "usage: spindra build [-h] [--xorriso XORRISO] [--keep-staging] project
// output".
QString command_usage(const CommandDef& c) {
    QString text = u"usage: spindra "_s + c.name + u" [-h]"_s;
    for (const auto& o : c.options)
        text += o.metavar.isEmpty() ? QString(u" ["_s + o.long_name + u"]"_s)
                                    : QString(u" ["_s + o.long_name + u' ' + o.metavar + u"]"_s);
    for (const auto& p : c.positionals)
        text += p.many ? QString(u" ["_s + p.name + u" ...]"_s) : QString(u' ' + p.name);
    return text + u'\n';
}

QString command_help(const CommandDef& c) {
    QString text = command_usage(c) + u"\npositional arguments:\n"_s;
    for (const auto& p : c.positionals)
        text += two_columns(u"  "_s + p.name, p.help);
    text += u"\noptions:\n"_s;
    text += two_columns(u"  -h, --help"_s, HELP_TEXT);
    for (const auto& o : c.options)
        text += two_columns(
            u"  "_s + o.long_name + (o.metavar.isEmpty() ? u""_s : u' ' + o.metavar), o.help);
    return text;
}

void write(std::ostream& stream, const QString& text) {
    stream << text.toStdString();
}

// Never returns, so callers need no code after it; parse relies on this at its end. A null command
// selects the top-level usage and the plain "spindra" prefix.
[[noreturn]] void usage_error(std::ostream& err, const CommandDef* command,
                              const QString& message) {
    write(err, command ? command_usage(*command) : top_usage());
    write(err, (command ? u"spindra "_s + command->name : QStringLiteral("spindra")) +
                   u": error: "_s + message + u'\n');
    throw ParserExit{2};
}

// An argument that reads as an option rather than a value: negative numbers and
// texts with blanks stay positional.
bool looks_like_option(const QString& arg) {
    // Matches "-5", "-.5" and "-1.25" but not "-5x". A lone "-" and any text with a space, such as
    // "-my disk", stay values too.
    static const QRegularExpression negative_number(QStringLiteral(R"(^-\d+$|^-\d*\.\d+$)"));
    return arg.size() > 1 && arg.startsWith(u'-') && !negative_number.match(arg).hasMatch() &&
           !arg.contains(u' ');
}

// Resolves a long option by exact name or unambiguous prefix; "" when unknown.
QString match_long_option(const QString& given, const QStringList& known, std::ostream& err,
                          const CommandDef* command) {
    // An exact name wins even when it is also the prefix of a longer one. Otherwise a prefix such
    // as "--j" resolves to "--json"; two or more matches end the run with a usage error.
    if (known.contains(given))
        return given;
    QStringList candidates;
    for (const auto& name : known)
        if (name.startsWith(given))
            candidates << name;
    if (candidates.size() > 1)
        usage_error(err, command,
                    QStringLiteral("ambiguous option: %1 could match %2")
                        .arg(given, candidates.join(QStringLiteral(", "))));
    return candidates.isEmpty() ? QString() : candidates.front();
}

// "--name" or "--name=value", the name resolved against `known` ("" when unknown).
struct LongOption {
    QString name;
    std::optional<QString> value;
};

LongOption read_long_option(const QString& arg, const QStringList& known, std::ostream& err,
                            const CommandDef* command) {
    // Split at the first '='; "--xorriso=" gives an empty but present value, and "--xorriso=a=b"
    // gives "a=b".
    const qsizetype eq = arg.indexOf(u'=');
    LongOption option{match_long_option(eq < 0 ? arg : arg.left(eq), known, err, command), {}};
    if (eq >= 0)
        option.value = arg.mid(eq + 1);
    return option;
}

// A flag given as "--flag=value".
void reject_value(const LongOption& option, std::ostream& err, const CommandDef* command) {
    if (option.value)
        usage_error(err, command,
                    QStringLiteral("argument %1: ignored explicit argument '%2'")
                        .arg(option.name, *option.value));
}

// `unknown` holds the unrecognized options that parse met before the command word; they are
// reported together with this command's own leftovers.
Parsed parse_command(const CommandDef& def, const QStringList& args, QStringList unknown,
                     std::ostream& out, std::ostream& err) {
    Parsed parsed;
    parsed.command = def.name;
    // --help is added so that prefixes such as "--he" also resolve to it.
    QStringList known{QStringLiteral("--help")};
    for (const auto& o : def.options)
        known << o.long_name;

    bool options_ended = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!options_ended && arg == u"--") {
            options_ended = true;
            continue;
        }
        if (options_ended || !looks_like_option(arg)) {
            parsed.positionals << arg;
            continue;
        }
        // looks_like_option has already guaranteed at least two characters, so arg[1] exists.
        if (!arg.startsWith(u"--")) {
            // Short options: only -h exists here, and it acts at once.
            if (arg[1] == u'h') {
                write(out, command_help(def));
                throw ParserExit{0};
            }
            unknown << arg;
            continue;
        }
        const LongOption long_option = read_long_option(arg, known, err, &def);
        const QString& name = long_option.name;
        if (name.isEmpty()) {
            unknown << arg;
            continue;
        }
        if (name == u"--help") {
            write(out, command_help(def));
            throw ParserExit{0};
        }
        // The name came from `known`, which holds only --help and this command's options, and
        // --help has been handled, so the search always finds an option.
        const auto option = std::find_if(def.options.begin(), def.options.end(),
                                         [&](const OptionDef& o) { return o.long_name == name; });
        if (option->metavar.isEmpty()) {
            reject_value(long_option, err, &def);
            parsed.flags.insert(name);
        } else if (long_option.value) {
            parsed.values[name] = *long_option.value;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
            parsed.values[name] = args[++i];
        } else {
            usage_error(err, &def, QStringLiteral("argument %1: expected one argument").arg(name));
        }
    }

    // Fixed positionals take one value each, in order; a many positional takes all of them. For
    // build, "a.spnd out.iso extra" takes two and leaves "extra" as unrecognized, and "a.spnd"
    // alone reports output as missing. gui with no paths misses nothing.
    QStringList missing;
    qsizetype taken = 0;
    for (const auto& p : def.positionals) {
        if (p.many)
            taken = parsed.positionals.size();
        else if (taken < parsed.positionals.size())
            ++taken;
        else
            missing << p.name;
    }
    if (!missing.isEmpty())
        usage_error(err, &def,
                    u"the following arguments are required: "_s +
                        missing.join(QStringLiteral(", ")));
    unknown << parsed.positionals.mid(taken);
    // Reported with the top-level usage, not the command's usage.
    if (!unknown.isEmpty())
        usage_error(err, nullptr, u"unrecognized arguments: "_s + unknown.join(u' '));
    return parsed;
}

// Reads the options before the command word. -h, -V and unique prefixes of --help and --version
// act at once; other dash-led arguments are collected as unknown and reported by parse_command.
// The first remaining word must name a command, and the rest of the list goes to that command.
Parsed parse(const QStringList& args, std::ostream& out, std::ostream& err) {
    const QStringList top_known{QStringLiteral("--help"), QStringLiteral("--version")};
    QStringList unknown;
    bool options_ended = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!options_ended && arg == u"--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && looks_like_option(arg)) {
            QString option;
            if (arg.startsWith(u"--")) {
                // Unknown long options come back with an empty name and skip the value check, so
                // "--nope=1" ends up in unknown and not in an explicit-argument error.
                const LongOption long_option = read_long_option(arg, top_known, err, nullptr);
                option = long_option.name;
                if (!option.isEmpty())
                    reject_value(long_option, err, nullptr);
            } else if (arg[1] == u'h') {
                option = QStringLiteral("--help");
            } else if (arg[1] == u'V') {
                option = QStringLiteral("--version");
            }
            if (option == u"--help") {
                write(out, top_help());
                throw ParserExit{0};
            }
            if (option == u"--version") {
                write(out, u"spindra "_s + program_version() + u'\n');
                throw ParserExit{0};
            }
            unknown << arg;
            continue;
        }
        for (const auto& def : commands())
            if (def.name == arg)
                return parse_command(def, args.mid(i + 1), unknown, out, err);
        QStringList quoted;
        for (const auto& def : commands())
            quoted << u"'"_s + def.name + u"'"_s;
        usage_error(err, nullptr,
                    QStringLiteral("argument command: invalid choice: '%1' (choose from %2)")
                        .arg(arg, quoted.join(QStringLiteral(", "))));
    }
    // Reached only when the arguments ran out before any command word, e.g. "spindra --".
    usage_error(err, nullptr, QStringLiteral("the following arguments are required: command"));
}

// ---- the window route ----------------------------------------------------------

GuiLauncher& gui_launcher() {
    // Empty until set_gui_launcher; launch_gui checks it before calling.
    static GuiLauncher launcher;
    return launcher;
}

// Before parsing: a path after "gui" that begins with a single "-" (other than
// "-h") gets a "--" in front so the parser takes it and all after it as paths.
QStringList protect_dash_paths(QStringList args) {
    // Starts after the command word. Only the first dash-led path needs a "--", because the parser
    // treats everything after "--" as positional. For example ["gui", "a", "-b", "c"] becomes
    // ["gui", "a", "--", "-b", "c"]. Double-dash texts are left alone and are read as options.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(u'-') && !a.startsWith(u"--") && a != u"-h") {
            if (args[i - 1] != u"--")
                args.insert(i, QStringLiteral("--"));
            break;
        }
    }
    return args;
}

// After parsing: the desktop start-up ignores dash-led texts before the first
// "--", so the first such path needs a "--" in front of it.
QStringList separate_dash_paths(QStringList paths) {
    // For example ["a", "-b"] becomes ["a", "--", "-b"]. No second "--" is added when the path
    // already follows one.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& p = paths[i];
        if (p.startsWith(u'-') && p != u"--") {
            if (i == 0 || paths[i - 1] != u"--")
                paths.insert(i, QStringLiteral("--"));
            break;
        }
    }
    return paths;
}

} // namespace

// Commands without a given positional get empty strings, so inspect and validate have an empty
// output.
std::variant<ParsedArguments, int> parse_arguments(const QStringList& args, std::ostream& out,
                                                   std::ostream& err) {
    Parsed parsed;
    try {
        parsed = parse(args, out, err);
    } catch (const ParserExit& exit) {
        return exit.status;
    }
    ParsedArguments result;
    result.command = parsed.command;
    if (parsed.command == u"gui") {
        result.paths = parsed.positionals;
    } else {
        result.project = parsed.positionals.value(0);
        result.output = parsed.positionals.value(1);
    }
    result.xorriso = parsed.values.value(QStringLiteral("--xorriso"));
    result.keep_staging = parsed.flags.contains(QStringLiteral("--keep-staging"));
    result.json = parsed.flags.contains(QStringLiteral("--json"));
    return result;
}

void set_gui_launcher(GuiLauncher launcher) {
    gui_launcher() = std::move(launcher);
}

int launch_gui(const QStringList& args) {
    // "spindra" stands as the command name, the first entry the window start-up expects.
    if (gui_launcher())
        return gui_launcher()(QStringList{QStringLiteral("spindra")} + args);
    std::cerr << "spindra: the desktop interface is not part of this build; "
                 "use the validate, inspect or build commands\n";
    return 1;
}

// The path is taken relative to the current folder after home expansion. The error names the
// resolved path when resolving succeeded, and the unresolved absolute path when it did not.
std::optional<Project> load_project(const QString& path, std::ostream& err) {
    QString absolute = QDir::current().absoluteFilePath(expand_home(path));
    QString error;
    try {
        absolute = resolve_path(absolute);
        return Project::load(absolute);
    } catch (const Error& e) {
        error = e.message();
    }
    write(err, u"Failed to load project '"_s + absolute + u"': "_s + error + u'\n');
    return std::nullopt;
}

int run_inspect(const QString& project_path, bool json, std::ostream& out, std::ostream& err) {
    const auto project = load_project(project_path, err);
    if (!project)
        return 1;
    const ProjectSummary summary = project_summary(*project);
    write(out, json ? summary.json() : summary.text());
    return 0;
}

// ---- validate ----------------------------------------------------------------

int run_validate(const QString& project_path, std::ostream& out, std::ostream& err) {
    const auto project = load_project(project_path, err);
    if (!project)
        return 1;
    // Status 2 for a project that loads but has problems, and 1 for one that fails to load.
    const QStringList problems = validate_project(*project);
    if (problems.isEmpty()) {
        write(out, QStringLiteral("Project validation passed.\n"));
        return 0;
    }
    write(out, QStringLiteral("Project validation failed:\n"));
    for (const QString& problem : problems)
        write(out, u"- "_s + problem + u'\n');
    return 2;
}

// ---- build -------------------------------------------------------------------

QString progress_line(const QString& message, double fraction) {
    // A negative fraction means the step has no known share and prints the bare message. Otherwise
    // the percentage is right-aligned in five characters, so values from 0.0 to 100.0 line up.
    if (fraction < 0)
        return message;
    return QStringLiteral("[%1%] ").arg(format_fixed(fraction * 100.0, 1), 5) + message;
}

int run_build(const QString& project_path, const QString& output_path, const QString& xorriso,
              bool keep_staging, std::ostream& out, std::ostream& err) {
    // The download and the child processes need an application object.
    std::unique_ptr<QCoreApplication> app;
    // QCoreApplication keeps references to argc and argv for its lifetime, so they are static. The
    // object made here is destroyed when run_build returns.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "spindra";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    const auto project = load_project(project_path, err);
    if (!project)
        return 1;
    // After the project, so a file that fails to load runs no plug-in code;
    // before the build, so the project can name a plug-in's bootloader.
    load_plugins();
    // From here on, SIGINT, SIGTERM and SIGHUP stop the build, which then
    // removes what it has made, instead of ending the program mid-way.
    std::optional<SignalStop> interruption;
    // Reports a failure, or the interruption that caused it.
    const auto failed = [&](const QString& message) {
        // 0 means no signal arrived, so the failure is reported as it is. A signal gives 128 plus
        // its number, e.g. 130 for SIGINT.
        const int signal_number = interruption ? interruption->signal_number() : 0;
        if (signal_number == 0) {
            write(err, message + u'\n');
            return 1;
        }
        write(err, u"Build interrupted by "_s + SignalStop::signal_name(signal_number) +
                       u"; nothing was written.\n"_s);
        return 128 + signal_number;
    };
    try {
        // Inside the try, so anything thrown while installing the handlers goes through failed,
        // where the empty optional reports the plain message.
        interruption.emplace();
        // A link at the output is the user's to replace, so only its folder is resolved.
        const QString output = resolve_folder_of(expand_home(output_path));
        // Creates the output's folder before the build writes the ISO into it.
        make_directories(QFileInfo(output).path());

        BuildOptions options;
        options.output_path = output;
        options.xorriso_override = xorriso;
        options.keep_staging = keep_staging;
        // Made absolute but not resolved through links, unlike the path load_project reads.
        options.project_path = QDir::current().absoluteFilePath(expand_home(project_path));
        const auto line = [&out](const QString& text) {
            write(out, text + u'\n');
            out.flush();
        };
        // The first callback receives progress with its fraction; `line` receives the build's
        // other messages unchanged. The token lets a caught signal stop the build.
        const BuildResult result = build(
            *project, options,
            [&](const QString& message, double fraction) {
                line(progress_line(message, fraction));
            },
            line, interruption->token());
        // A signal after the ISO took its place interrupted nothing.
        line(u"ISO created: "_s + result.iso_path);
        // Set only when the staging folder was kept.
        if (result.staging_path)
            line(u"Staging directory kept: "_s + *result.staging_path);
        return 0;
    } catch (const Error& e) {
        return failed(e.message());
    } catch (const std::exception& e) {
        return failed(QString::fromLocal8Bit(e.what()));
    }
}

namespace {

// Qt has no lossless form for bytes that are not UTF-8: such an argument
// would become another name (U+FFFD in place of each bad byte), and the
// program would read or write a file the user never named.
std::optional<QStringList> decode_arguments(int argc, char** argv, std::ostream& err) {
    // Skips argv[0], so the list holds only the user's arguments.
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView bytes(argv[i]);
#ifdef Q_OS_WIN
        // There the bytes are in the ANSI code page, whatever they hold.
        args << QString::fromLocal8Bit(bytes);
#else
        // A name holding a byte such as 0xFF ends the run with status 2 before anything is read or
        // written.
        if (!is_valid_utf8(bytes)) {
            write(err, QStringLiteral("spindra: error: argument '%1' is not valid UTF-8; names "
                                      "must be given in UTF-8\n")
                           .arg(escape_invalid_utf8(bytes)));
            return std::nullopt;
        }
        args << QString::fromUtf8(bytes);
#endif
    }
    return args;
}

// Standard output that keeps the reason of its first failed write: the C
// library forgets it once its buffer is dropped, and a full disk or a closed
// pipe must not pass for success.
class CheckedStdout : public std::streambuf {
public:
    // The whole buffer is the put area; overflow runs when it is full.
    CheckedStdout() { setp(buffer_, buffer_ + sizeof buffer_); }
    CheckedStdout(const CheckedStdout&) = delete;
    CheckedStdout& operator=(const CheckedStdout&) = delete;
    // The system's error code of the first failed write; 0 when none failed.
    int error() const { return error_; }

protected:
    // Writes out the full buffer, then stores `c` as the first character of the emptied one. EOF
    // on a failed write makes the ostream set badbit.
    int_type overflow(int_type c) override {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // Called by flush, so run_program's final flush writes the last partial buffer.
    int sync() override { return drain() ? 0 : -1; }

private:
    // The put area is reset before writing, so bytes that fail to write are dropped, not retried.
    // errno is cleared first so a stale value is not blamed, and EIO stands in when the C library
    // sets none. Only the first error is kept.
    bool drain() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        errno = 0;
        if (std::fwrite(buffer_, 1, size, stdout) == size && std::fflush(stdout) == 0)
            return true;
        if (error_ == 0)
            error_ = errno != 0 ? errno : EIO;
        return false;
    }

    // Output is collected up to 8192 bytes before each fwrite.
    char buffer_[8192];
    int error_ = 0;
};

} // namespace

// The flush before the check writes any output still buffered, so its failure is caught too; a
// failed write replaces the command's status with 1.
int run_program(int argc, char** argv) {
    const std::optional<QStringList> args = decode_arguments(argc, argv, std::cerr);
    if (!args)
        return 2;
    CheckedStdout checked;
    std::ostream out(&checked);
    const int status = main(*args, out, std::cerr);
    out.flush();
    if (checked.error() != 0) {
        write(std::cerr, QStringLiteral("Cannot write to standard output: %1\n")
                             .arg(QString::fromLocal8Bit(std::strerror(checked.error()))));
        return 1;
    }
    return status;
}

// "spindra" alone opens the window, and "spindra disk.ima" opens it with that path. A leading "--"
// is passed along, so the window start-up still treats the arguments after it as paths.
int main(const QStringList& args, std::ostream& out, std::ostream& err) {
    if (args.isEmpty())
        return launch_gui({});
    if (args.front() == u"--")
        return launch_gui(args);
    if (!COMMAND_WORDS.contains(args.front()) && !args.front().startsWith(u'-'))
        return launch_gui(args);

    QStringList to_parse = args;
    // Any arguments after "help" are dropped; only the top-level help is shown.
    if (to_parse.front() == u"help")
        to_parse = QStringList{QStringLiteral("--help")};
    else if (to_parse.front() == u"gui")
        to_parse = protect_dash_paths(to_parse);

    const auto parsed = parse_arguments(to_parse, out, err);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const auto& a = std::get<ParsedArguments>(parsed);
    if (a.command == u"gui")
        return launch_gui(separate_dash_paths(a.paths));
    if (a.command == u"inspect")
        return run_inspect(a.project, a.json, out, err);
    if (a.command == u"validate")
        return run_validate(a.project, out, err);
    // parse returns only the four commands, so anything left here is build.
    return run_build(a.project, a.output, a.xorriso, a.keep_staging, out, err);
}

} // namespace spindra::cli
