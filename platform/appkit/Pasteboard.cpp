/*
 * Reads and writes the system clipboard through Qt for one shared object. Each call fetches the
 * clipboard anew and counts a missing application object as no clipboard, so only the change count
 * is kept between calls. That count moves when this object clears or writes, not when another
 * program changes the clipboard.
 */
#include "appkit/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform {

Pasteboard* Pasteboard::generalPasteboard()
{
    static Pasteboard pasteboard;
    return &pasteboard;
}

int Pasteboard::clearContents()
{
    if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr)
        clipboard->clear();
    return ++changeCount_;
}

bool Pasteboard::writeObjects(const QVariantList& objects)
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard || objects.isEmpty())
        return false;
    QStringList texts;
    QList<QUrl> urls;
    // Nothing reaches the clipboard until the whole list has been accepted, so one invalid URL or
    // other kind of object leaves the old contents and the count untouched.
    for (const QVariant& object : objects) {
        if (object.metaType().id() == QMetaType::QUrl) {
            const QUrl url = object.toUrl();
            if (!url.isValid())
                return false;
            urls << url;
            texts << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        } else if (object.metaType().id() == QMetaType::QString) {
            texts << object.toString();
        } else {
            return false;
        }
    }
    auto* data = new QMimeData;
    const QString text = texts.join(QLatin1Char('\n'));
    data->setText(text);
    if (!urls.isEmpty())
        data->setUrls(urls);
    // The clipboard takes ownership of data here, so it must not be deleted afterwards; text stays
    // as a separate copy for the comparison below.
    clipboard->setMimeData(data);
    ++changeCount_;
    // The clipboard answers with what it holds now: ours when the write took.
    const QMimeData* now = clipboard->mimeData();
    return now && now->text() == text;
}

QString Pasteboard::stringForType(const QString& type) const
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return {};
    if (type == PasteboardType::String)
        return data->hasText() ? data->text() : QString();
    if (!data->hasFormat(type))
        return {};
    return QString::fromUtf8(data->data(type));
}

QList<QUrl> Pasteboard::urls() const
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data ? data->urls() : QList<QUrl>();
}

} // namespace platform
