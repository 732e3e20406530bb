#pragma once
// Small demos of the platform widgets, shaped like their uses in a search
// window: a scope bar with licence, sort and size groups; a zoomable view
// whose "zoomValue" is bound in a .ui; a drag source of promised photos; a
// grid of cells that shows a pop-over beside the hovered cell.
#include "components/AttachedWindow.h"
#include "components/PromisedFileDrag.h"
#include "components/ScopeBar.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QWidget>

// Feeds a scope bar with three groups and records every callback.
class ScopeBarDemoController : public QObject, public platform::ScopeBarDataSource, public platform::ScopeBarDelegate {
    Q_OBJECT
public:
    struct Group {
        QString label;
        bool separatorBefore;
        int mode;
        QList<QPair<QString, QString>> items;   // identifier, title
    };
    ScopeBarDemoController();

    QList<Group> groups;
    struct Call {
        bool selected;
        QString identifier;
        int group;
        bool operator==(const Call& other) const
        {
            return selected == other.selected && identifier == other.identifier && group == other.group;
        }
    };
    QList<Call> calls;
    // When set, the callback reloads the bar (as a controller might).
    bool reloadOnChange = false;

    int numberOfGroups(platform::ScopeBar*) override { return int(groups.size()); }
    QStringList itemIdentifiersForGroup(platform::ScopeBar*, int group) override;
    QString labelForGroup(platform::ScopeBar*, int group) override { return groups.value(group).label; }
    QString titleOfItem(platform::ScopeBar*, const QString& identifier, int group) override;
    int selectionModeForGroup(platform::ScopeBar*, int group) override { return groups.value(group).mode; }
    bool showsSeparatorBeforeGroup(platform::ScopeBar*, int group) override { return groups.value(group).separatorBefore; }
    void didChangeSelection(platform::ScopeBar* bar, bool selected, const QString& identifier, int group) override;
};

// A view with a zoom factor, shown as a square that grows with it.
class ZoomView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(float zoomValue READ zoomValue WRITE setZoomValue NOTIFY zoomValueChanged)
public:
    explicit ZoomView(QWidget* parent = nullptr) : QWidget(parent) { setMinimumSize(120, 120); }
    float zoomValue() const { return zoomValue_; }
    void setZoomValue(float value);
Q_SIGNALS:
    void zoomValueChanged(float value);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float zoomValue_ = 0;
};

// Drags promised photos: on drop into a folder it "downloads" them there (it
// copies the image files it was given under the promised names).
class PromisedDragView : public QLabel, public platform::PromisedFileSource {
    Q_OBJECT
public:
    PromisedDragView(const QStringList& imageFiles, QWidget* parent = nullptr);
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString& dropFolder) override;

    QStringList dropFolders;
    Qt::DropAction lastAction = Qt::IgnoreAction;
    int dragsFinished = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QStringList imageFiles_;
    QPoint pressPosition_;
    bool pressed_ = false;
};

// A 3 x 3 grid of cells; the pointer over a cell shows a pop-over whose
// arrow points at the cell's centre, to the right of it in the window's left
// half and to the left of it otherwise.
class PopoverDemoWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopoverDemoWindow(QWidget* parent = nullptr);
    ~PopoverDemoWindow() override;
    QRect cellRect(int index) const;
    platform::AttachedWindow* popover() const { return popover_; }
    QLabel* inspector() const { return inspector_; }
    void hoverAt(const QPoint& point);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* inspector_;
    QPointer<platform::AttachedWindow> popover_;
    int shown_ = -1;
};
