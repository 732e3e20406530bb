// The metadata rewrite and the licence notices, checked with exiftool on the
// real JPEG fixtures.
#include <QtTest>

#include <QBuffer>
#include <QImage>

#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/Bundle.h"
#include "support/DownloadTestSupport.h"
#include "support/Fixtures.h"

namespace {

// Only builds the path. Tests that rewrite a fixture first copy it to a temporary directory.
QString fixture(const QString& name)
{
    return testsupport::fixturesDir() + QStringLiteral("/images/") + name;
}

// A photo with the fields the rewrite draws on: licence, owner name and page address. The default
// name has a non-ASCII letter, which the notice for licence 0 must carry unchanged. Most rewrite
// tests pass licence 4, whose notice is not empty, so that there are usage terms to write.
QMPhotoPtr photo(QMLicenseIdentifier license, const QString& username = QStringLiteral("Jānis Owner"),
                 const QUrl& page = QUrl(QStringLiteral("https://www.flickr.com/photos/10000001@N00/123456789/")))
{
    QMPhotoFields fields;
    fields.nsid = QStringLiteral("123456789");
    fields.title = QStringLiteral("A photo");
    fields.owner = QMPhotoOwner(QStringLiteral("10000001@N00"), username);
    fields.license = license;
    fields.flickrPageURL = page;
    return QMPhoto::create(fields);
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The groups that the rewrite must leave alone.
QVariantMap withoutGroups(QVariantMap tags, const QStringList& dropPrefixes)
{
    // The loop header has no increment because erase() already returns the next entry; advancing
    // an erased iterator would be invalid. The map is a copy, so the caller's tags stay whole.
    for (auto it = tags.begin(); it != tags.end();) {
        bool drop = false;
        // Entries match by prefix: "XMP-" drops every XMP group at once, while
        // "IFD1:ThumbnailOffset" drops a single tag.
        for (const QString& p : dropPrefixes)
            drop = drop || it.key().startsWith(p);
        it = drop ? tags.erase(it) : std::next(it);
    }
    return tags;
}

} // namespace

// The rewrite tests follow one path: a JPEG is put into a temporary directory,
// writeMetadataForPhoto() writes a changed copy beside it and hands back its address, and exiftool
// reads that copy, so the result is judged by a program other than the one that wrote it. The
// source file is compared with its earlier bytes, since the rewrite may not touch it. On failure
// the address argument and the directory must be as they were.
class TestMetadata : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notices_data();
    void notices();
    void programFitsIIM();
    void rewritesFixture_data();
    void rewritesFixture();
    void keepsExistingContactEntries();
    void unreadableFileAnswersFalse_data();
    void unreadableFileAnswersFalse();
    void otherImageTypesAreLeftAlone_data();
    void otherImageTypesAreLeftAlone();
    void photoWithoutPageAddress();
    void largeAndIrregularHeads_data();
    void largeAndIrregularHeads();
};

void TestMetadata::notices_data()
{
    QTest::addColumn<int>("license");
    QTest::addColumn<QString>("notice");
    // The base address comes from the application's info dictionary, so the expected notices
    // follow that setting instead of repeating it.
    const QString cc = platform::Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLCreativeCommonsURL"));
    QVERIFY(!cc.isEmpty());
    QTest::newRow("0") << 0 << QStringLiteral("Copyright Jānis Owner. All Rights Reserved.");
    QTest::newRow("1") << 1 << QStringLiteral("Creative Commons Attribtion Non-Commercial Share Alike. ") + cc + "/licenses/by-nc-sa/3.0";
    QTest::newRow("2") << 2 << QStringLiteral("Creative Commons Attribution Non-Commercial. ") + cc + "/licenses/by-nc/3.0";
    QTest::newRow("3") << 3 << QStringLiteral("Creative Commons Attribution Non-Commercial No Derivatives. ") + cc + "/licenses/by-nc-nd/3.0";
    QTest::newRow("4") << 4 << QStringLiteral("Creative Commons Attribution. ") + cc + "/licenses/by/3.0";
    QTest::newRow("5") << 5 << QStringLiteral("Creative Commons Attribution Share Alike. ") + cc + "/licenses/by-sa/3.0";
    QTest::newRow("6") << 6 << QStringLiteral("Creative Commons Attribution No Derivatives. ") + cc + "/licenses/by-nd/3.0";
    QTest::newRow("7") << 7 << QStringLiteral("No Known Copyright Restrictions");
    QTest::newRow("8") << 8 << QStringLiteral("US Government Work");
    // Numbers on either side of the range with a notice, here 9 and -1, give an empty string
    // rather than some default licence text.
    QTest::newRow("9") << 9 << QString();
    QTest::newRow("-1") << -1 << QString();
}

