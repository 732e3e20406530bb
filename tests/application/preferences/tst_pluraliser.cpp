/*
 * Looks up count-to-text transformers by their registered names, feeds them values of many types
 * and compares the texts that come back. Registration has to run first, because the lookup helper
 * ends the whole run on an unknown name. One test changes the result through a translator
 * installed only for its duration, and the last builds a transformer directly, without the
 * registry.
 */
#include <QtTest>
#include <QTranslator>

#include "appkit/ValueTransformer.h"
#include "preferences/PLPluralisingValueTransformer.h"

namespace {

// A localized table that translates only the plural format.
class PluralFormatTranslator : public QTranslator {
public:
    // A translator that reports itself empty makes installTranslator() return false, and nothing
    // is ever loaded from a file here.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // The numbered placeholders swap the order of the arguments: 3 and "Downloads" become
        // "Downloads: 3".
        if (qstrcmp(context, "Localizable") == 0 && qstrcmp(sourceText, "%d %@") == 0)
            return QStringLiteral("%2$@: %1$d");
        // A null string means "not translated here", so the lookup goes on and ends with the
        // source text.
        return QString();
    }
};

QVariant transformed(const QString& name, const QVariant& value)
{
    const auto transformer = platform::ValueTransformer::valueTransformerForName(name);
    // QVERIFY cannot be used here, since on failure it returns without a value.
    if (!transformer)
        qFatal("transformer %s is not registered", qPrintable(name));
    return transformer->transformedValue(value);
}

} // namespace

class TestPluraliser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        PLPluralisingValueTransformer::registerNamedTransformers();
    }

    void countTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        const QString downloads = QStringLiteral("PLDownloadPluraliser");
        const QString photos = QStringLiteral("PLPhotoPluraliser");
        QTest::newRow("one download") << downloads << QVariant(1) << "1 Download";
        QTest::newRow("no downloads") << downloads << QVariant(0) << "0 Downloads";
        QTest::newRow("two downloads") << downloads << QVariant(qint64(2)) << "2 Downloads";
        // Only a count of exactly 1 takes the singular; 0 and negative counts take the plural.
        QTest::newRow("minus one") << downloads << QVariant(-1) << "-1 Downloads";
        QTest::newRow("unsigned") << downloads << QVariant(quint32(12)) << "12 Downloads";
        QTest::newRow("string one") << downloads << QVariant(QStringLiteral("1")) << "1 Download";
        QTest::newRow("string abc reads 0") << downloads << QVariant(QStringLiteral("abc")) << "0 Downloads";
        // Leading space is skipped and reading stops at the first non-digit, so " 42 files" counts
        // as 42.
        QTest::newRow("string with leading digits") << downloads << QVariant(QStringLiteral(" 42 files")) << "42 Downloads";
        // Rounding would give 2 and the plural; cutting off the fraction gives 1 and the singular.
        QTest::newRow("real truncates") << photos << QVariant(1.9) << "1 Photo";
        QTest::newRow("boolean true") << photos << QVariant(true) << "1 Photo";
        QTest::newRow("many photos") << photos << QVariant(1000) << "1000 Photos";
    }
    void countTexts()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        const QVariant result = transformed(name, value);
        // toString() would also convert other types, so the type is compared separately from the
        // text.
        QCOMPARE(result.metaType(), PLPluralisingValueTransformer::transformedValueClass());
        QCOMPARE(result.toString(), expected);
    }

    void valuesWithoutCount()
    {
        QVERIFY(!transformed("PLPhotoPluraliser", QVariant()).isValid());
        const QVariant date(QDate(2013, 10, 5));
        // A value that cannot be read as a count comes back unchanged, not as text.
        QCOMPARE(transformed("PLPhotoPluraliser", date), date);
        const QVariant list(QVariantList{1, 2});
        QCOMPARE(transformed("PLPhotoPluraliser", list), list);
        QVERIFY(!platform::ValueTransformer::valueTransformerForName("PLPhotoPluraliser")->allowsReverseTransformation());
    }

    void localizedPluralFormat()
    {
        PluralFormatTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Both texts are made while the translator is installed. A failing QCOMPARE leaves the
        // function at once, so the comparisons wait until it is removed.
        const QString plural = transformed("PLDownloadPluraliser", 3).toString();
        const QString singular = transformed("PLDownloadPluraliser", 1).toString();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(plural, QStringLiteral("Downloads: 3"));
        // The swapped format does not reach the singular, which would otherwise read "Download:
        // 1".
        QCOMPARE(singular, QStringLiteral("1 Download"));
    }

    void texts()
    {
        PLPluralisingValueTransformer transformer(QStringLiteral("Pelican"), QStringLiteral("Pelicans"));
        QCOMPARE(transformer.transformedValue(2).toString(), QStringLiteral("2 Pelicans"));
        // New texts take effect from the next transformation on.
        transformer.setSingularText(QStringLiteral("Heron"));
        transformer.setPluralText(QStringLiteral("Herons"));
        QCOMPARE(transformer.singularText(), QStringLiteral("Heron"));
        QCOMPARE(transformer.pluralText(), QStringLiteral("Herons"));
        QCOMPARE(transformer.transformedValue(1).toString(), QStringLiteral("1 Heron"));
        QCOMPARE(transformer.transformedValue(5).toString(), QStringLiteral("5 Herons"));
    }
};

QTEST_GUILESS_MAIN(TestPluraliser)
#include "tst_pluraliser.moc"
