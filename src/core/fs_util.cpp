#include "core/fs_util.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace spindra {

std::optional<FileStatus> stat_follow(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
#ifdef Q_OS_WIN
    QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    FileStatus st;
    st.regular = info.isFile();
    st.directory = info.isDir();
    st.size = info.size();
    st.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
    return st;
#else
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return std::nullopt;
    FileStatus st;
    st.regular = S_ISREG(sb.st_mode);
    st.directory = S_ISDIR(sb.st_mode);
    st.size = static_cast<qint64>(sb.st_size);
    st.mtime_ns = static_cast<qint64>(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
    return st;
#endif
}

QString last_path_component(const QString& path) {
    QStringView rest(path);
#ifdef Q_OS_WIN
    // A drive ("C:") is a root, never a component.
    if (rest.size() >= 2 && rest[1] == u':' && rest[0].isLetter())
        rest = rest.mid(2);
    auto is_sep = [](QChar c) { return c == u'/' || c == u'\\'; };
#else
    auto is_sep = [](QChar c) { return c == u'/'; };
#endif
    qsizetype end = rest.size();
    while (end > 0) {
        while (end > 0 && is_sep(rest[end - 1]))
            --end;
        qsizetype start = end;
        while (start > 0 && !is_sep(rest[start - 1]))
            --start;
        QStringView component = rest.mid(start, end - start);
        if (!component.isEmpty() && component != u".")
            return component.toString();
        end = start;
    }
    return {};
}

} // namespace spindra