void TestMetadata::notices()
{
    QFETCH(int, license);
    QFETCH(QString, notice);
    QCOMPARE(PLDownloadToDiskOperation::copyrightNoticeForPhoto(photo(license)), notice);
}

void TestMetadata::programFitsIIM()
{
    const QString program = PLDownloadToDiskOperation::originatingProgram();
    QVERIFY(program.startsWith(QStringLiteral("Pelorin - ")));
    // IIM limits this field to 32 bytes, not characters, hence the UTF-8 size. The prefix "Pelorin
    // - " takes 10 of them, which leaves 22 for the rest.
    QVERIFY2(program.toUtf8().size() <= 32, qPrintable(program));
}

void TestMetadata::rewritesFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("keptSource");       // empty: the page address is written
    QTest::addColumn<QString>("keptUsageTerms");   // empty: the notice is written
    QTest::newRow("no metadata") << "exiv2-empty_no-metadata.jpg" << QString() << QString();
    // A source held only in the IIM block counts as present, so the page address must not be
    // written over it.
    QTest::newRow("IIM only") << "exiftool_IPTC.jpg" << "I'm the source" << QString();
    QTest::newRow("UTF-16 XMP") << "exiftool_XMP.jpg" << "I'm the source" << QString();
    QTest::newRow("conflicting") << "exiftool_MWG.jpg" << QString() << QString();
    QTest::newRow("trailer") << "exiftool_PhotoMechanic.jpg" << "Source" << QString();
    // The one row where both the source and the usage terms are kept.
    QTest::newRow("IPTC reference") << "IPTC-PhotometadataRef-Std2017.1.jpg" << "Source (ref2017.1)"
                                    << "Rights Usage Termns (ref2017.1)";
    QTest::newRow("camera photo") << "pillow_iptc.jpg" << QString() << QString();
}

