// The user's settings: reading rules, registration, persistence, threads.
#include <QtTest>

#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

#include <thread>
#include <vector>

using namespace platform;

// Exercises the settings store: how values of one type read as another, how user values cover
// registered ones, and what reaches the disk. Most tests open a store on a file in a fresh
// temporary directory, and several open a second store on the same path to see what was really
// written. User values persist, while registered values live in one instance and have to be
// registered again in the next. The last tests change a store from several threads, first to check
// reads and signals, then to check that changes reach the file without an explicit synchronize().
class UserDefaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void readingRules_data();
    void readingRules();
    void userValueOverRegistered();
    void registerFromPropertyList();
    void registerProgramDefaults();
    void registerRejectsBadFiles_data();
    void registerRejectsBadFiles();
    void persistence();
    void valueChangedSignal();
    void standardStoreLocation();
    void concurrentAccess();
    void changesFromWorkerReachDisk();

private:
    // Held by pointer so that init() can replace it; destroying the old object removes the old
    // directory with its files.
    std::unique_ptr<QTemporaryDir> dir_;
    // Gives the same path throughout one test, which is what lets two stores share a file.
    QString storePath() const { return dir_->filePath(QStringLiteral("Pelorin.conf")); }
};

// QtTest calls this before each test function and again before each data row, so no row sees
// values left by an earlier one.
void UserDefaultsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void UserDefaultsTest::readingRules_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("registered");   // given as a registered value rather than a user value
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<double>("real");
    QTest::addColumn<bool>("boolean");
    QTest::addColumn<QString>("string");

    // The whole table runs twice, as user values and as registered values, because the reading
    // rules must not depend on where a value came from.
    for (bool registered : {false, true}) {
        const char* from = registered ? "registered " : "user ";
        // The prefix keeps row names apart between the two rounds, for example "user zero" and
        // "registered zero".
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString::fromLatin1(from) + QLatin1String(name)));
        };
        // With no value at all, each typed read gives its zero, and the string is null rather than
        // empty.
        row("absent") << QVariant() << registered << qint64(0) << 0.0 << false << QString();
        row("integer") << QVariant::fromValue(qint64(3)) << registered << qint64(3) << 3.0 << true << "3";
        row("zero") << QVariant(0) << registered << qint64(0) << 0.0 << false << "0";
        // Reading a real as an integer cuts the fraction: 2.75 gives 2. The string "1.5" below
        // gives 1 in the same way.
        row("real") << QVariant(2.75) << registered << qint64(2) << 2.75 << true << "2.75";
        row("numeric string") << QVariant(QStringLiteral("12")) << registered << qint64(12) << 12.0 << true << "12";
        row("real string") << QVariant(QStringLiteral("1.5")) << registered << qint64(1) << 1.5 << true << "1.5";
        // Spaces around the number are ignored by the numeric reads but kept by the string read.
        row("negative string") << QVariant(QStringLiteral(" -7 ")) << registered << qint64(-7) << -7.0 << true << " -7 ";
        row("word string") << QVariant(QStringLiteral("large")) << registered << qint64(0) << 0.0 << false << "large";
        // Words such as YES and True count as true for the boolean read, although their numeric
        // reading is 0. "large" above is neither a number nor such a word, so it reads as false.
        row("YES") << QVariant(QStringLiteral("YES")) << registered << qint64(0) << 0.0 << true << "YES";
        row("true string") << QVariant(QStringLiteral("True")) << registered << qint64(0) << 0.0 << true << "True";
        row("NO") << QVariant(QStringLiteral("NO")) << registered << qint64(0) << 0.0 << false << "NO";
        // A boolean reads as the string "1" or "0", not as "true" or "false".
        row("bool true") << QVariant(true) << registered << qint64(1) << 1.0 << true << "1";
        row("bool false") << QVariant(false) << registered << qint64(0) << 0.0 << false << "0";
        // Beyond the integer range the read stops at the largest qint64, 9223372036854775807. A
        // plain C++ cast of 1e300 would be undefined behaviour.
        row("huge real") << QVariant(1e300) << registered << std::numeric_limits<qint64>::max() << 1e300 << true << "1e+300";
        // A leading number is enough: "12px" reads as 12, and as true because 12 is not zero.
        row("prefix string") << QVariant(QStringLiteral("12px")) << registered << qint64(12) << 12.0 << true << "12px";
        row("list") << QVariant(QVariantList{1, 2}) << registered << qint64(0) << 0.0 << false << QString();
        // Bytes are not treated as text, so data holding the characters 12 still reads as 0 and
        // gives a null string.
        row("data") << QVariant(QByteArray("12")) << registered << qint64(0) << 0.0 << false << QString();
    }
}

