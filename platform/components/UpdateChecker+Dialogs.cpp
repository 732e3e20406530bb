// The update checker's dialogs: the offer of a newer version (install,
// remind later, skip), the failure alert and the up-to-date alert.
#include "components/UpdateChecker.h"

#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

// A message that closes itself and never ends the application.
void openAlert(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // The box has no parent; WA_DeleteOnClose is what frees it. open() returns at once, so callers
    // go on while the alert is showing.
    auto* alert = new QMessageBox(icon, title, text);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setAttribute(Qt::WA_QuitOnClose, false);
    alert->open();
}

} // namespace

void UpdateChecker::offer(const AppcastItem& item)
{
    const QString name = applicationName();
    auto* dialog = new QMessageBox(QMessageBox::Information,
                                   LocalizedString(QStringLiteral("Software Update")),
                                   LocalizedString(QStringLiteral("A new version of %1 is available!")).arg(name));
    // arg() with several strings replaces all places in one pass, so a "%2" inside a name or
    // version stays as it is.
    dialog->setInformativeText(LocalizedString(QStringLiteral("%1 %2 is now available—you have %3. Would you like to download it now?"))
                                   .arg(name, item.displayVersion, currentVersion()));
    // The versions come from the feed: shown as text, never as markup.
    dialog->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, which setInformativeText() creates, so this
    // lookup has to come after that call. If no label has this name, the step is skipped.
    if (auto* informative = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (!item.itemDescription.isEmpty())
        dialog->setDetailedText(item.itemDescription);
    QPushButton* install = dialog->addButton(LocalizedString(QStringLiteral("Install Update")), QMessageBox::AcceptRole);
    install->setObjectName(QStringLiteral("installButton"));
    QPushButton* later = dialog->addButton(LocalizedString(QStringLiteral("Remind Me Later")), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("laterButton"));
    QPushButton* skip = dialog->addButton(LocalizedString(QStringLiteral("Skip This Version")), QMessageBox::DestructiveRole);
    skip->setObjectName(QStringLiteral("skipButton"));
    dialog->setDefaultButton(install);
    // Escape clicks this button, so it takes the same path as Remind Me Later.
    dialog->setEscapeButton(later);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);   // answering it never ends the application
    // item is captured by value because the answer comes after offer() has returned. With this as
    // context, the connection ends if the checker is destroyed first.
    connect(dialog, &QMessageBox::buttonClicked, this, [this, item, install, skip](QAbstractButton* button) {
        if (button == install) {
            // Returns with the check still marked as in progress, and schedules nothing, since the
            // download carries on from here.
            download(item, true);
            return;
        }
        // What is stored is item.version, not the displayVersion shown in the text. Skipping and
        // postponing then both end the check and schedule the next.
        if (button == skip)
            UserDefaults::standardUserDefaults()->setString(item.version, UpdateCheckerKey::SkippedVersion);
        setInProgress(false);
        scheduleNextCheck();
    });
    dialog->open();
    // Emitted while the dialog is open and unanswered. The dialog deletes itself on closing, so a
    // receiver must not keep the bare pointer beyond that.
    Q_EMIT offeringUpdate(dialog, item);
}

// Only shows the alert; the in-progress state and the schedule are not touched here.
void UpdateChecker::showFailure(const QString& description)
{
    openAlert(QMessageBox::Warning, LocalizedString(QStringLiteral("Update Error!")), description);
}

void UpdateChecker::showUpToDate()
{
    openAlert(QMessageBox::Information, LocalizedString(QStringLiteral("You’re up to date!")),
              LocalizedString(QStringLiteral("%1 %2 is currently the newest version available."))
                  .arg(applicationName(), currentVersion()));
}

} // namespace platform