// Rewrites one fixture and checks the copy in four steps: missing fields are filled and present
// ones kept, all other tags survive, the pixels are equal, and a second rewrite changes nothing.
void TestMetadata::rewritesFixture()
{
    QFETCH(QString, file);
    QFETCH(QString, keptSource);
    QFETCH(QString, keptUsageTerms);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("download.jpg"));
    QVERIFY(QFile::copy(fixture(file), path));
    // QFile::copy() also copies the permissions, so a read-only fixture would give a read-only
    // download.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = readAll(path);
    const QVariantMap tagsBefore = downloadtest::exiftool(path);
    // With an empty map the loops over the earlier tags would pass without comparing anything.
    QVERIFY(!tagsBefore.isEmpty());

    const QMPhotoPtr p = photo(4);
    QUrl sibling;
    QVERIFY(PLDownloadToDiskOperation::writeMetadataForPhoto(p, QUrl::fromLocalFile(path), &sibling));
    QCOMPARE(readAll(path), before);   // the download itself is untouched
    const QFileInfo info(sibling.toLocalFile());
    QCOMPARE(info.absolutePath(), QFileInfo(path).absolutePath());
    // The copy is named after the download, with a hyphen and an upper-case UUID before the
    // extension. The UUID has 32 hex digits and 4 hyphens, which makes 36 characters.
    QVERIFY(QRegularExpression(QStringLiteral("^download-[0-9A-F-]{36}\\.jpg$")).match(info.fileName()).hasMatch());

    const QVariantMap tags = downloadtest::exiftool(sibling.toLocalFile());
    const QString page = p->flickrPageURL().toString();
    // XMP is asked first and IIM second, because a kept source may stand in the IIM block alone.
    const QString source = tags.value(QStringLiteral("XMP-photoshop:Source"), tags.value(QStringLiteral("IPTC:Source"))).toString();
    QCOMPARE(source, keptSource.isEmpty() ? page : keptSource);
    if (keptSource.isEmpty())
        QVERIFY2(!tags.contains(QStringLiteral("IPTC:Source")), "a page address never fits IIM's Source");
    QCOMPARE(tags.value(QStringLiteral("XMP-xmpRights:UsageTerms")).toString(),
             keptUsageTerms.isEmpty() ? PLDownloadToDiskOperation::copyrightNoticeForPhoto(p) : keptUsageTerms);
    // Unlike the source and the usage terms, the program name is expected in every row, whatever
    // the fixture held before. That is why its tag is among the volatile ones below.
    QCOMPARE(tags.value(QStringLiteral("IPTC:OriginatingProgram")).toString(), PLDownloadToDiskOperation::originatingProgram());
    const QVariantMap contact = tags.value(QStringLiteral("XMP-iptcCore:CreatorContactInfo")).toMap();
    // For the reference file only the presence of a web address is checked, as it need not be the
    // photo's page.
    if (file != QLatin1String("IPTC-PhotometadataRef-Std2017.1.jpg"))
        QCOMPARE(contact.value(QStringLiteral("CiUrlWork")).toString(), page);
    else
        QVERIFY(!contact.value(QStringLiteral("CiUrlWork")).toString().isEmpty());
    // The IIM block must declare UTF-8 in every row, so this tag too may differ from the
    // fixture's.
    QCOMPARE(tags.value(QStringLiteral("IPTC:CodedCharacterSet")).toString(), QStringLiteral("UTF8"));

    // Everything that was there stays: IIM, EXIF, maker notes, trailers.
    const QStringList volatileGroups{QStringLiteral("System:"), QStringLiteral("File:"), QStringLiteral("SourceFile"),
                                     QStringLiteral("ExifTool:"), QStringLiteral("XMP-x:"),
                                     QStringLiteral("Photoshop:IPTCDigest"), QStringLiteral("IPTC:CodedCharacterSet"),
                                     QStringLiteral("IPTC:OriginatingProgram"), QStringLiteral("IPTC:EnvelopeRecordVersion"),
                                     QStringLiteral("IPTC:ApplicationRecordVersion"), QStringLiteral("XMP-"),
                                     // positions inside the file, which move with the segments
                                     QStringLiteral("IFD1:ThumbnailOffset")};
    // All XMP groups are left out here because they get their own loop further down, with its own
    // exceptions.
    const QVariantMap keptBefore = withoutGroups(tagsBefore, volatileGroups);
    const QVariantMap keptAfter = withoutGroups(tags, volatileGroups);
    // The loop runs over the earlier tags only, so added tags are no error. A lost tag reads as an
    // invalid value, which differs from the stored one.
    for (auto it = keptBefore.cbegin(); it != keptBefore.cend(); ++it)
        QVERIFY2(keptAfter.value(it.key()) == it.value(), qPrintable(it.key()));
    // Every XMP value that was there is still there.
    for (auto it = tagsBefore.cbegin(); it != tagsBefore.cend(); ++it)
        // (the packet's rdf:about is not kept by the XMP toolkit)
        if (it.key().startsWith(QStringLiteral("XMP-")) && !it.key().startsWith(QStringLiteral("XMP-x:"))
            && it.key() != QLatin1String("XMP-rdf:About"))
            QVERIFY2(tags.value(it.key()) == it.value() || it.key() == QLatin1String("XMP-iptcCore:CreatorContactInfo"),
                     qPrintable(it.key()));

    // The image itself is not re-encoded.
    QImage a(path), b(sibling.toLocalFile());
    // Two null images compare equal, so without this check a pair that failed to load would pass.
    QVERIFY(!a.isNull());
    QCOMPARE(a, b);

    // A file that carries all four fields is copied as it stands.
    QUrl second;
    // Licence 0 has a different notice from licence 4, so replacing the usage terms already in the
    // file would show up as changed bytes.
    QVERIFY(PLDownloadToDiskOperation::writeMetadataForPhoto(photo(0), sibling, &second));
    QCOMPARE(readAll(second.toLocalFile()), readAll(sibling.toLocalFile()));
}