void UserDefaultsTest::readingRules()
{
    QFETCH(QVariant, value);
    QFETCH(bool, registered);
    QFETCH(qint64, integer);
    QFETCH(double, real);
    QFETCH(bool, boolean);
    QFETCH(QString, string);

    const QString key = QStringLiteral("PLTestKey");
    UserDefaults defaults(storePath());
    // The "absent" rows skip this step, leaving the key neither set nor registered.
    if (value.isValid()) {
        if (registered)
            defaults.registerDefaults({{key, value}});
        else
            defaults.setObject(value, key);
    }
    // Values read back from a fresh instance over the same file too.
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass checks the store that took the value. The second checks this new one,
        // opened after synchronize() at the end of the first pass has written the file.
        UserDefaults reread(storePath());
        // Registration is not saved with the file, so the new store has to be given the value
        // again.
        if (registered && value.isValid())
            reread.registerDefaults({{key, value}});
        UserDefaults& d = pass == 0 ? defaults : reread;
        QCOMPARE(d.integerForKey(key), integer);
        QCOMPARE(d.doubleForKey(key), real);
        QCOMPARE(d.boolForKey(key), boolean);
        QCOMPARE(d.stringForKey(key), string);
        // A null and an empty QString compare equal, so the difference between "no string" and
        // "empty string" needs a check of its own.
        QCOMPARE(d.stringForKey(key).isNull(), string.isNull());
        QCOMPARE(d.objectForKey(key), value);
        // A registered value can be read but does not count as set by the user.
        QCOMPARE(d.hasUserValueForKey(key), value.isValid() && !registered);
        defaults.synchronize();
    }
}

void UserDefaultsTest::userValueOverRegistered()
{
    UserDefaults d(storePath());
    const QString key = QStringLiteral("PLPageSize");
    d.registerDefaults({{key, 50}});
    QCOMPARE(d.integerForKey(key), 50);
    QVERIFY(!d.hasUserValueForKey(key));
    d.setInteger(100, key);
    QCOMPARE(d.integerForKey(key), 100);
    QVERIFY(d.hasUserValueForKey(key));
    // Setting 100 covers the registered 50 without changing it.
    QCOMPARE(d.registeredDefaults().value(key).toInt(), 50);
    // Removing the user value uncovers the registered one, so the key reads 50 again instead of 0.
    d.removeObjectForKey(key);
    QCOMPARE(d.integerForKey(key), 50);
    // Setting an invalid QVariant leaves no user value behind, so the registered 50 still shows
    // through.
    d.setObject(QVariant(), key);
    QCOMPARE(d.integerForKey(key), 50);
}

