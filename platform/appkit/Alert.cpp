#include "appkit/Alert.h"

#include "foundation/Bundle.h"
#include "foundation/Error.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QHash>
#include <QSet>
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

// Sheets that wait for the one shown on their window, by window, oldest first.
QHash<const QWidget*, QList<QPointer<Alert>>>& waitingSheets()
{
    static QHash<const QWidget*, QList<QPointer<Alert>>> sheets;
    return sheets;
}

// The mnemonic letter of a text, lower case; null when it has none.
QChar mnemonicLetter(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        // "Salt & Pepper": an ampersand before a blank is only an ampersand.
        if (text.at(i + 1).isLetterOrNumber())
            return text.at(i + 1).toLower();
    }
    return {};
}

} // namespace

Alert::Alert(QObject* parent) : QObject(parent), box_(new QMessageBox)
{
    // A dialog, not a window to minimise or maximise.
    box_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box_->setTextFormat(Qt::PlainText);
    connect(box_.data(), &QDialog::finished, this, &Alert::finish);
}

Alert::~Alert()
{
    shownAlerts().removeAll(this);
    for (auto it = waitingSheets().begin(); it != waitingSheets().end(); ++it)
        it->removeAll(this);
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
    // An error looks like one.
    alert->setAlertStyle(Critical);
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
    titles_.append(title);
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
    return titles_;
}

QStringList Alert::withMnemonics(const QStringList& titles, const QString& takenLetters)
{
    QSet<QChar> taken;
    for (QChar c : takenLetters)
        taken.insert(c.toLower());
    for (const QString& title : titles)
        if (QChar own = mnemonicLetter(title); !own.isNull())
            taken.insert(own);
    QStringList result;
    for (const QString& title : titles) {
        if (!mnemonicLetter(title).isNull()) {
            result.append(title);
            continue;
        }
        QString text = title;
        text.replace(u'&', QLatin1String("&&"));
        auto usable = [&](qsizetype i) { return text.at(i).isLetterOrNumber() && !taken.contains(text.at(i).toLower()); };
        qsizetype chosen = -1;
        for (qsizetype i = 0; i < text.size() && chosen < 0; ++i)
            if ((i == 0 || !text.at(i - 1).isLetterOrNumber()) && usable(i))
                chosen = i;
        for (qsizetype i = 0; i < text.size() && chosen < 0; ++i)
            if (usable(i))
                chosen = i;
        if (chosen >= 0) {
            taken.insert(text.at(chosen).toLower());
            text.insert(chosen, u'&');
        }
        result.append(text);
    }
    return result;
}

QString Alert::withoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        plain.append(text.at(i));
    }
    return plain;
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
    box_->setWindowTitle(title_.isEmpty() ? messageText_ : title_);
    box_->setText(messageText_);
    box_->setInformativeText(informativeText_);
    // Texts may hold what came from outside (photo titles, server messages):
    // they are never read as markup.
    if (auto* informative = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // The message in bold, the informative text beneath it in the normal face.
    if (auto* message = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = message->font();
        font.setBold(true);
        message->setFont(font);
    }
    const bool offersChoice = codes_.size() > 1;
    switch (style_) {
    case Critical:
        box_->setIcon(QMessageBox::Critical);
        break;
    case Informational:
        box_->setIcon(offersChoice ? QMessageBox::Question : QMessageBox::Information);
        break;
    case Warning:
        box_->setIcon(offersChoice ? QMessageBox::Question : QMessageBox::Warning);
        break;
    }
    // Every button and the check box with a mnemonic of its own.
    QStringList texts = titles_;
    if (showsSuppressionButton_)
        texts.append(Alert::withoutMnemonic(suppressionButton()->text()));
    texts = withMnemonics(texts);
    for (qsizetype i = 0; i < buttons_.size(); ++i)
        if (buttons_.at(i))
            buttons_.at(i)->setText(texts.at(i));
    if (showsSuppressionButton_) {
        suppressionButton()->setText(texts.last());
        box_->setCheckBox(suppressionButton());
    } else if (box_->checkBox()) {
        box_->setCheckBox(nullptr);
    }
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
    QWidget* top = window ? window->window() : nullptr;
    if (!top) {
        box_->setWindowModality(Qt::ApplicationModal);
        prepareToShow();
        // QDialog::open() would make a dialog without a parent window-modal,
        // which blocks nothing.
        box_->show();
        return;
    }
    sheetWindow_ = top;
    box_->setParent(top, box_->windowFlags());
    box_->setWindowModality(Qt::WindowModal);
    // One sheet at a time on a window: this one waits its turn.
    bool busy = waitingSheets().contains(top);
    for (const auto& shown : std::as_const(shownAlerts()))
        if (shown && shown != this && shown->sheetWindow_ == top && shown->isVisible())
            busy = true;
    if (busy) {
        auto& queue = waitingSheets()[top];
        if (queue.isEmpty())
            QObject::connect(top, &QObject::destroyed, [top] { waitingSheets().remove(top); });
        queue.append(this);
        return;
    }
    showSheet();
}

void Alert::showSheet()
{
    prepareToShow();
    box_->open();
}

void Alert::showNextSheet(QWidget* window)
{
    // A sheet begun meanwhile on an idle window is showing: the next waits for it.
    for (const auto& shown : std::as_const(shownAlerts()))
        if (shown && shown->sheetWindow_ == window && shown->isVisible())
            return;
    auto it = waitingSheets().find(window);
    while (it != waitingSheets().end() && !it->isEmpty()) {
        QPointer<Alert> next = it->takeFirst();
        if (it->isEmpty())
            waitingSheets().erase(it);
        if (next && next->box_) {
            next->showSheet();
            return;
        }
        it = waitingSheets().find(window);
    }
}

bool Alert::isWaiting() const
{
    for (const auto& queue : std::as_const(waitingSheets()))
        if (queue.contains(this))
            return true;
    return false;
}

void Alert::presentError(const Error& error, QWidget* window, const QString& title)
{
    // Alerts live on the main thread; from elsewhere the error is handed
    // there without waiting.
    if (qApp && QThread::currentThread() != qApp->thread()) {
        QPointer<QWidget> target(window);
        QMetaObject::invokeMethod(qApp, [error, target, title, hadWindow = window != nullptr] {
            if (!hadWindow || target)
                presentError(error, target, title);
        }, Qt::QueuedConnection);
        return;
    }
    // On a window, the alert goes with the window if the window goes first.
    Alert* alert = alertWithError(error, window);
    alert->setTitle(title);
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
    QPointer<QWidget> sheetWindow = sheetWindow_;
    Q_EMIT didEnd(code);
    if (handler && self)
        handler(this, code);
    // The next sheet of the window, once this one has gone.
    if (sheetWindow)
        QMetaObject::invokeMethod(sheetWindow, [sheetWindow] {
            if (sheetWindow)
                showNextSheet(sheetWindow);
        }, Qt::QueuedConnection);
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
