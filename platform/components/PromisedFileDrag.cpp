#include "components/PromisedFileDrag.h"

#include "components/PromisedFileDragXcb.h"
#include "foundation/InterfacePointer.h"
#include "foundation/PrintableText.h"

#include <QDebug>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QHostInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcDrag, "pelorin.platform.drag")
} // namespace

namespace platform {

namespace {
constexpr char kDirectSave[] = "XdndDirectSave0";
// The drag whose name stands in the source window's property now.
quint64 g_publishedDrag = 0;
quint64 g_nextDrag = 0;
} // namespace

// What a drag needs until its drop has been answered; shared by the
// PromisedFileDrag and the data that Qt keeps after exec() returns.
struct PromisedFileDragState {
    InterfacePointer<PromisedFileSource> source;
    QPointer<PromisedFileDrag> drag;
    QString suggestedName;
    bool directSave = false;   // XDS is offered (X11)
    quint64 serial = 0;
    xcbsupport::Window sourceWindow = 0;
    QByteArray answer;         // "S" once the source has been told

    // Puts the suggested name into the property of the window that owns the
    // drag (Qt's drag-owner window, which holds the XdndSelection).
    void publish()
    {
        if (!directSave)
            return;
        sourceWindow = xcbsupport::selectionOwner(xcbsupport::atom("XdndSelection"));
        if (!sourceWindow)
            return;
        xcbsupport::writeProperty(sourceWindow, xcbsupport::atom(kDirectSave), xcbsupport::atom("text/plain"),
                                  suggestedName.toUtf8());
        g_publishedDrag = serial;
    }

    void withdraw()
    {
        if (directSave && sourceWindow && g_publishedDrag == serial) {
            xcbsupport::deleteProperty(sourceWindow, xcbsupport::atom(kDirectSave));
            g_publishedDrag = 0;
        }
    }

    QByteArray handleRequest()
    {
        if (!answer.isEmpty())
            return answer;
        if (!sourceWindow)
            sourceWindow = xcbsupport::selectionOwner(xcbsupport::atom("XdndSelection"));
        const QByteArray uri = xcbsupport::readProperty(sourceWindow, xcbsupport::atom(kDirectSave));
        const QByteArray result = answerFor(uri);
        // The target has what it needs from the property: the answer ends
        // the exchange, whichever it is.
        withdraw();
        return result;
    }

    QByteArray answerFor(const QByteArray& uriBytes)
    {
        if (!answer.isEmpty())
            return answer;
        const QString text = QString::fromUtf8(uriBytes).trimmed();
        const QUrl url(text, QUrl::StrictMode);
        if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
            // The target did not write a URI (the property still holds the
            // name, or nothing at all).
            qCWarning(lcDrag).noquote() << "the drop target answered no usable URI:" << withoutControlCharacters(text.left(200));
            return "E";
        }
        const QString host = url.host();
        if (url.scheme() != QLatin1String("file")
            || !(host.isEmpty() || host == QLatin1String("localhost")
                 || host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0)) {
            // Another computer's or a virtual place: the target may fall back.
            return "F";
        }
        QUrl local = url;
        local.setHost(QString());   // "localhost" or this computer's name
        // The target proposes <folder>/<name>; only the folder is used. The
        // name is cut off while still encoded, so that a slash encoded in it
        // cannot move the folder; a relative path names no folder at all.
        const QString folderPath = local.adjusted(QUrl::RemoveFilename).toLocalFile();
        if (folderPath.isEmpty() || !QDir::isAbsolutePath(folderPath)) {
            qCWarning(lcDrag).noquote() << "the drop target answered no absolute folder:"
                                        << withoutControlCharacters(text.left(200));
            return "E";
        }
        const QFileInfo folderInfo(QDir::cleanPath(folderPath));
        if (!folderInfo.isDir() || !folderInfo.isWritable()) {
            qCWarning(lcDrag).noquote() << "the drop folder" << withoutControlCharacters(folderInfo.filePath())
                                        << "is not a writable folder";
            return "E";
        }
        PromisedFileSource* receiver = source.get();
        if (!receiver)
            return "E";
        answer = "S";
        const QStringList names = receiver->namesOfPromisedFilesDroppedAtDestination(folderInfo.absoluteFilePath());
        if (drag)
            Q_EMIT drag->promisedFilesDropped(folderInfo.absoluteFilePath(), names);
        return answer;
    }
};