void UserDefaultsTest::registerFromPropertyList()
{
    const QString plist = dir_->filePath(QStringLiteral("PelorinDefaults.plist"));
    QFile file(plist);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The XML declaration follows the opening parenthesis directly, because XML allows nothing
    // before it, not even a line break.
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>PLPageSize</key><integer>100</integer>
  <key>PLZoom</key><real>0.5</real>
  <key>PLShowWelcomeScreenAtStartup</key><true/>
  <key>PLTitleField</key><string>title</string>
  <key>PLColumns</key><array><string>a</string><string>b</string></array>
  <key>PLSizes</key><dict><key>small</key><integer>1</integer></dict>
  <key>PLBlob</key><data>AAEC</data>
</dict>
</plist>
)");
    // Closing flushes the buffered text; the store opens the file by path and could otherwise find
    // it incomplete.
    file.close();

    UserDefaults d(storePath());
    QVERIFY(d.registerDefaultsFromPropertyList(plist));
    QCOMPARE(d.integerForKey(QStringLiteral("PLPageSize")), 100);
    QCOMPARE(d.doubleForKey(QStringLiteral("PLZoom")), 0.5);
    QVERIFY(d.boolForKey(QStringLiteral("PLShowWelcomeScreenAtStartup")));
    QCOMPARE(d.stringForKey(QStringLiteral("PLTitleField")), QStringLiteral("title"));
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    QCOMPARE(d.arrayForKey(QStringLiteral("PLColumns")), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(d.dictionaryForKey(QStringLiteral("PLSizes")).value(QStringLiteral("small")).toInt(), 1);
    QCOMPARE(d.dataForKey(QStringLiteral("PLBlob")), QByteArray("\x00\x01\x02", 3));
    // The container and data reads do not convert. A value of another type gives an empty result,
    // as a missing key would.
    QVERIFY(d.arrayForKey(QStringLiteral("PLTitleField")).isEmpty());
    QVERIFY(d.dictionaryForKey(QStringLiteral("PLColumns")).isEmpty());
    QVERIFY(d.dataForKey(QStringLiteral("PLTitleField")).isEmpty());
    // Registered values are never written out.
    d.synchronize();
    // A second store on the same file sees just what was saved, so the absent key shows that the
    // registered value stayed in memory.
    UserDefaults other(storePath());
    QVERIFY(!other.objectForKey(QStringLiteral("PLPageSize")).isValid());
}

void UserDefaultsTest::registerProgramDefaults()
{
    // The program's own registration file reads as the settings expect.
    const QString plist = qEnvironmentVariable("PELORIN_SOURCE_DIR") + QStringLiteral("/resources/PelorinDefaults.plist");
    if (!QFile::exists(plist))
        QSKIP("the source tree is not at hand");
    UserDefaults d(storePath());
    QVERIFY(d.registerDefaultsFromPropertyList(plist));
    // Any positive count passes, so the file's default can change without touching this test.
    QVERIFY(d.integerForKey(QStringLiteral("PLPreferencesNumberOfResultsKey")) > 0);
    QCOMPARE(d.stringForKey(QStringLiteral("PLRDownloadToDiskDestinationPreferenceKey")),
             QStringLiteral("PLDownloadToDiskDestinationDownloadsFolder"));
    // Checks the stored type, since the number 1 would read as true as well but would not be a
    // boolean.
    QCOMPARE(d.objectForKey(QStringLiteral("PLShowWelcomeScreenAtStartup")).metaType().id(), int(QMetaType::Bool));
}

void UserDefaultsTest::registerRejectsBadFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("garbage") << QByteArray("not a property list");
    // A valid property list, but its root is an array and so offers no keys to register.
    QTest::newRow("array root") << PropertyList::toXmlData(QVariantList{1, 2});
    // Empty content tells the test below to create no file at all.
    QTest::newRow("missing") << QByteArray();
}