// The contact information is one XMP structure with several entries. Writing it as a whole would
// lose the e-mail address, so the web address has to be merged into what is there.
void TestMetadata::keepsExistingContactEntries()
{
    // A creator contact structure with an e-mail address gains the web address.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("contact.jpg"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("exiv2-empty_no-metadata.jpg")), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QProcess exif;
    // The option -overwrite_original makes exiftool change the file without leaving a backup
    // beside it.
    exif.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                            QStringLiteral("-XMP-iptcCore:CreatorWorkEmail=me@example.org"), path});
    // This is also false when exiftool cannot be started, so the exit code is read only after a
    // real run.
    QVERIFY(exif.waitForFinished(60000));
    QCOMPARE(exif.exitCode(), 0);
    QUrl sibling;
    QVERIFY(PLDownloadToDiskOperation::writeMetadataForPhoto(photo(4), QUrl::fromLocalFile(path), &sibling));
    const QVariantMap contact = downloadtest::exiftool(sibling.toLocalFile()).value(QStringLiteral("XMP-iptcCore:CreatorContactInfo")).toMap();
    QCOMPARE(contact.value(QStringLiteral("CiEmailWork")).toString(), QStringLiteral("me@example.org"));
    QCOMPARE(contact.value(QStringLiteral("CiUrlWork")).toString(), photo(4)->flickrPageURL().toString());
}

void TestMetadata::unreadableFileAnswersFalse_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("HTML page") << QByteArray("<html><body>Not Found</body></html>");
    QTest::newRow("empty") << QByteArray();
    QByteArray cut = readAll(fixture(QStringLiteral("exiftool_IPTC.jpg")));
    // The first 400 bytes still begin like a JPEG, so a look at the opening bytes is not enough to
    // refuse this file.
    QTest::newRow("cut inside its metadata") << cut.left(400);
}

void TestMetadata::unreadableFileAnswersFalse()
{
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
    f.close();
    // The address is preset to a marker value, which shows that a failed rewrite does not write to
    // its output argument.
    QUrl sibling(QStringLiteral("file:///untouched"));
    QVERIFY(!PLDownloadToDiskOperation::writeMetadataForPhoto(photo(4), QUrl::fromLocalFile(path), &sibling));
    QCOMPARE(sibling, QUrl(QStringLiteral("file:///untouched")));
    QCOMPARE(readAll(path), contents);
    // Hidden files are listed too, so a partly written copy under a dotted name would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("broken.jpg")});
}

void TestMetadata::otherImageTypesAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("format");
    // Qt reads and writes TIFF and WebP through image format plugins. Where one is not installed,
    // saving the image fails and the test reports that instead of going on with an empty file.
    QTest::newRow("TIFF") << QByteArray("TIFF");
    QTest::newRow("PNG") << QByteArray("PNG");
    QTest::newRow("WebP") << QByteArray("WEBP");
}

void TestMetadata::otherImageTypesAreLeftAlone()
{
    // Images that are not JPEGs, under a photo's name (a TIFF once made the
    // rewrite write into the read-only file it was reading): only JPEGs are
    // rewritten; the file keeps its bytes and no copy is left.
    QFETCH(QByteArray, format);
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    // The format is given explicitly, since QImage would otherwise choose JPEG from the file name.
    QVERIFY(image.save(path, format.constData()));
    const QByteArray before = readAll(path);
    QUrl sibling(QStringLiteral("file:///untouched"));
    QVERIFY(!PLDownloadToDiskOperation::writeMetadataForPhoto(photo(4), QUrl::fromLocalFile(path), &sibling));
    QCOMPARE(sibling, QUrl(QStringLiteral("file:///untouched")));
    QCOMPARE(readAll(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("photo.jpg")});
}

void TestMetadata::photoWithoutPageAddress()
{
    // No page address: Source and the contact address stay absent, the rest
    // is written. (A photo's page address is made from its ids, so only an
    // id-less photo has none.)
    QMPhotoFields fields;
    // Licence 7 has a fixed notice, so the usage terms can be checked although the photo has no
    // owner name.
    fields.license = 7;
    const QMPhotoPtr p = QMPhoto::create(fields);
    // The case exists only if a photo without ids really has no address; otherwise the test is
    // skipped, not failed.
    if (!p->flickrPageURL().isEmpty())
        QSKIP("every photo has a page address");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("exiv2-empty_no-metadata.jpg")), path));
    QUrl sibling;
    QVERIFY(PLDownloadToDiskOperation::writeMetadataForPhoto(p, QUrl::fromLocalFile(path), &sibling));
    const QVariantMap tags = downloadtest::exiftool(sibling.toLocalFile());
    QVERIFY(!tags.contains(QStringLiteral("XMP-photoshop:Source")));
    QCOMPARE(tags.value(QStringLiteral("XMP-xmpRights:UsageTerms")).toString(), QStringLiteral("No Known Copyright Restrictions"));
}

