// Format texts, errors, property lists and the bundle.
#include <QtTest>

#include "foundation/Bundle.h"
#include "foundation/Error.h"
#include "foundation/ProcessInfo.h"
#include "foundation/PropertyList.h"
#include "foundation/StringWithFormat.h"

using namespace platform;

// Checks the text, error, property list, bundle and process helpers against fixed expected
// results. The format and property list tests are table-driven: a slot ending in _data fills rows,
// and its partner runs once for each row. Error values link the parts, since the formatter prints
// them and QVariant carries them. The property list writer also builds the information file that
// the bundle test reads. That bundle test redirects the process-wide main bundle and leaves it
// redirected, so checks on the real main bundle have to run before that step.
class TextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatTable_data();
    void formatTable();
    void formatArgumentKinds();
    void errorDefaults();
    void errorInVariant();
    void propertyListRoundTrip_data();
    void propertyListRoundTrip();
    void propertyListBinary();
    void propertyListLargeIntegers();
    void propertyListRejectsGarbage_data();
    void propertyListRejectsGarbage();
    void bundleResources();
    void globallyUniqueStrings();
};

// Each row streams its values in the order of the three columns: format, arguments, expected text.
// The column names and types have to match the QFETCH calls in formatTable().
void TextTest::formatTable_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expected");

    const Error error(QStringLiteral("PLTestDomain"), 7,
                      {{ErrorKey::LocalizedDescription, QStringLiteral("The photo could not be saved.")}});
    QTest::newRow("object string") << "Photos by %@" << QVariantList{QStringLiteral("Ann")} << "Photos by Ann";
    QTest::newRow("object integer") << "%@ photos" << QVariantList{QVariant::fromValue(qint64(42))} << "42 photos";
    QTest::newRow("object double") << "%@" << QVariantList{2.5} << "2.5";
    QTest::newRow("object error") << "Failed: %@" << QVariantList{QVariant::fromValue(error)}
                                  << "Failed: The photo could not be saved.";
    // An argument that is present but invalid prints as (null). That differs from the "missing
    // argument" row below, where a directive with no argument left prints nothing.
    QTest::newRow("object none") << "[%@]" << QVariantList{QVariant()} << "[(null)]";
    QTest::newRow("long") << "%ld of %ld" << QVariantList{qint64(3), qint64(-12)} << "3 of -12";
    // This is 2^64 - 1. Passing it through a signed 64-bit integer on the way would print -1.
    QTest::newRow("unsigned long") << "%lu items" << QVariantList{QVariant::fromValue(quint64(18446744073709551615ull))}
                                   << "18446744073709551615 items";
    QTest::newRow("int") << "%d%%" << QVariantList{50} << "50%";
    // The double nearest to 1.005 lies slightly below it and would round to 1.00. Adding 1e-9
    // moves the value clearly past the midpoint, so 1.01 is the one right answer.
    QTest::newRow("two decimals") << "%.2f MB" << QVariantList{1.005 + 1e-9} << "1.01 MB";
    QTest::newRow("four decimals negative") << "%.4f, %.4f" << QVariantList{-33.86786, 151.20732} << "-33.8679, 151.2073";
    // Both numbers are exact in binary, so these are true ties and go to the even digit: 0.25 lies
    // between 0.2 and 0.3 and gives 0.2, while -2.75 lies between -2.7 and -2.8 and gives -2.8.
    QTest::newRow("exact tie rounds to even") << "%.1f %.1f" << QVariantList{0.25, -2.75} << "0.2 -2.8";
    // The sign survives even when all remaining digits are zero, as in C's printf.
    QTest::newRow("negative zero rounding") << "%.2f" << QVariantList{-0.001} << "-0.00";
    QTest::newRow("default precision") << "%f" << QVariantList{0.5} << "0.500000";
    QTest::newRow("int as double") << "%.1f" << QVariantList{3} << "3.0";
    // A double given to an integer directive is cut toward zero, not rounded, so 7.9 gives 7.
    QTest::newRow("double as long") << "%ld" << QVariantList{7.9} << "7";
    QTest::newRow("percent") << "100%% sure" << QVariantList{} << "100% sure";
    // Numbered directives pick their argument by a position counted from 1, so the second argument
    // prints first. The next row uses one argument twice.
    QTest::newRow("positional") << "%2$@ %1$@" << QVariantList{QStringLiteral("world"), QStringLiteral("hello")}
                                << "hello world";
    QTest::newRow("positional long") << "%1$ld/%1$ld" << QVariantList{qint64(5)} << "5/5";
    QTest::newRow("missing argument") << "%@ and %@" << QVariantList{QStringLiteral("one")} << "one and ";
    // An unknown directive is copied through unchanged, percent sign included, and the supplied
    // argument leaves no trace in the result.
    QTest::newRow("malformed directive") << "50%k off" << QVariantList{1} << "50%k off";
    QTest::newRow("trailing percent") << "rate 5%" << QVariantList{} << "rate 5%";
    // 42 is padded on the left to five places, and the minus flag pads "ab" on the right to four.
    // -2.25 is a tie that rounds to -2.2, then a zero goes between sign and digits to reach five
    // characters: -02.2.
    QTest::newRow("width") << "[%5d|%-4@|%05.1f]" << QVariantList{42, QStringLiteral("ab"), -2.25}
                           << "[   42|ab  |-02.2]";
    QTest::newRow("hex") << "%x %X %#x" << QVariantList{255, 255, 255} << "ff FF 0xff";
    // The smallest qint64 has no positive counterpart in its type, so code that negates first and
    // prints the digits afterwards would overflow here.
    QTest::newRow("long long min") << "%lld" << QVariantList{QVariant::fromValue(std::numeric_limits<qint64>::min())}
                                   << "-9223372036854775808";
    // The directive ends at its first at sign. The second one is plain text, which matters for map
    // addresses of this shape.
    QTest::newRow("object then at sign") << "/?q=%@@%.6f,%.6f" << QVariantList{QStringLiteral("Sydney"), -33.868, 151.2093}
                                         << "/?q=Sydney@-33.868000,151.209300";
    QTest::newRow("directive then letters") << "%dpx" << QVariantList{12} << "12px";
    QTest::newRow("dimensions") << "%ld x %ld" << QVariantList{qint64(1024), qint64(768)} << "1024 x 768";
    QTest::newRow("numeric string as int") << "%d" << QVariantList{QStringLiteral("12")} << "12";
    QTest::newRow("non-latin") << "\u201C%@\u201D" << QVariantList{QStringLiteral("Zürich")} << "\u201CZürich\u201D";
}