void UserDefaultsTest::registerRejectsBadFiles()
{
    QFETCH(QByteArray, content);
    const QString plist = dir_->filePath(QStringLiteral("bad.plist"));
    if (!content.isEmpty()) {
        QFile file(plist);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    UserDefaults d(storePath());
    // Has to come before the call that warns. It also makes the test fail if no matching warning
    // appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot register defaults")));
    QVERIFY(!d.registerDefaultsFromPropertyList(plist));
    // A rejected file must leave the registered values as they were, here empty.
    QVERIFY(d.registeredDefaults().isEmpty());
}

void UserDefaultsTest::persistence()
{
    const QDateTime when(QDate(2023, 5, 1), QTime(8, 0), QTimeZone::utc());
    const QVariantMap nested{{QStringLiteral("count"), QVariant::fromValue(qint64(3))},
                             {QStringLiteral("items"), QVariantList{QStringLiteral("x"), 2, 2.5, true}},
                             {QStringLiteral("bytes"), QByteArray("\xff\x00", 2)}};
    {
        // The inner block destroys this store before the next one opens the file, so nothing read
        // below can come from its memory.
        UserDefaults d(storePath());
        d.setInteger(7, QStringLiteral("PLQueueLimitsKey"));
        d.setDouble(0.25, QStringLiteral("PLZoom"));
        d.setBool(false, QStringLiteral("PLFlag"));
        // Begins with an at sign and contains a comma and a semicolon, characters that INI-style
        // files often give a meaning of their own, plus a letter outside ASCII.
        d.setString(QStringLiteral("@at sign, comma; \u00e9"), QStringLiteral("PLText"));
        d.setData(QByteArray("\x00\x01\x02 bookmark", 12), QStringLiteral("PLBookmark"));
        // A list of one must come back as a list and not collapse into its single string.
        d.setObject(QVariantList{QStringLiteral("only")}, QStringLiteral("PLOneItemList"));
        d.setObject(QVariantList{1, 2, 3}, QStringLiteral("PLList"));
        d.setObject(nested, QStringLiteral("PLNested"));
        d.setObject(when, QStringLiteral("PLDate"));
        QVERIFY(d.synchronize());
    }
    UserDefaults d(storePath());
    QCOMPARE(d.objectForKey(QStringLiteral("PLQueueLimitsKey")), QVariant::fromValue(qint64(7)));
    QCOMPARE(d.objectForKey(QStringLiteral("PLZoom")), QVariant(0.25));
    // boolForKey() would return false for a missing key too, so the stored object and the user
    // flag are checked instead.
    QCOMPARE(d.objectForKey(QStringLiteral("PLFlag")), QVariant(false));
    QVERIFY(d.hasUserValueForKey(QStringLiteral("PLFlag")));
    QCOMPARE(d.stringForKey(QStringLiteral("PLText")), QStringLiteral("@at sign, comma; \u00e9"));
    QCOMPARE(d.dataForKey(QStringLiteral("PLBookmark")), QByteArray("\x00\x01\x02 bookmark", 12));
    QCOMPARE(d.arrayForKey(QStringLiteral("PLOneItemList")), QVariantList{QStringLiteral("only")});
    QCOMPARE(d.arrayForKey(QStringLiteral("PLList")), (QVariantList{1, 2, 3}));
    QCOMPARE(d.dictionaryForKey(QStringLiteral("PLNested")), nested);
    QCOMPARE(d.objectForKey(QStringLiteral("PLDate")).toDateTime(), when);
}

void UserDefaultsTest::valueChangedSignal()
{
    UserDefaults d(storePath());
    QSignalSpy spy(&d, &UserDefaults::valueChanged);
    d.setBool(true, QStringLiteral("A"));
    d.removeObjectForKey(QStringLiteral("A"));
    d.setString(QStringLiteral("x"), QStringLiteral("B"));
    // Registering announces only keys without a user value.
    d.registerDefaults({{QStringLiteral("B"), 1}, {QStringLiteral("D"), 2}});
    // Setting A, removing A and setting B give three signals. Registering B and D adds one, for D,
    // because B already has a user value that hides the registered one.
    QCOMPARE(spy.count(), 4);
    QCOMPARE(spy.at(3).at(0).toString(), QStringLiteral("D"));
    spy.removeLast();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("A"));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("A"));
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("B"));
    // The new value is readable from inside the handler.
    bool seen = false;
    // The handler runs inside setInteger() in the same thread, so the flag is settled when the
    // call returns. The store must therefore be readable while it signals: emitting under a
    // non-recursive lock would hang here.
    connect(&d, &UserDefaults::valueChanged, this, [&](const QString& key) {
        if (key == QLatin1String("C"))
            seen = d.integerForKey(key) == 9;
    });
    d.setInteger(9, QStringLiteral("C"));
    QVERIFY(seen);
}

void UserDefaultsTest::standardStoreLocation()
{
    UserDefaults* standard = UserDefaults::standardUserDefaults();
    // Repeated calls hand out the same object, so settings changed through one pointer are seen
    // through the other.
    QCOMPARE(UserDefaults::standardUserDefaults(), standard);
    QVERIFY(standard->registeredDefaults().isEmpty());
    standard->setString(QStringLiteral("value"), QStringLiteral("PLStandardTest"));
    QVERIFY(standard->synchronize());
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/Pelorin/Pelorin.conf");
    QVERIFY2(QFile::exists(expected), qPrintable(expected));
    // Opens the file by its path, so the value comes from disk and not from the shared object's
    // memory.
    UserDefaults reader(expected);
    QCOMPARE(reader.stringForKey(QStringLiteral("PLStandardTest")), QStringLiteral("value"));
    // This store lies in the user's configuration location, outside the directory that init()
    // replaces, so the test takes its key out again.
    standard->removeObjectForKey(QStringLiteral("PLStandardTest"));
}

