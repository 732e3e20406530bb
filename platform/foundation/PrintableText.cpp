/*
 * Filters a string by Unicode category one UTF-16 unit at a time, so both halves of a surrogate
 * pair pass through.
 */
#include "foundation/PrintableText.h"

namespace platform {

QString withoutControlCharacters(const QString& text)
{
    QString printable;
    printable.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        printable.append(c);
    }
    return printable;
}

} // namespace platform
