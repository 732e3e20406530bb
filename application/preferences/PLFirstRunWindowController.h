#pragma once
// The welcome window: what Pelorin does, the two home pages behind it, and
// whether the window shows at every start (the setting
// "PLShowWelcomeScreenAtStartup", bound in the interface resource
// "PLFirstRunWindow"). The window loads on first use and is kept when it is
// put away, so showing it again shows the same window. The keyboard starts
// on "Start Searching"; the two web pages are buttons that look like links;
// Escape and Ctrl+W put the window away.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

class PLFirstRunWindowController : public QObject {
    Q_OBJECT
public:
    explicit PLFirstRunWindowController(QObject* parent = nullptr);
    ~PLFirstRunWindowController() override;

    // The window, loaded from "PLFirstRunWindow" on the first call; null
    // when the resource cannot be loaded (loadErrors() says why).
    QWidget* window();
    bool isWindowLoaded() const { return !window_.isNull(); }
    QStringList loadErrors() const { return loadErrors_; }

public Q_SLOTS:
    // Shows the window and brings it to the front.
    void showWindow(QObject* sender = nullptr);
    // Puts the window away without closing or releasing it.
    void closeFirstRunWindow(QObject* sender = nullptr);
    // Opens the photo service's home page ("PLFlickrWebURL") in the browser.
    void openAboutFlickr(QObject* sender = nullptr);
    // Opens the Creative Commons home page ("PLCreativeCommonsURL").
    void openAboutCreativeCommons(QObject* sender = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateLinks();
    bool updatingLinks_ = false;
    QPointer<QWidget> window_;
    QStringList loadErrors_;
};