// Goes through the list form of the formatter, where the arguments are already QVariants.
// formatArgumentKinds() covers the form that takes plain C++ values.
void TextTest::formatTable()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(StringWithFormatList(format, arguments), expected);
}

// Passes native C++ values straight to StringWithFormat, so each argument type used here must have
// a conversion; a type without one would break the build rather than a comparison.
void TextTest::formatArgumentKinds()
{
    enum Size { Small = 2 };
    const unsigned short us = 9;
    const long l = -4;
    // Above the signed 32-bit maximum of 2147483647 but within unsigned 32 bits, so the value also
    // fits where long has 32 bits.
    const unsigned long ul = 4000000000ul;
    const char* pointer = "tag";
    const Error error(QStringLiteral("D"), 3);
    QCOMPARE(StringWithFormat("%@ %@ %@", "literal", pointer, QStringLiteral("qt")), QStringLiteral("literal tag qt"));
    QCOMPARE(StringWithFormat("%d %ld %lu %d", us, l, ul, Small), QStringLiteral("9 -4 4000000000 2"));
    // A bool printed as an object becomes 1, not "true".
    QCOMPARE(StringWithFormat("%.2f %@", 1.5f, true), QStringLiteral("1.50 1"));
    QCOMPARE(StringWithFormat("<%@>", QUrl(QStringLiteral("https://example.org/a?b=1"))),
             QStringLiteral("<https://example.org/a?b=1>"));
    QCOMPARE(StringWithFormat("%@", error), error.localizedDescription());
    // The format itself may be a QString, and a QVariant argument is unwrapped to the value it
    // holds instead of being nested in another variant.
    QCOMPARE(StringWithFormat(QStringLiteral("%@ %@"), QVariant(5), std::string("std")), QStringLiteral("5 std"));
    QCOMPARE(StringWithFormat("no arguments"), QStringLiteral("no arguments"));
}

