// Window restoration: the search window keeps its term between runs. Each
// request stores the term under "SearchTerm" in the window's restorable
// state, a small file under the user's state folder; at the next start the
// term is searched again from page 1. (The window's size and place are kept
// by the application delegate.)
#include "search/PLSearchController.h"

#include "foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcRestoration, "pelorin.search.restoration")

const QString SearchTermKey = QStringLiteral("SearchTerm");
// A state file larger than this is not the program's.
constexpr qint64 kMaximumStateSize = 64 * 1024;

} // namespace

QString PLSearchController::restorableStatePath()
{
    QString folder = qEnvironmentVariable("XDG_STATE_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.local/state");
    return folder + QStringLiteral("/Pelorin/SearchWindow.json");
}

void PLSearchController::windowWillEncodeRestorableState(QWidget* window, QVariantMap& state) const
{
    Q_UNUSED(window);
    state.insert(SearchTermKey, searchTerm());
}

void PLSearchController::windowDidDecodeRestorableState(QWidget* window, const QVariantMap& state)
{
    Q_UNUSED(window);
    const QVariant term = state.value(SearchTermKey);
    if (term.typeId() != QMetaType::QString)
        return;
    if (searchField_)
        searchField_->setText(term.toString());
    searchWithSearchTerm(term.toString());
}

void PLSearchController::invalidateRestorableState()
{
    QVariantMap state;
    windowWillEncodeRestorableState(window_, state);
    const QByteArray contents = QJsonDocument(QJsonObject::fromVariantMap(state)).toJson(QJsonDocument::Compact);
    const QString path = restorableStatePath();
    // Written in the background (the file is synced to the disk, which this
    // thread must not wait for), one state at a time: a state that a newer
    // one follows is skipped, so the newest is always the one kept. The
    // program waits for the writing at quit.
    static std::mutex writing;
    static std::atomic<quint64> latest{0};
    const quint64 generation = ++latest;
    QThreadPool::globalInstance()->start([contents, path, generation] {
        std::lock_guard lock(writing);
        if (generation != latest.load())
            return;
        if (!QDir().mkpath(QFileInfo(path).path())) {
            qCWarning(lcRestoration).noquote() << "Error: cannot make the folder of" << path;
            return;
        }
        // Written whole or not at all: a crash never leaves half a state.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) < 0 || !file.commit())
            qCWarning(lcRestoration).noquote() << "Error: cannot keep the search window's state in" << path << "("
                                               << file.errorString() << ")";
    });
}

void PLSearchController::restoreWindowState()
{
    QFile file(restorableStatePath());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumStateSize) {
        qCWarning(lcRestoration).noquote() << "Error: the search window's state in" << file.fileName()
                                           << "cannot be read";
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        qCWarning(lcRestoration).noquote() << "Error: the search window's state in" << file.fileName()
                                           << "is not readable (" << parseError.errorString() << ")";
        return;
    }
    windowDidDecodeRestorableState(window_, document.object().toVariantMap());
}
