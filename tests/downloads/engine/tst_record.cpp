// The download record: outcome texts, declared dependencies, file references
// and the download counter.
#include <QtTest>

#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/UserDefaults.h"

// Each slot makes its own record with create(), so the tests share no record. The one thing that
// outlives a slot is the stored PLUpdateProfileItem number, which its test sets before reading it.
class TestRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An expected length of 0 means the size is not known yet. A length of -1 with 0 bytes
    // received is already determinate, so a check written as "not positive" would fail here.
    void newRecordIsIndeterminate()
    {
        auto r = PLDownloadRecord::create();
        QVERIFY(r->indeterminate());
        QVERIFY(!r->ended());
        QCOMPARE(r->expectedContentLength(), 0);
        r->setExpectedContentLength(-1);
        r->setCurrentContentLength(0);
        QVERIFY(!r->indeterminate());
    }

    // Units are decimal and the division drops the remainder: 500 bytes give 0 KB and 999,999 give
    // 999 KB, not 1000. Megabytes start at exactly 1,000,000, and from 1,000,000,000 the text
    // falls back to the plain byte count.
    void completedText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("500") << quint64(500) << "Completed. 0 KB.";
        QTest::newRow("999,999") << quint64(999999) << "Completed. 999 KB.";
        QTest::newRow("1,000,000") << quint64(1000000) << "Completed. 1 MB.";
        QTest::newRow("999,999,999") << quint64(999999999) << "Completed. 999 MB.";
        QTest::newRow("1,000,000,000") << quint64(1000000000) << "Completed. 1000000000 bytes.";
    }
    void completedText()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        auto r = PLDownloadRecord::create();
        r->setCurrentContentLength(bytes);
        QCOMPARE(r->completionDisplayString(), text);   // also while running
    }

    // The flags are set one after another and never cleared, which fixes their precedence: once
    // failed is set, the error decides the text although cancelled and completed are also true.
    // Code 1 gives the owner's text under a made-up domain, code 7 shows the error's own
    // description, and a null error gives an empty text.
    void failureTexts()
    {
        auto r = PLDownloadRecord::create();
        r->setCancelled(true);
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Cancelled."));
        r->setDownloadError(platform::Error(QStringLiteral("AnyDomain"), 1));
        r->setFailed(true);
        r->setCompleted(true);
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Photo owner doesn't allow downloading."));
        r->setDownloadError(platform::Error(QStringLiteral("D"), 7, {{platform::ErrorKey::LocalizedDescription, "Boom"}}));
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Boom"));
        r->setDownloadError(platform::Error());
        QCOMPARE(r->completionDisplayString(), QString());
    }

    // The byte count and the error feed the text but announce nothing when they change. Only the
    // three flags do, once per setter, so three calls give three signals on each spy. A view that
    // shows the text is refreshed by a flag, so the error has to be in place before the flag is
    // set.
    void dependentsAnnounced()
    {
        auto r = PLDownloadRecord::create();
        QSignalSpy ended(r.get(), &PLDownloadRecord::endedChanged);
        QSignalSpy text(r.get(), &PLDownloadRecord::completionDisplayStringChanged);
        r->setCurrentContentLength(10);
        r->setDownloadError(platform::Error(QStringLiteral("D"), 2));
        QCOMPARE(ended.count(), 0);
        QCOMPARE(text.count(), 0);
        r->setCompleted(true);
        r->setFailed(true);
        r->setCancelled(true);
        QCOMPARE(ended.count(), 3);
        QCOMPARE(text.count(), 3);
        // The lists are compared in order, so reordering the keys fails too.
        QCOMPARE(PLDownloadRecord::keyPathsForValuesAffectingValueForKey(QStringLiteral("ended")),
                 (QStringList{"completed", "failed", "cancelled"}));
        QVERIFY(PLDownloadRecord::keyPathsForValuesAffectingValueForKey(QStringLiteral("currentContentLength")).isEmpty());
    }

    // The first path names no file, so the record has no reference. The same path is set again
    // once the file exists, and the reference then follows the file itself: after the rename it
    // answers b.jpg, not the path that was set.
    void fileReferenceFollowsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        auto r = PLDownloadRecord::create();
        r->setDownloadPath(QUrl::fromLocalFile(path));
        QVERIFY(!r->downloadFileReference());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        r->setDownloadPath(QUrl::fromLocalFile(path));
        QVERIFY(r->downloadFileReference());
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("b.jpg"))));
        QCOMPARE(r->downloadFileReference()->currentPath(), dir.filePath(QStringLiteral("b.jpg")));
    }

    void cancelLowersCounter()
    {
        platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
        defaults->setInteger(5, QStringLiteral("PLUpdateProfileItem"));
        auto r = PLDownloadRecord::create();   // a grid record: no operation
        // Each call lowers the counter by one, also on a record that is already cancelled: 5
        // becomes 4, then 3.
        r->cancelDownload();
        r->cancelDownload();
        QVERIFY(r->cancelled());
        QVERIFY(!r->completed());
        QCOMPARE(defaults->integerForKey(QStringLiteral("PLUpdateProfileItem")), 3);
        // The operation is not owned: gone, the record reads none.
        {
            auto op = PLDownloadToDiskOperation::create(r, QString(), [](const PLDownloadRecordPtr&) {},
                                                        [](const PLDownloadRecordPtr&, const platform::Error&) {});
            r->setDownloadOperation(op);
            QCOMPARE(r->downloadOperation(), op);
        }
        QVERIFY(!r->downloadOperation());
    }
};

QTEST_MAIN(TestRecord)
#include "tst_record.moc"
