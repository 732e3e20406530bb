#pragma once
// A drag of promised files: items that are not files yet. When the drag is
// dropped into a folder, the source is told that folder
// (namesOfPromisedFilesDroppedAtDestination) and starts making the files
// there itself, for example by downloading them; it answers the names of the
// files it promises.
//
//   PromisedFileDrag drag(this, view, {QStringLiteral("jpg")});
//   drag.setPixmap(image);
//   drag.setHotSpot(QPoint(16, 16));
//   drag.exec();
//
// On X11 the drop folder comes through the direct-save protocol (XDS), which
// file managers such as Dolphin and Thunar speak: the drag offers the type
// "XdndDirectSave0" and puts a suggested file name into the property
// "XdndDirectSave0" (type text/plain) of the drag's source window; on drop
// the target writes the file:// URI where it wants the file into that
// property and asks for the selection in the "XdndDirectSave0" format; the
// source answers "S" (done: the source was given the URI's folder), "F"
// (that place cannot be written by the source, such as another computer's
// URI: the target may fall back to another format) or "E" (an error: no
// such local folder, or the source has gone). Only the folder of the URI is
// used: the files are named by the source.
// Once it has answered, the source removes the property again. A target
// asking a second time for the same drop gets the first "S" again; the
// source is told once.
//
// Targets that do not speak XDS see only the formats that the caller added
// to mimeData() (none by default), so they refuse the drop and nothing is
// started.
//
// Main thread only. The source is not owned; when it is a QObject its
// destruction is noticed (later drops answer "E"). The drop may be answered
// after exec() has returned (X11 targets ask for the data after the button
// is released), so the source should stay alive for a moment after the drag.
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <memory>

class QDrag;
class QMimeData;

namespace platform {

struct PromisedFileDragState;

class PromisedFileSource {
public:
    virtual ~PromisedFileSource() = default;
    // The drop landed in dropFolder (a local directory path). Answers the
    // names of the files that will appear there.
    virtual QStringList namesOfPromisedFilesDroppedAtDestination(const QString& dropFolder) = 0;
};

class PromisedFileDrag : public QObject {
    Q_OBJECT
public:
    // fileTypes: extensions of the promised files, such as "jpg".
    PromisedFileDrag(PromisedFileSource* source, QObject* dragSource, const QStringList& fileTypes);
    ~PromisedFileDrag() override;

    QStringList fileTypes() const { return fileTypes_; }
    // The name proposed to the drop target ("Untitled.<type>" unless set);
    // XDS targets build the URI they answer from it.
    QString suggestedFileName() const;
    void setSuggestedFileName(const QString& name);

    void setPixmap(const QPixmap& pixmap) { pixmap_ = pixmap; }
    void setHotSpot(const QPoint& hotSpot) { hotSpot_ = hotSpot; }

    // The data the drag carries. Formats added here are offered too, for
    // targets that do not speak XDS. Owned by the drag until exec().
    QMimeData* mimeData() const;

    // Runs the drag (blocking, like QDrag::exec); once per object. Answers the action the
    // target took, Qt::IgnoreAction when the drop was refused or cancelled.
    Qt::DropAction exec(Qt::DropActions supportedActions = Qt::CopyAction);

    // The MIME type and property name of the direct-save protocol.
    static const char* directSaveType();
    // Works out the answer of a direct-save request from the URI a target
    // wrote: "S" after calling the source, "F" or "E" as above. Used by the
    // drag itself; public for targets inside this process and for tests.
    QByteArray answerDirectSave(const QByteArray& uri);

Q_SIGNALS:
    // The source was given this folder and promised these names (emitted
    // while this object exists).
    void promisedFilesDropped(const QString& dropFolder, const QStringList& names);

private:
    std::shared_ptr<PromisedFileDragState> state_;
    QPointer<QObject> dragSource_;
    QStringList fileTypes_;
    QPixmap pixmap_;
    QPoint hotSpot_;
    QPointer<QMimeData> mimeData_;
    bool started_ = false;
};

} // namespace platform