// The data of a promised-file drag: the caller's formats plus the
// direct-save type, answered when the target asks for it.
class PromisedFileMimeData : public QMimeData {
public:
    explicit PromisedFileMimeData(std::shared_ptr<PromisedFileDragState> state) : state_(std::move(state)) {}
    ~PromisedFileMimeData() override { state_->withdraw(); }

    QStringList formats() const override
    {
        QStringList all = QMimeData::formats();
        if (state_->directSave && !all.contains(QLatin1String(kDirectSave)))
            all.append(QLatin1String(kDirectSave));
        return all;
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (state_->directSave && mimeType == QLatin1String(kDirectSave))
            return state_->handleRequest();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<PromisedFileDragState> state_;
};

PromisedFileDrag::PromisedFileDrag(PromisedFileSource* source, QObject* dragSource, const QStringList& fileTypes)
    : state_(std::make_shared<PromisedFileDragState>()), dragSource_(dragSource), fileTypes_(fileTypes)
{
    state_->source = source;
    state_->drag = this;
    state_->directSave = xcbsupport::available();
    state_->serial = ++g_nextDrag;
    const QString type = fileTypes.isEmpty() ? QString() : fileTypes.first();
    state_->suggestedName = type.isEmpty() ? QStringLiteral("Untitled") : QStringLiteral("Untitled.") + type;
    mimeData_ = new PromisedFileMimeData(state_);
}

PromisedFileDrag::~PromisedFileDrag()
{
    if (!started_)
        delete mimeData_.data();
}

const char* PromisedFileDrag::directSaveType()
{
    return kDirectSave;
}

QString PromisedFileDrag::suggestedFileName() const
{
    return state_->suggestedName;
}

void PromisedFileDrag::setSuggestedFileName(const QString& name)
{
    // A bare file name: the target joins it to its folder.
    QString clean = QFileInfo(name).fileName();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return;
    state_->suggestedName = clean;
}

QMimeData* PromisedFileDrag::mimeData() const
{
    return mimeData_.data();
}

QByteArray PromisedFileDrag::answerDirectSave(const QByteArray& uri)
{
    return state_->answerFor(uri);
}

Qt::DropAction PromisedFileDrag::exec(Qt::DropActions supportedActions)
{
    if (started_ || !mimeData_) {
        qCWarning(lcDrag) << "a drag runs once";
        return Qt::IgnoreAction;
    }
    if (!dragSource_) {
        qCWarning(lcDrag) << "the drag has no source object";
        return Qt::IgnoreAction;
    }
    started_ = true;
    // Qt owns the QDrag (and with it the data) from here on, and keeps it
    // until the target has finished with the drop.
    auto* drag = new QDrag(dragSource_);
    drag->setMimeData(mimeData_);
    if (!pixmap_.isNull()) {
        drag->setPixmap(pixmap_);
        drag->setHotSpot(hotSpot_);
    }
    // The drag-owner window exists once the drag has started, that is on
    // the first turn of the drag's own event loop.
    std::weak_ptr<PromisedFileDragState> weak = state_;
    QTimer::singleShot(0, drag, [weak] {
        if (auto state = weak.lock())
            state->publish();
    });
    const Qt::DropAction action = drag->exec(supportedActions, Qt::CopyAction);
    if (action == Qt::IgnoreAction && state_->answer.isEmpty())
        state_->withdraw();
    return action;
}

} // namespace platform