void TestMetadata::largeAndIrregularHeads_data()
{
    QTest::addColumn<int>("bigSegments");     // APP15 segments of 65,533 bytes after the start
    QTest::addColumn<bool>("strayBytes");     // bytes between two segments, which exiv2 passes over
    // Six segments of 65,537 bytes each, marker included, put 393,222 bytes in front of the JPEG's
    // own first segment.
    QTest::newRow("head beyond the first read") << 6 << false;
    QTest::newRow("stray bytes between segments") << 0 << true;
    QTest::newRow("both") << 2 << true;
}

void TestMetadata::largeAndIrregularHeads()
{
    // The rewrite reads the JPEG's head and copies the rest of the file
    // as it stands: a head of several hundred kilobytes is read in full, a
    // head whose segments do not follow one another goes to exiv2 whole,
    // and either way the image data after the head is kept byte for byte.
    QFETCH(int, bigSegments);
    QFETCH(bool, strayBytes);
    // A varied pattern instead of one plain colour gives the encoder a sizeable run of image data
    // to compare later.
    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 3) & 0xff, ((x ^ y) * 5) & 0xff));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, "JPEG", 90));
    }
    QVERIFY(jpeg.startsWith("\xff\xd8"));
    QByteArray inserted;
    for (int i = 0; i < bigSegments; ++i) {
        inserted += QByteArray("\xff\xef\xff\xff", 4);   // APP15, length 65,535
        // The length field counts its own two bytes, so 65,535 leaves 65,533 for the contents.
        // Each segment is filled with its own letter, which lets the check at the end look for
        // each one separately.
        inserted += QByteArray(65533, char('a' + i));
    }
    if (strayBytes)
        inserted += QByteArray("\x00\x00\x00", 3);
    // Offset 2 is directly after the start-of-image marker. The stray zeros therefore come after
    // the large segments, if there are some, and before the JPEG's own first segment.
    jpeg.insert(2, inserted);
    // Where the entropy-coded data begins: after the start-of-scan segment.
    const qsizetype sos = jpeg.indexOf(QByteArray("\xff\xda", 2));
    QVERIFY(sos > 0);
    // The two length bytes are big-endian and count themselves but not the marker. For a scan of
    // three components they are 00 0c, so the data begins at sos + 2 + 12. The casts keep bytes
    // from 0x80 up from turning negative.
    const qsizetype dataStart = sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
    const QByteArray imageData = jpeg.mid(dataStart);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("irregular.jpg"));
    {
        // The file closes at the end of this block, so all its bytes are written out before the
        // rewrite opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(jpeg), jpeg.size());
    }
    QUrl sibling;
    QVERIFY(PLDownloadToDiskOperation::writeMetadataForPhoto(photo(4), QUrl::fromLocalFile(path), &sibling));
    QCOMPARE(readAll(path), jpeg);
    const QByteArray rewritten = readAll(sibling.toLocalFile());
    // The head may grow, so the image data is looked for at the end of the copy and not at its old
    // offset.
    QVERIFY(rewritten.endsWith(imageData));
    // The large segments belong to the head, which is rebuilt, so their survival is checked
    // separately from the image data.
    for (int i = 0; i < bigSegments; ++i)
        QVERIFY(rewritten.contains(QByteArray(65533, char('a' + i))));
    const QVariantMap tags = downloadtest::exiftool(sibling.toLocalFile());
    QCOMPARE(tags.value(QStringLiteral("XMP-photoshop:Source")).toString(), photo(4)->flickrPageURL().toString());
    QCOMPARE(tags.value(QStringLiteral("XMP-xmpRights:UsageTerms")).toString(),
             PLDownloadToDiskOperation::copyrightNoticeForPhoto(photo(4)));
    QCOMPARE(tags.value(QStringLiteral("IPTC:OriginatingProgram")).toString(), PLDownloadToDiskOperation::originatingProgram());
    QCOMPARE(QImage::fromData(rewritten), QImage::fromData(jpeg));

    // Nothing to add: the copy is the file, byte for byte.
    QUrl second;
    // The first copy already has all the fields, so this run takes it as input and must add
    // nothing, even with a large or irregular head.
    QVERIFY(PLDownloadToDiskOperation::writeMetadataForPhoto(photo(4), sibling, &second));
    QCOMPARE(readAll(second.toLocalFile()), rewritten);
}

// QImage works without a GUI application, so a core application is enough here.
QTEST_GUILESS_MAIN(TestMetadata)
#include "tst_metadata.moc"