void TextTest::errorDefaults()
{
    const Error none;
    QVERIFY(none.isNull());
    QVERIFY(!none);

    // With no user information given, the description is built from the domain and the code:
    // NSURLErrorDomain and -1001 are put into a fixed sentence.
    const Error plain(ErrorDomain::URL, URLErrorCode::TimedOut);
    QVERIFY(plain);
    QCOMPARE(plain.localizedDescription(),
             QStringLiteral("The operation couldn\u2019t be completed. (NSURLErrorDomain error -1001.)"));
    // The description alone has a fallback text. The other fields stay null when unset, so callers
    // can tell "not given" apart from a real text.
    QVERIFY(plain.localizedFailureReason().isNull());
    QVERIFY(plain.localizedRecoverySuggestion().isNull());
    QVERIFY(plain.failingURLString().isNull());
    QVERIFY(!plain.underlyingError());

    // An explicit description replaces the built sentence. The underlying error travels inside the
    // same map, wrapped in a QVariant.
    const Error full(QStringLiteral("PLDownloadToDiskErrorDomain"), 1,
                     {{ErrorKey::LocalizedDescription, QStringLiteral("Not allowed")},
                      {ErrorKey::LocalizedFailureReason, QStringLiteral("The owner forbids it")},
                      {ErrorKey::LocalizedRecoverySuggestion, QStringLiteral("Ask the owner")},
                      {ErrorKey::FailingURLString, QStringLiteral("https://example.org/p.jpg")},
                      {ErrorKey::UnderlyingError, QVariant::fromValue(plain)}});
    QCOMPARE(full.localizedDescription(), QStringLiteral("Not allowed"));
    QCOMPARE(full.localizedFailureReason(), QStringLiteral("The owner forbids it"));
    QCOMPARE(full.localizedRecoverySuggestion(), QStringLiteral("Ask the owner"));
    QCOMPARE(full.failingURLString(), QStringLiteral("https://example.org/p.jpg"));
    // A failed QVERIFY returns from the test, so the dereference on the next line is reached only
    // when an underlying error exists.
    QVERIFY(full.underlyingError());
    QCOMPARE(*full.underlyingError(), plain);
    QVERIFY(!(full == plain));
}

void TextTest::errorInVariant()
{
    const Error e(ErrorDomain::POSIX, 2);
    const QVariant v = QVariant::fromValue(e);
    QCOMPARE(v.value<Error>(), e);
    // The type must also be found at run time by its qualified name, not just through the template
    // calls above.
    QVERIFY(QMetaType::fromName("platform::Error").isValid());
    // Errors are compared by value inside user-info dictionaries too.
    QCOMPARE(QVariantMap({{QStringLiteral("e"), v}}), QVariantMap({{QStringLiteral("e"), QVariant::fromValue(e)}}));
}

// Each value has to survive a trip through XML and compare equal afterwards, so the rows keep to
// types and precisions the format can hold.
void TextTest::propertyListRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    // XML property lists keep whole seconds.
    const QDateTime date(QDate(2024, 2, 29), QTime(13, 45, 10), QTimeZone::utc());
    // The ampersand and angle brackets have to be escaped on writing, or the XML would no longer
    // parse.
    QTest::newRow("string") << QVariant(QStringLiteral("Zürich & <tags>"));
    QTest::newRow("empty string") << QVariant(QString(QLatin1String("")));
    QTest::newRow("integer") << QVariant::fromValue(qint64(123456789012));
    QTest::newRow("negative integer") << QVariant::fromValue(qint64(-42));
    QTest::newRow("smallest integer") << QVariant::fromValue(std::numeric_limits<qint64>::min());
    // -0.125 is exact in binary and short in decimal, so writing it as text loses nothing.
    QTest::newRow("real") << QVariant(-0.125);
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("false") << QVariant(false);
    // The length is passed because the first byte is zero: measured as a C string, the data would
    // be empty.
    QTest::newRow("data") << QVariant(QByteArray("\x00\x01\xff binary", 10));
    QTest::newRow("date") << QVariant(date);
    // The empty list and the empty map inside the list check that containers without children are
    // kept rather than dropped.
    QTest::newRow("nested") << QVariant(QVariantMap{
        {QStringLiteral("list"), QVariantList{QVariant::fromValue(qint64(1)), QStringLiteral("two"), QVariant(3.5),
                                              QVariantList{}, QVariantMap{}}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("flag"), true},
                                            {QStringLiteral("bytes"), QByteArray("abc")}}},
        {QStringLiteral("date"), date}});
}

