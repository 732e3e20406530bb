#pragma once
// The IPTC rewrite of a JPEG held in memory: the four fields that tell where
// a photo comes from and on which terms it may be used are added where the
// file lacks them; everything else stays as it was. Only files that exiv2
// identifies as JPEG are taken; the bytes are exiv2's to read, never the
// caller's (it works on a private copy), so any input is safe. No file is
// touched and no state kept: callable from any thread. exiv2 itself lives in
// a module of its own (lib/libPelorinIPTC.so, PLIPTCRewrite+Exiv2.h), loaded
// with the first rewrite; without it every rewrite answers nothing.
//
// Where the fields go (IPTC Photo Metadata Standard):
//   Source              IIM 2:115 and XMP photoshop:Source
//   Rights Usage Terms  XMP xmpRights:UsageTerms only (IIM has no such dataset)
//   Originating Program IIM 2:65 only (the standard defines no XMP property;
//                       xmp:CreatorTool stands in only when the text does not
//                       fit the dataset)
//   Creator's web URL   XMP Iptc4xmpCore:CreatorContactInfo/CiUrlWork only
// A field counts as present when any of its places holds it; a present field
// is left as it is, and so is every other piece of metadata. IIM datasets
// hold at most 32 bytes here (2:115, 2:65): a value that does not fit is never
// cut, XMP carries it in full (a photo page address never fits 2:115). IIM
// text is marked UTF-8 (1:90 = ESC % G) unless the file's IIM is already in
// another character set, in which case only plain ASCII values are written
// to IIM. The image data is not re-encoded: exiv2 rewrites the metadata
// segments and copies the rest of the file byte for byte.
//
// The metadata lies in the JPEG's head (the segments up to its first scan,
// which is where exiv2 reads and writes); everything after it is copied as
// it stands. A caller that holds only the head gets the rewritten head and
// appends the rest of the file itself (headLength tells where it starts).
#include <QByteArray>
#include <QString>
#include <optional>

namespace PLIPTCRewrite {

struct Fields {
    QByteArray pageAddress;   // Source and the creator's web address; empty: neither is written
    QString usageTerms;       // Rights Usage Terms
    QByteArray program;       // Originating Program
};

// The rewritten file's bytes (the input itself when it lacked nothing), or
// nothing when the input is not a JPEG that exiv2 can read and write. The
// input may be a whole file or its head alone.
std::optional<QByteArray> rewriteJPEG(const QByteArray& file, const Fields& fields);

// The length of the head of the JPEG data: from its start to the end of the
// first start-of-scan segment. 0 when the data holds no complete head whose
// segments follow one another without gaps (not a JPEG, a head cut short,
// stray bytes between segments): then the whole file goes to exiv2.
qsizetype headLength(const char* data, qsizetype size);

} // namespace PLIPTCRewrite
