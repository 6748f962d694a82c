#include "app.h"

#include "core/app_info.h"
#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/path_discovery.h"
#include "core/platform.h"
#include "core/plugins.h"
#include "core/project.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QTimer>
#include <iostream>

#ifdef Q_OS_WIN
#include <QLibrary>
#endif

// Resources of a static library must be registered by name, outside any namespace.
static void init_resources() {
    Q_INIT_RESOURCE(spindra);
}

namespace spindra::app {
namespace {

// Where the maker lives on the internet; the settings store of some hosts
// files settings under it.
const QString ORGANIZATION_DOMAIN = QStringLiteral("oxmere.com");

// The taskbar groups the windows of one identifier and shows its icon.
void windows_setup() {
    if (current_platform() != Platform::WINDOWS)
        return;
#ifdef Q_OS_WIN
    using SetAppId = long(__stdcall*)(const wchar_t*);
    const auto set_app_id = reinterpret_cast<SetAppId>(
        QLibrary::resolve(QStringLiteral("shell32"), "SetCurrentProcessExplicitAppUserModelID"));
    if (set_app_id)
        set_app_id(reinterpret_cast<const wchar_t*>(APP_ID.utf16()));
#endif
}

// The window's menus belong in the system's menu bar there.
void macos_setup(QApplication& app) {
    if (current_platform() == Platform::MACOS)
        app.setAttribute(Qt::AA_DontUseNativeMenuBar, false);
}

} // namespace

SpindraApplication::SpindraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

std::unique_ptr<MainWindow> SpindraApplication::open_main_window(const QStringList& args) {
    load_plugins(); // before the window, so its Bootloader box lists plug-ins
    auto window = std::make_unique<MainWindow>();
    set_main_window(window.get());
    const QStringList paths = parse_cli_paths(args);
    if (!paths.isEmpty())
        dispatch_batch(paths);
    return window;
}

void SpindraApplication::set_main_window(MainWindow* win) {
    main_window_ = win;
    const QStringList pending = std::exchange(pending_open_paths_, {});
    if (win && !pending.isEmpty())
        dispatch_batch(pending);
}

QIcon SpindraApplication::load_app_icon() {
    init_resources();
    const QString icon = QStringLiteral(":/icon.png");
    return QFile::exists(icon) ? QIcon(icon) : QIcon();
}

bool SpindraApplication::event(QEvent* ev) {
    if (ev->type() != QEvent::FileOpen)
        return QApplication::event(ev);
    // An event for a URL that names no local file has an empty path.
    const QString path = static_cast<QFileOpenEvent*>(ev)->file();
    if (!path.isEmpty())
        dispatch(path);
    return true;
}

QString SpindraApplication::canonicalize(const QString& path) {
    const QString absolute =
        QDir::fromNativeSeparators(QDir::current().absoluteFilePath(expand_home(path)));
    // The root as written ("/", "C:/", "//server/share/"), then the components.
    qsizetype root_end = absolute.startsWith(u'/') ? 1 : 0;
    if (absolute.startsWith(u"//")) {
        const qsizetype server_end = absolute.indexOf(u'/', 2);
        const qsizetype share_end = server_end < 0 ? -1 : absolute.indexOf(u'/', server_end + 1);
        root_end = share_end < 0 ? absolute.size() : share_end + 1;
    } else if (absolute.size() >= 3 && absolute[1] == u':' && absolute[2] == u'/') {
        root_end = 3;
    }
    const QString root = absolute.left(root_end);
    QStringList resolved;
    const auto joined = [&root](const QStringList& parts) -> QString {
        return root + parts.join(u'/');
    };
    for (const QString& part : absolute.mid(root_end).split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!resolved.isEmpty())
                resolved.removeLast();
            continue;
        }
        resolved.append(part);
        const QFileInfo info(joined(resolved));
        if (!info.isSymLink())
            continue;
        // A link is replaced by its target, resolved as far as it exists.
        QString target = info.canonicalFilePath();
        if (target.isEmpty())
            target = QDir::cleanPath(info.symLinkTarget());
        target = QDir::fromNativeSeparators(target);
        if (!target.startsWith(root))
            return QDir::toNativeSeparators(target); // a link to another drive or share
        resolved = target.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    }
    return QDir::toNativeSeparators(joined(resolved));
}

QStringList SpindraApplication::parse_cli_paths(const QStringList& argv) {
    QStringList paths;
    bool separated = false;
    for (const QString& arg : argv) {
        if (!separated && arg == u"--") {
            separated = true;
            continue;
        }
        // An empty argument would stand for the current folder and have it searched.
        if (arg.isEmpty() || (!separated && arg.startsWith(u'-')))
            continue;
        paths.append(arg);
    }
    return paths;
}

void SpindraApplication::dispatch(const QString& path) {
    dispatch_canonical(canonicalize(path));
}

void SpindraApplication::dispatch_canonical(const QString& canonical) {
    if (!main_window_) {
        pending_open_paths_.append(canonical);
        return;
    }
    // By the extension alone, so a missing project file is reported, not ignored.
    if (path_extension(canonical) == PROJECT_EXT) {
        main_window_->open_project_path(canonical);
        return;
    }
    const QStringList found = walk_floppy_images(canonical);
    if (!found.isEmpty())
        main_window_->add_paths(found);
}

void SpindraApplication::dispatch_batch(const QStringList& paths) {
    QStringList canonical;
    canonical.reserve(paths.size());
    for (const QString& p : paths)
        canonical.append(canonicalize(p));
    // Images added first would only make the replaced project ask to be saved.
    for (const QString& p : canonical) {
        if (path_extension(p) == PROJECT_EXT) {
            dispatch_canonical(p);
            return;
        }
    }
    for (const QString& p : canonical)
        dispatch_canonical(p);
}

int main(const QStringList& argv) {
    const QStringList args = argv; // the caller's list stays untouched
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    windows_setup();

    // Qt sees only the command name: every argument is a path for the window,
    // also one that looks like one of Qt's own options.
    QByteArray command = args.value(0, QStringLiteral("spindra")).toLocal8Bit();
    int qt_argc = 1;
    char* qt_argv[] = {command.data(), nullptr};
    SpindraApplication app(qt_argc, qt_argv);
    app.setApplicationName(APP_NAME);
    app.setApplicationDisplayName(APP_NAME);
    app.setOrganizationName(ORGANIZATION_NAME);
    app.setOrganizationDomain(ORGANIZATION_DOMAIN);
    app.setDesktopFileName(QStringLiteral("spindra"));
    app.setWindowIcon(SpindraApplication::load_app_icon());
    macos_setup(app);

    const std::unique_ptr<MainWindow> window = app.open_main_window(args.mid(1));
    window->show();

    // For the tests of the built program: leave the event loop after a while,
    // reporting what the window shows, since nobody is there to close it. The
    // window is not asked to close, so unsaved changes raise no prompt.
    bool ok = false;
    const int quit_after_ms = qEnvironmentVariableIntValue("SPINDRA_TEST_QUIT_AFTER_MS", &ok);
    if (ok && quit_after_ms >= 0) {
        QTimer::singleShot(quit_after_ms, &app, [&app, &window] {
            std::cerr << "spindra: quitting for a test: " << window->windowTitle().toStdString()
                      << " (" << window->project().images.size() << " images)\n";
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}

} // namespace spindra::app
