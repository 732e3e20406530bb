#pragma once
// The application delegate: made by the program's entry before the main
// interface resource is loaded, it holds the main window and answers the
// application-level commands of the menu bar. Start-up, reopening and quit
// run through it.
#include <QObject>
#include <QPointer>

#include "appkit/Application.h"

#include <QAction>
#include <QMainWindow>

class PelorinAppDelegate : public QObject {
    Q_OBJECT
public:
    explicit PelorinAppDelegate(QObject* parent = nullptr);
    ~PelorinAppDelegate() override;

    // Registers what the interface resources rely on (value transformers,
    // registered settings) before any of them is loaded. Runs once.
    static void prepareClass();

    QMainWindow* window() const { return window_; }
    void setWindow(QMainWindow* window);

    Q_INVOKABLE void applicationDidFinishLaunching();
    // platform::Application::TerminateReply
    Q_INVOKABLE int applicationShouldTerminate();
    Q_INVOKABLE void applicationWillTerminate();
    Q_INVOKABLE bool validateMenuItem(QAction* item);

public Q_SLOTS:
    void terminate(QObject* sender);
    void orderFrontStandardAboutPanel(QObject* sender);
    void performClose(QObject* sender);
    void performMiniaturize(QObject* sender);
    void toggleFullScreen(QObject* sender);

private:
    QPointer<QMainWindow> window_;
};
