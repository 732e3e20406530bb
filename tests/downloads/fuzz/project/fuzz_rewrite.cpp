// Feeds arbitrary bytes, as a downloaded file, to the metadata rewrite:
// nothing may crash, hang or touch memory it does not own, whatever the file
// claims to be (a JPEG, a TIFF, a PNG, a WebP or nothing at all). The input
// itself lies in read-only memory, as a mapped download would: a write into
// it traps.
#include "downloads/PLIPTCRewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte chooses which fields the file is taken to lack already.
    const std::uint8_t choice = size > 0 ? data[0] : 0;
    const std::size_t length = size > 1 ? size - 1 : 0;
    void* page = ::mmap(nullptr, length + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 0;
    if (length)
        std::memcpy(page, data + 1, length);
    ::mprotect(page, length + 1, PROT_READ);
    const QByteArray file = QByteArray::fromRawData(static_cast<const char*>(page), qsizetype(length));

    PLIPTCRewrite::Fields fields;
    if (choice & 1)
        fields.pageAddress = "https://www.flickr.com/photos/10000001@N00/123456789/";
    fields.usageTerms = (choice & 2) ? QStringLiteral("Creative Commons Attribution. https://creativecommons.org/licenses/by/3.0")
                                     : QString();
    fields.program = (choice & 4) ? QByteArray("Pelorin - https://pelorin.example/") : QByteArray("Pelorin");
    const std::optional<QByteArray> result = PLIPTCRewrite::rewriteJPEG(file, fields);
    // What comes out is a JPEG again.
    if (result && (result->size() < 2 || static_cast<unsigned char>(result->at(0)) != 0xff
                   || static_cast<unsigned char>(result->at(1)) != 0xd8))
        __builtin_trap();
    ::munmap(page, length + 1);
    return 0;
}