// Takes each row along two paths, first through memory and then through a file, and expects the
// same value from both.
void TextTest::propertyListRoundTrip()
{
    QFETCH(QVariant, value);
    const QByteArray xml = PropertyList::toXmlData(value);
    QVERIFY(xml.startsWith("<?xml"));
    QString why;
    const QVariant back = PropertyList::readData(xml, &why);
    // Tested before the comparison so that a parse failure shows the reader's own reason instead
    // of a bare mismatch.
    QVERIFY2(back.isValid(), qPrintable(why));
    QCOMPARE(back, value);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("value.plist"));
    QVERIFY(PropertyList::writeXmlFile(value, path, &why));
    QCOMPARE(PropertyList::readFile(path), value);
}

void TextTest::propertyListBinary()
{
    // A binary property list as written by Python's plistlib.
    const QByteArray binary = QByteArray::fromBase64(
        "YnBsaXN0MDDSAQIDBFVjb3VudFRuYW1lEAVUdGVzdAgNExgaAAAAAAAAAQEAAAAAAAAABQAAAAAAAAAAAAAAAAAAAB8=");
    // The call is the same one used for XML and gets no hint about the form, so the reader has to
    // tell binary from XML by the bytes.
    const QVariant v = PropertyList::readData(binary);
    QCOMPARE(v.metaType().id(), int(QMetaType::QVariantMap));
    QCOMPARE(v.toMap().value(QStringLiteral("count")).toLongLong(), 5);
    QCOMPARE(v.toMap().value(QStringLiteral("name")).toString(), QStringLiteral("test"));
}

