#include "appkit/Alert.h"

#include "foundation/Bundle.h"
#include "foundation/Error.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QApplication>
#include <QThread>
#include <QTimer>

namespace platform {

namespace {

QList<QPointer<Alert>>& shownAlerts()
{
    static QList<QPointer<Alert>> alerts;
    return alerts;
}

std::function<void(Alert*)>& presentationObserver()
{
    static std::function<void(Alert*)> observer;
    return observer;
}

bool isCancelTitle(const QString& title)
{
    return title == QLatin1String("Cancel") || title == LocalizedString(QStringLiteral("Cancel"));
}

} // namespace

Alert::Alert(QObject* parent) : QObject(parent), box_(new QMessageBox)
{
    box_->setTextFormat(Qt::PlainText);
    connect(box_.data(), &QDialog::finished, this, &Alert::finish);
}

Alert::~Alert()
{
    shownAlerts().removeAll(this);
    // A check box asked for but never put into the dialog belongs to no one.
    if (suppressionButton_ && !suppressionButton_->parent())
        delete suppressionButton_.data();
    if (box_) {
        box_->disconnect(this);
        box_->hide();
        // The alert may be deleted from its own end handler, while the
        // dialog is still delivering its finished signal.
        box_->deleteLater();
    }
}

Alert* Alert::alertWithMessageText(const QString& message, const QString& defaultButton,
                                   const QString& alternateButton, const QString& otherButton,
                                   const QString& informativeText, QObject* parent)
{
    auto* alert = new Alert(parent);
    alert->setMessageText(message);
    alert->setInformativeText(informativeText);
    alert->addButton(defaultButton.isEmpty() ? LocalizedString(QStringLiteral("OK")) : defaultButton, DefaultReturn);
    if (!alternateButton.isEmpty())
        alert->addButton(alternateButton, AlternateReturn);
    if (!otherButton.isEmpty())
        alert->addButton(otherButton, OtherReturn);
    return alert;
}

Alert* Alert::alertWithError(const Error& error, QObject* parent)
{
    auto* alert = new Alert(parent);
    alert->setMessageText(error.localizedDescription());
    QStringList details;
    const QString reason = error.localizedFailureReason();
    const QString suggestion = error.localizedRecoverySuggestion();
    if (!reason.isEmpty() && reason != alert->messageText())
        details << reason;
    if (!suggestion.isEmpty())
        details << suggestion;
    alert->setInformativeText(details.join(QStringLiteral("\n\n")));
    return alert;
}

QAbstractButton* Alert::addButtonWithTitle(const QString& title)
{
    return addButton(title, FirstButtonReturn + int(codes_.size()));
}

QAbstractButton* Alert::addButton(const QString& title, int code)
{
    const bool first = codes_.isEmpty();
    const bool cancel = isCancelTitle(title);
    QPushButton* button = box_->addButton(title, first ? QMessageBox::AcceptRole
                                                 : cancel ? QMessageBox::RejectRole
                                                          : QMessageBox::ActionRole);
    if (first)
        box_->setDefaultButton(button);
    if (cancel && !first)
        box_->setEscapeButton(button);
    buttons_.append(button);
    codes_.append(code);
    return button;
}

QList<QAbstractButton*> Alert::buttons() const
{
    QList<QAbstractButton*> list;
    for (const auto& button : buttons_)
        list.append(button.data());
    return list;
}

QStringList Alert::buttonTitles() const
{
    QStringList titles;
    for (const auto& button : buttons_)
        titles.append(button ? button->text() : QString());
    return titles;
}

QCheckBox* Alert::suppressionButton()
{
    if (!suppressionButton_)
        suppressionButton_ = new QCheckBox(LocalizedString(QStringLiteral("Do not show this message again")));
    return suppressionButton_;
}

void Alert::prepareToShow()
{
    if (codes_.isEmpty())
        addButtonWithTitle(LocalizedString(QStringLiteral("OK")));
    box_->setText(messageText_);
    box_->setInformativeText(informativeText_);
    // Texts may hold what came from outside (photo titles, server messages):
    // they are never read as markup.
    if (auto* informative = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    switch (style_) {
    case Informational:
        box_->setIcon(QMessageBox::Information);
        break;
    case Critical:
        box_->setIcon(QMessageBox::Critical);
        break;
    case Warning:
        box_->setIcon(QMessageBox::Warning);
        break;
    }
    if (showsSuppressionButton_)
        box_->setCheckBox(suppressionButton());
    else if (box_->checkBox())
        box_->setCheckBox(nullptr);
    shownAlerts().removeAll(this);
    shownAlerts().append(this);
    // The observer sees the alert once the dialog is up and events flow.
    QTimer::singleShot(0, this, [this] {
        // A copy: the observer may replace itself while it runs.
        const auto observer = presentationObserver();
        if (isVisible() && observer)
            observer(this);
    });
}

int Alert::runModal()
{
    box_->setWindowModality(Qt::ApplicationModal);
    prepareToShow();
    box_->exec();
    return returnCode_;
}

void Alert::beginSheetModalForWindow(QWidget* window, EndHandler endHandler)
{
    endHandler_ = std::move(endHandler);
    if (window) {
        box_->setParent(window->window(), box_->windowFlags());
        box_->setWindowModality(Qt::WindowModal);
    } else {
        box_->setWindowModality(Qt::ApplicationModal);
    }
    prepareToShow();
    // QDialog::open() would make a dialog without a parent window-modal,
    // which blocks nothing.
    if (window)
        box_->open();
    else
        box_->show();
}

void Alert::presentError(const Error& error, QWidget* window)
{
    // Alerts live on the main thread; from elsewhere the error is handed
    // there without waiting.
    if (qApp && QThread::currentThread() != qApp->thread()) {
        QPointer<QWidget> target(window);
        QMetaObject::invokeMethod(qApp, [error, target, hadWindow = window != nullptr] {
            if (!hadWindow || target)
                presentError(error, target);
        }, Qt::QueuedConnection);
        return;
    }
    // On a window, the alert goes with the window if the window goes first.
    Alert* alert = alertWithError(error, window);
    if (window) {
        alert->beginSheetModalForWindow(window, [](Alert* ended, int) { ended->deleteLater(); });
    } else {
        alert->runModal();
        delete alert;
    }
}

bool Alert::isVisible() const
{
    return box_ && box_->isVisible();
}

int Alert::codeForClicked() const
{
    QAbstractButton* clicked = box_ ? box_->clickedButton() : nullptr;
    for (int i = 0; i < buttons_.size(); ++i)
        if (clicked && buttons_[i] == clicked)
            return codes_[i];
    // Ended otherwise (Escape, the window's close button): the escape button,
    // else the default button, never a button that was not chosen and may
    // act (the termination alert's "Quit" comes last).
    QAbstractButton* escape = box_ ? box_->escapeButton() : nullptr;
    for (int i = 0; i < buttons_.size(); ++i)
        if (escape && buttons_[i] == escape)
            return codes_[i];
    return codes_.isEmpty() ? FirstButtonReturn : codes_.first();
}

bool Alert::pressButtonWithReturnCode(int returnCode)
{
    if (!isVisible())
        return false;
    for (int i = 0; i < codes_.size(); ++i) {
        if (codes_[i] == returnCode && buttons_[i]) {
            buttons_[i]->click();
            return true;
        }
    }
    return false;
}

void Alert::finish()
{
    returnCode_ = codeForClicked();
    shownAlerts().removeAll(this);
    const int code = returnCode_;
    EndHandler handler = std::move(endHandler_);
    endHandler_ = nullptr;
    QPointer<Alert> self(this);
    Q_EMIT didEnd(code);
    if (handler && self)
        handler(this, code);
}

QList<Alert*> Alert::visibleAlerts()
{
    QList<Alert*> list;
    for (const auto& alert : std::as_const(shownAlerts()))
        if (alert && alert->isVisible())
            list.append(alert.data());
    return list;
}

void Alert::setPresentationObserver(std::function<void(Alert*)> observer)
{
    presentationObserver() = std::move(observer);
}

} // namespace platform
