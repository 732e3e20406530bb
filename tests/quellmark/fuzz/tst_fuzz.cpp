// Builds the response parser's libFuzzer target and runs it.
#include <QtTest>

#include "support/Fixtures.h"
#include "support/FuzzTarget.h"

// Compiles the parser's fuzz target, gathers a corpus of seeds and recorded answers, then runs the
// target on that corpus within limits on runs, time, input length and memory. The build comes
// first because the run starts the program it leaves in the build folder. Without clang the test
// is skipped, not failed.
class TestFuzz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parserSurvivesArbitraryAnswers()
    {
        if (fuzztarget::clang().isEmpty())
            QSKIP("clang++-14 (libFuzzer) is not installed");
        const QString build = QStringLiteral(FUZZ_BUILD_DIR);
        QVERIFY(fuzztarget::build(QStringLiteral(CMAKE_COMMAND_PATH), QStringLiteral(FUZZ_PROJECT_DIR), build,
                                  QStringLiteral(FUZZ_PREFIX_PATH)));

        // A fresh corpus each run: the seeds and the recorded answers.
        fuzztarget::Corpus corpus;
        QVERIFY(corpus.isValid());
        const auto copyAll = [&corpus](const QString& folder, const QByteArray& prefix) {
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
                QFile in(file.filePath());
                QVERIFY(in.open(QIODevice::ReadOnly));
                QVERIFY(corpus.add(prefix + in.readAll()));
            }
        };
        copyAll(QStringLiteral(FUZZ_CORPUS_DIR), {});
        const QString fixtures = testsupport::fixturesDir() + QStringLiteral("/flickr");
        // The target takes two bytes off the front as page size and page: 0x30 gives 48 * 3 - 10 =
        // 134, 0x01 gives 1 - 5 = -4.
        copyAll(fixtures + QStringLiteral("/json"), QByteArray("\x30\x01", 2));
        copyAll(fixtures + QStringLiteral("/original_files"), QByteArray("\x30\x01", 2));
        // A missing folder lists no files and fails nothing above, so the count has to show it.
        QVERIFY(corpus.size() > 3);

        QVERIFY(fuzztarget::run(build + QStringLiteral("/quellmark_fuzz_parser"),
                    {"-runs=60000", "-max_total_time=120", "-max_len=16384", "-rss_limit_mb=1024", "-timeout=10",
                     corpus.path()},
                    corpus.path()));
    }
};

QTEST_GUILESS_MAIN(TestFuzz)
#include "tst_fuzz.moc"