void TextTest::propertyListLargeIntegers()
{
    const QVariant v = PropertyList::readData(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
        "<integer>18446744073709551615</integer><integer>-1</integer><integer>9223372036854775807</integer>"
        "</array></plist>");
    const QVariantList list = v.toList();
    // Guards the at() calls below, which must not go past the end of the list.
    QCOMPARE(list.size(), 3);
    // Too large for qint64, whose maximum is 9223372036854775807, so it must come back unsigned.
    // Forced into a signed type it would equal the -1 that follows it.
    QCOMPARE(list.at(0), QVariant::fromValue(quint64(18446744073709551615ull)));
    QCOMPARE(list.at(1), QVariant::fromValue(qint64(-1)));
    QCOMPARE(list.at(2), QVariant::fromValue(std::numeric_limits<qint64>::max()));
    // What cannot be written faithfully is not written at all.
    QVERIFY(PropertyList::toXmlData(QVariant::fromValue(quint64(18446744073709551615ull))).isEmpty());
    // QSize has no property list counterpart. One such value inside a map empties the whole
    // output; the entry is not silently left out.
    QVERIFY(PropertyList::toXmlData(QVariantMap{{QStringLiteral("size"), QSize(1, 2)}}).isEmpty());
    QTemporaryDir dir;
    QString why;
    // A refused write returns false, gives a reason and leaves no file behind, so a reader never
    // meets a partial list.
    QVERIFY(!PropertyList::writeXmlFile(QVariant::fromValue(QSize(1, 2)), dir.filePath(QStringLiteral("x.plist")), &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.plist"))));
}

void TextTest::propertyListRejectsGarbage_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("hello, world");
    // Correct as far as it goes but cut off with elements still open; the reader must not hand
    // back the part it has already seen.
    QTest::newRow("truncated xml") << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>");
    // Begins with the signature of a binary property list, so a look at the first bytes is not
    // enough to reject it.
    QTest::newRow("bad binary") << QByteArray("bplist00\x01\x02\x03garbage", 19);
}

void TextTest::propertyListRejectsGarbage()
{
    QFETCH(QByteArray, data);
    QString why;
    QVERIFY(!PropertyList::readData(data, &why).isValid());
    QVERIFY(!why.isEmpty());
    // The reason still holds the message from the call above. Looking for the path, rather than
    // for any text, shows that it was replaced.
    QVERIFY(!PropertyList::readFile(QStringLiteral("/nonexistent/file.plist"), &why).isValid());
    QVERIFY(why.contains(QStringLiteral("/nonexistent/file.plist")));
}

void TextTest::bundleResources()
{
    QTemporaryDir dir;
    QVERIFY(PropertyList::writeXmlFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.test")},
                                                   {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2")},
                                                   {QStringLiteral("PLNumber"), 5}},
                                       dir.filePath(QStringLiteral("Info.plist"))));
    // An empty file will do, since the checks below look up its path and never read its content.
    QFile f(dir.filePath(QStringLiteral("Window.ui")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    Bundle bundle(dir.path());
    QCOMPARE(bundle.bundleIdentifier(), QStringLiteral("org.example.test"));
    QCOMPARE(bundle.shortVersionString(), QStringLiteral("1.2"));
    QCOMPARE(bundle.objectForInfoDictionaryKey(QStringLiteral("PLNumber")).toInt(), 5);
    // The string accessor does not convert: the number 5 is readable as an object, yet gives a
    // null string, just like a missing key.
    QVERIFY(bundle.stringForInfoDictionaryKey(QStringLiteral("PLNumber")).isNull());
    QVERIFY(bundle.stringForInfoDictionaryKey(QStringLiteral("Missing")).isNull());
    // The canonical path resolves symbolic links. Where the temporary directory sits behind one,
    // the plain path would name the same file but differ as text.
    const QString ui = QFileInfo(dir.filePath(QStringLiteral("Window.ui"))).canonicalFilePath();
    QCOMPARE(bundle.pathForResource(QStringLiteral("Window"), QStringLiteral("ui")), ui);
    QCOMPARE(bundle.pathForResource(QStringLiteral("Window.ui"), QString()), ui);
    // Repeating an extension that the name already carries must not lead to a search for
    // "Window.ui.ui".
    QCOMPARE(bundle.pathForResource(QStringLiteral("Window.ui"), QStringLiteral("ui")), ui);
    QVERIFY(bundle.pathForResource(QStringLiteral("Other"), QStringLiteral("ui")).isNull());
    QVERIFY(bundle.pathForResource(QStringLiteral("../Info"), QStringLiteral("plist")).isNull());

    // Untranslated text is its own key.
    QCOMPARE(bundle.localizedString(QStringLiteral("Downloads")), QStringLiteral("Downloads"));
    QCOMPARE(LocalizedString(QStringLiteral("%ld photos")), QStringLiteral("%ld photos"));

    // The main bundle is the program tree's share/pelorin beside bin/.
    const QString expected = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pelorin"))
                                 .canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so these checks drop out when
    // the test runs outside the program tree.
    if (!expected.isEmpty()) {
        QCOMPARE(Bundle::mainBundle().resourcePath(), expected);
        // The built bundle's information list names the program.
        if (QFile::exists(expected + QStringLiteral("/Info.plist")))
            QVERIFY(!Bundle::mainBundle().bundleIdentifier().isEmpty());
    }
    // The reference is taken before the redirection. Finding the same address afterwards shows
    // that the bundle is changed in place, so references held elsewhere stay valid and see the new
    // path.
    Bundle& main = Bundle::mainBundle();
    Bundle::setMainBundleResourcePath(dir.path());
    QCOMPARE(&Bundle::mainBundle(), &main);
    QCOMPARE(Bundle::mainBundle().bundleIdentifier(), QStringLiteral("org.example.test"));
}

void TextTest::globallyUniqueStrings()
{
    // Anchored at both ends: uppercase hexadecimal groups of 8, 4, 4, 4 and 12 digits with hyphens
    // between them, 36 characters in all.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // A set drops duplicates, so a final size of 1000 means that no string came twice.
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString s = ProcessInfo::globallyUniqueString();
        QVERIFY2(form.match(s).hasMatch(), qPrintable(s));
        seen.insert(s);
    }
    QCOMPARE(seen.size(), 1000);
    QVERIFY(!ProcessInfo::operatingSystemVersionString().isEmpty());
}

// Creates a QCoreApplication, which applicationDirPath() needs, without requiring a display.
QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