void UserDefaultsTest::concurrentAccess()
{
    UserDefaults d(storePath());
    d.registerDefaults({{QStringLiteral("PLShared"), 1}});
    std::atomic<int> changes{0};
    // The signal comes from the worker threads. An automatic connection would queue those calls
    // for this thread, which handles no events here, and the count would stay at 0. The direct
    // call runs in the workers, hence the atomic counter.
    connect(&d, &UserDefaults::valueChanged, &d, [&] { ++changes; }, Qt::DirectConnection);
    std::vector<std::thread> threads;
    constexpr int Threads = 8;
    constexpr int Rounds = 300;
    // Workers count wrong reads and the main thread checks the total, because a failed QCOMPARE
    // inside the lambda would return from the lambda and not from the test.
    std::atomic<int> badReads{0};
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value, since the loop changes it while earlier threads
        // are still running.
        threads.emplace_back([&, t] {
            // No other thread writes this key, so each read must return exactly the number just
            // set.
            const QString own = QStringLiteral("PLThread%1").arg(t);
            for (int i = 0; i < Rounds; ++i) {
                d.setInteger(i, own);
                if (d.integerForKey(own) != i)
                    ++badReads;
                d.setInteger(t, QStringLiteral("PLShared"));
                // All threads write this key, so the read may give another thread's number, but it
                // must lie between 0 and 7. The registered 1 falls in that range too.
                const qint64 shared = d.integerForKey(QStringLiteral("PLShared"));
                if (shared < 0 || shared >= Threads)
                    ++badReads;
                if (i % 50 == 0)
                    d.registerDefaults({{QStringLiteral("PLRegistered%1").arg(t), i}});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(badReads.load(), 0);
    // One signal for each setInteger() call makes 8 * 300 * 2 = 4800. Registering keys adds some
    // more, so the count is a lower bound.
    QVERIFY(changes.load() >= Threads * Rounds * 2);
    for (int t = 0; t < Threads; ++t)
        QCOMPARE(d.integerForKey(QStringLiteral("PLThread%1").arg(t)), Rounds - 1);
}

void UserDefaultsTest::changesFromWorkerReachDisk()
{
    // Workers change values while the main thread's event loop writes the
    // store out: every last change reaches the file without synchronize().
    constexpr int Workers = 4;
    // Losses are added up over the 40 rounds and checked once at the end, so a failure shows how
    // many of the 160 last values were missing.
    int unwritten = 0;
    for (int round = 0; round < 40; ++round) {
        const QString path = dir_->filePath(QStringLiteral("round%1.conf").arg(round));
        // A new file for each round, so text from an earlier round cannot pass for a fresh write.
        UserDefaults d(path);
        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < Workers; ++w) {
            workers.emplace_back([&, w] {
                // The workers overwrite the same 40 keys, which keeps changes arriving while a
                // write may be going on.
                for (int i = 0; i < 300; ++i)
                    d.setString(QStringLiteral("v%1").arg(i), QStringLiteral("PLKey%1").arg(i % 40));
                // Each worker's last change goes to a key of its own, so no other worker can
                // overwrite or hide it.
                d.setString(QStringLiteral("final"), QStringLiteral("PLLast%1").arg(w));
                ++done;
            });
        }
        // Waiting in join() would block this thread's event loop. Processing events lets pending
        // writes run between and during the workers' changes.
        while (done.load() < Workers)
            QCoreApplication::processEvents();
        // The counter goes up just before a worker ends, so the threads still have to be joined
        // before they and the store are destroyed.
        for (auto& worker : workers)
            worker.join();
        QCoreApplication::processEvents();   // the write the last change asked for
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        for (int w = 0; w < Workers; ++w)
            unwritten += !text.contains("PLLast" + QByteArray::number(w) + "=final");
    }
    QCOMPARE(unwritten, 0);
}

// Supplies the QCoreApplication whose events the worker test processes; no display is needed.
QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
