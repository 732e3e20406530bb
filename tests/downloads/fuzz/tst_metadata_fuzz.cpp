// Builds the metadata rewrite's libFuzzer target and runs it over the fixture
// JPEGs and small TIFF, PNG and WebP files.
#include <QtTest>

#include "support/FuzzTarget.h"

#include <QImage>

class TestMetadataFuzz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rewriteSurvivesArbitraryFiles()
    {
        if (fuzztarget::clang().isEmpty())
            QSKIP("clang++-14 (libFuzzer) is not installed");
        const QString build = QStringLiteral(FUZZ_BUILD_DIR);
        QVERIFY(fuzztarget::build(QStringLiteral(CMAKE_COMMAND_PATH), QStringLiteral(FUZZ_PROJECT_DIR), build,
                                  QStringLiteral(FUZZ_PREFIX_PATH)));

        // A fresh corpus each run: every fixture JPEG with each choice of
        // fields, and other image types under a photo's name.
        fuzztarget::Corpus corpus;
        QVERIFY(corpus.isValid());
        const auto add = [&corpus](const QByteArray& bytes) { QVERIFY(corpus.add(bytes)); };
        const QString images = qEnvironmentVariable("PELORIN_FIXTURES_DIR") + QStringLiteral("/images");
        for (const QFileInfo& file : QDir(images).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
            QFile in(file.filePath());
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray bytes = in.readAll();
            add(QByteArray(1, '\x07') + bytes);
            add(QByteArray(1, '\x00') + bytes);
        }
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        for (const char* format : {"TIFF", "PNG", "WEBP"}) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY2(image.save(&buffer, format), format);
            add(QByteArray(1, '\x07') + bytes);
        }
        QVERIFY(corpus.size() > 8);

        QVERIFY(fuzztarget::run(build + QStringLiteral("/metadata_fuzz_rewrite"),
                    {"-runs=40000", "-max_total_time=120", "-max_len=131072", "-rss_limit_mb=1024", "-timeout=10",
                     "-seed=1", corpus.path()},
                    corpus.path()));
    }
};

QTEST_MAIN(TestMetadataFuzz)
#include "tst_metadata_fuzz.moc"
