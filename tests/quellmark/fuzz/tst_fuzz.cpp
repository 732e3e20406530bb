// Builds the response parser's libFuzzer target and runs it.
#include <QtTest>

#include "support/Fixtures.h"

class TestFuzz : public QObject {
    Q_OBJECT

    static bool run(const QString& program, const QStringList& arguments, const QString& directory = {})
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (!directory.isEmpty())
            process.setWorkingDirectory(directory);
        process.start(program, arguments);
        if (!process.waitForFinished(-1))
            return false;
        const QByteArray output = process.readAll();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning().noquote() << program << arguments.join(' ') << "\n" << output.right(8000);
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void parserSurvivesArbitraryAnswers()
    {
        const QString clang = QStandardPaths::findExecutable(QStringLiteral("clang++-14"));
        if (clang.isEmpty())
            QSKIP("clang++-14 (libFuzzer) is not installed");
        const QString build = QStringLiteral(FUZZ_BUILD_DIR);
        QVERIFY(run(QStringLiteral(CMAKE_COMMAND_PATH),
                    {"-S", FUZZ_PROJECT_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
                     "-DCMAKE_CXX_COMPILER=" + clang, "-DCMAKE_PREFIX_PATH=" FUZZ_PREFIX_PATH,
                     "-DPELORIN_SOURCE_DIR=" + qEnvironmentVariable("PELORIN_SOURCE_DIR")}));
        QVERIFY(run(QStringLiteral(CMAKE_COMMAND_PATH), {"--build", build, "-j4"}));

        // A fresh corpus each run: the seeds and the recorded answers.
        QTemporaryDir corpus;
        QVERIFY(corpus.isValid());
        int n = 0;
        const auto copyAll = [&](const QString& folder, const QByteArray& prefix) {
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
                QFile in(file.filePath());
                QVERIFY(in.open(QIODevice::ReadOnly));
                QFile out(corpus.filePath(QString::number(n++)));
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(prefix + in.readAll());
            }
        };
        copyAll(QStringLiteral(FUZZ_CORPUS_DIR), {});
        const QString fixtures = testsupport::fixturesDir() + QStringLiteral("/flickr");
        copyAll(fixtures + QStringLiteral("/json"), QByteArray("\x30\x01", 2));
        copyAll(fixtures + QStringLiteral("/original_files"), QByteArray("\x30\x01", 2));
        QVERIFY(n > 3);

        QVERIFY(run(build + QStringLiteral("/quellmark_fuzz_parser"),
                    {"-runs=60000", "-max_total_time=120", "-max_len=16384", "-rss_limit_mb=1024", "-timeout=10",
                     corpus.path()},
                    corpus.path()));
    }
};

QTEST_GUILESS_MAIN(TestFuzz)
#include "tst_fuzz.moc"
