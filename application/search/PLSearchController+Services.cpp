// Search terms handed in by other programs. On this desktop the Services
// menu is the session bus: Pelorin's "search" action (org.freedesktop.
// Application's ActivateAction) carries the term as its one string
// parameter, which stands for a pasteboard holding a plain string.
#include "search/PLSearchController.h"

#include "foundation/Bundle.h"

#include <QLineEdit>
#include <QMimeData>

void PLSearchController::searchFromService(const QMimeData* pasteboard, const QString& userData, QString* error)
{
    Q_UNUSED(userData);
    if (!pasteboard || !pasteboard->hasText()) {
        if (error)
            *error = platform::LocalizedString(QStringLiteral("Error: couldn't search."));
        return;
    }
    const QString term = pasteboard->text();
    if (searchField_)
        searchField_->setText(term);
    searchWithSearchTerm(term);
}

QString PLSearchController::searchFromServiceAction(const QVariantList& parameters)
{
    QMimeData pasteboard;
    if (parameters.size() == 1 && parameters.first().typeId() == QMetaType::QString)
        pasteboard.setText(parameters.first().toString());
    QString error;
    searchFromService(&pasteboard, QString(), &error);
    return error;
}
