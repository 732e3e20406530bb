/*
 * Four independent demos that keep enough public state for a test to inspect. The scope bar
 * controller answers the bar's questions from one table and logs its selection callbacks. The zoom
 * view repaints and signals when its value really changes, which lets a binding drive it. The drag
 * view turns a left press and enough movement into one drag, then copies its files when a folder
 * is dropped on. The pop-over window maps the pointer to a cell and replaces its pop-over whenever
 * that cell changes.
 */
#include "WidgetsDemo.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

ScopeBarDemoController::ScopeBarDemoController()
{
    // Identifiers must be unique within a group, because titleOfItem returns the first match; the
    // same one may appear in two groups.
    groups = {
        {QStringLiteral("License:"), false, platform::ScopeBar::MultipleSelection,
         {{QStringLiteral("CC"), QStringLiteral("Creative Commons")},
          {QStringLiteral("Commercial"), QStringLiteral("Commercial Use")},
          {QStringLiteral("Derivatives"), QStringLiteral("Derivative Works")}}},
        {QStringLiteral("Sort:"), true, platform::ScopeBar::RadioSelection,
         {{QStringLiteral("Relevance"), QStringLiteral("Relevance")},
          {QStringLiteral("Interest"), QStringLiteral("Interest")},
          {QStringLiteral("Date"), QStringLiteral("Date")}}},
        {QStringLiteral("Min. Size:"), true, platform::ScopeBar::RadioSelection,
         {{QStringLiteral("0"), QStringLiteral("Any")}, {QStringLiteral("480"), QStringLiteral("480px")},
          {QStringLiteral("1080"), QStringLiteral("1080px")}}},
    };
}

QStringList ScopeBarDemoController::itemIdentifiersForGroup(platform::ScopeBar*, int group)
{
    QStringList identifiers;
    // An index out of range makes value() return a default Group, so the loop sees no items and
    // the result is empty.
    for (const auto& item : groups.value(group).items)
        identifiers.append(item.first);
    return identifiers;
}

QString ScopeBarDemoController::titleOfItem(platform::ScopeBar*, const QString& identifier, int group)
{
    for (const auto& item : groups.value(group).items)
        if (item.first == identifier)
            return item.second;
    return {};
}

void ScopeBarDemoController::didChangeSelection(platform::ScopeBar* bar, bool selected, const QString& identifier,
                                                int group)
{
    // Logged before the reload, so anything reloadData() might trigger is recorded after the call
    // that caused it.
    calls.append({selected, identifier, group});
    if (reloadOnChange)
        bar->reloadData();
}

void ZoomView::setZoomValue(float value)
{
    // Ends a set, signal, set cycle between the view and whatever is bound to it.
    if (qFuzzyCompare(value, zoomValue_))
        return;
    zoomValue_ = value;
    update();
    Q_EMIT zoomValueChanged(value);
}

void ZoomView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The value is bounded for painting only: in a 120 x 120 view 0.5 gives a 60 pixel square at
    // (30, 30), while 1.15 fills the view and zoomValue() still reports 1.15.
    const int side = int(qMin(width(), height()) * qBound(0.0f, zoomValue_, 1.0f));
    painter.fillRect(QRect((width() - side) / 2, (height() - side) / 2, side, side), QColor(0, 77, 178));
}

PromisedDragView::PromisedDragView(const QStringList& imageFiles, QWidget* parent)
    : QLabel(parent), imageFiles_(imageFiles)
{
    setText(QStringLiteral("Drag %1 photos into a folder").arg(imageFiles.size()));
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::StyledPanel);
    setMinimumSize(160, 160);
}

QStringList PromisedDragView::namesOfPromisedFilesDroppedAtDestination(const QString& dropFolder)
{
    dropFolders.append(dropFolder);
    QStringList names;
    for (const QString& file : imageFiles_) {
        // Only the last path part is kept: "images/a.jpg" dropped on "/tmp/out" becomes
        // "/tmp/out/a.jpg".
        const QString name = QFileInfo(file).fileName();
        QFile::copy(file, dropFolder + QLatin1Char('/') + name);
        names.append(name);
    }
    return names;
}

void PromisedDragView::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    pressPosition_ = event->position().toPoint();
}

void PromisedDragView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec(), so later moves cannot start a second drag until the left button is
    // pressed again.
    pressed_ = false;
    platform::PromisedFileDrag drag(this, this, {QStringLiteral("jpg")});
    drag.setSuggestedFileName(QStringLiteral("Photos.jpg"));
    QPixmap image(64, 64);
    image.fill(QColor(0, 77, 178));
    drag.setPixmap(image);
    drag.setHotSpot(QPoint(16, 16));
    lastAction = drag.exec(Qt::CopyAction);
    ++dragsFinished;
}

PopoverDemoWindow::PopoverDemoWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Pop-over"));
    // Without tracking, moves arrive only while a button is down and hovering would do nothing.
    setMouseTracking(true);
    setMinimumSize(330, 330);
    resize(330, 330);
    // Has no parent, because successive pop-overs borrow it; the destructor deletes it.
    inspector_ = new QLabel;
    inspector_->setStyleSheet(QStringLiteral("color: white;"));
    inspector_->resize(140, 60);
}

PopoverDemoWindow::~PopoverDemoWindow()
{
    // The pop-over goes first and hands the label back without a parent, so the label is then
    // deleted exactly once, here.
    delete popover_.data();
    delete inspector_;
}

QRect PopoverDemoWindow::cellRect(int index) const
{
    // Cells are 100 wide with gaps of 5: index 5 is column 2, row 1, at (220, 115).
    return QRect(10 + (index % 3) * 105, 10 + (index / 3) * 105, 100, 100);
}

void PopoverDemoWindow::hoverAt(const QPoint& point)
{
    int index = -1;
    for (int i = 0; i < 9; ++i)
        if (cellRect(i).contains(point))
            index = i;
    // Moves within one cell, or within the gaps, keep the current state instead of rebuilding the
    // pop-over.
    if (index == shown_)
        return;
    shown_ = index;
    // The old pop-over must let go of inspector_ before a new one takes it; the QPointer turns
    // null, which is what popover() reports between cells.
    delete popover_.data();
    if (index < 0)
        return;
    const QPoint anchor = cellRect(index).center();
    inspector_->setText(QStringLiteral("Cell %1").arg(index + 1));
    // At the initial width of 330 the middle column's centre is 164, just below 165, so it opens
    // to the right like the first column.
    const auto side = anchor.x() < width() / 2 ? platform::AttachedWindow::Right : platform::AttachedWindow::Left;
    popover_ = new platform::AttachedWindow(inspector_, anchor, this, side, 0);
    popover_->orderFront();
}

void PopoverDemoWindow::mouseMoveEvent(QMouseEvent* event)
{
    hoverAt(event->position().toPoint());
}

void PopoverDemoWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < 9; ++i)
        painter.fillRect(cellRect(i), QColor(200, 200, 200));
}
