/*
 * Looks up display names end to end: EDID fixtures are written into a temporary sysfs tree, a
 * connector id is looked up in it, and the name that comes back is compared. Most tests build a
 * FakeSysfs and go through nameFor, which copies the C string and releases it before returning.
 * Others call the C interface directly to reach null arguments, raw EDID bytes, the C client and
 * the exported symbol. The tests share no state, and a tree lasts only as long as the test that
 * made it.
 */
#include <QtTest>
#include <QTemporaryDir>

#include <dlfcn.h>

#include "framework/CopyLocalDisplayName.h"
#include "support/Fixtures.h"

// The definition is in a C source, so the linkage has to be C. A C symbol carries no parameter
// types, so a change to the signature there must be repeated here by hand; the linker would not
// notice a difference.
extern "C" int mv_c_client_copy_name(uint32_t displayID, const char* sysfsRoot, char* buffer, size_t size);

namespace {

QByteArray edidFixture(const QString& name)
{
    // The whole file is returned, which can be longer than the 128-byte base block when a display
    // has extension blocks. A missing file ends the run through qFatal, because a test on empty
    // data could pass for the wrong reason.
    QFile f(testsupport::fixturesDir() + "/edid/" + name + ".bin");
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing EDID fixture %s", qPrintable(name));
    return f.readAll();
}

// Restores the base block's checksum after an edit.
void fixChecksum(QByteArray& edid)
{
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += static_cast<unsigned char>(edid[i]);
    // The 128 bytes of a block must add up to 0 modulo 256. If the first 127 add up to 1000, the
    // remainder is 232 and the last byte becomes 24. The outer modulo covers a remainder of 0,
    // where 256 would not fit into a byte.
    edid[127] = char((256 - sum % 256) % 256);
}

// The name as the caller sees it: copied out, then released once.
std::optional<QString> nameFor(uint32_t id, const QString& root)
{
    // The encoded path is a temporary that lives until the end of this statement, so the pointer
    // is valid for the call but must not be kept.
    char* name = MVCopyLocalDisplayNameWithSysfsRoot(id, QFile::encodeName(root).constData());
    if (!name)
        return std::nullopt;
    // QString takes its own copy of the text, so the result stays valid after the release on the
    // next line.
    const QString result = QString::fromUtf8(name);
    MVReleaseDisplayName(name);
    return result;
}

// A sysfs tree with DRM connectors: <root>/class/drm/<connector>/{connector_id,edid,status}.
class FakeSysfs {
public:
    // The card folder has no connector_id, so a lookup in this tree also meets an entry that is
    // not a connector.
    FakeSysfs() { QDir(dir.path()).mkpath("class/drm/card0"); }
    QString root() const { return dir.path(); }
    // Without a value for edid no file is written, while an empty array writes an empty file. The
    // lookup meets both cases, so they are kept apart.
    void addConnector(const QString& connector, const QByteArray& id, const std::optional<QByteArray>& edid,
                      const QByteArray& status = "connected\n")
    {
        const QString folder = dir.path() + "/class/drm/" + connector;
        QDir().mkpath(folder);
        write(folder + "/connector_id", id);
        write(folder + "/status", status);
        if (edid)
            write(folder + "/edid", *edid);
    }

private:
    static void write(const QString& path, const QByteArray& data)
    {
        // The file is closed when f goes out of scope, so the data is on disk before a lookup
        // reads it.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    // Removes the tree when the FakeSysfs is destroyed, so lookups have to happen while the object
    // is alive.
    QTemporaryDir dir;
};

} // namespace

class TestDisplayName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixtures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("expected");   // null: no name
        QTest::newRow("Dell, terminated and padded, with extension block") << "dell_u2412m_DELA079" << "DELL U2412M";
        QTest::newRow("BenQ, 13 characters, no terminator") << "benq_gw2760hs_BNQ78CA" << "BenQ GW2760HS";
        QTest::newRow("Apple Cinema, split over two descriptors")
            << "apple_cinema_hd_APP9218" << "Apple Cinema HD Display";
        QTest::newRow("Apple built-in panel with a name") << "apple_color_lcd_APP9C20" << "Color LCD";
        // A null QString stands for "no name expected"; the test tells it apart with isNull, so an
        // empty literal would not do here.
        QTest::newRow("LG panel without a name descriptor") << "lgd_lp133wh2_LGD0217_noname" << QString();
        QTest::newRow("BOE panel without a name descriptor") << "boe_nv140fhm_BOE06B3_noname" << QString();
    }
    void fixtures()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, expected);
        FakeSysfs sysfs;
        // Another connector first, so the lookup has to pick by id.
        sysfs.addConnector("card0-eDP-1", "77\n", edidFixture("dell_u2412m_DELA079"));
        sysfs.addConnector("card0-HDMI-A-1", "95\n", edidFixture(fixture));
        const auto name = nameFor(95, sysfs.root());
        if (expected.isNull())
            QVERIFY2(!name, qPrintable(name.value_or(QString())));
        else
            QCOMPARE(name.value_or(QString()), expected);
        // The other connector still gives its own name, which shows that the result for 95 came
        // from the id and not from the position in the tree.
        QCOMPARE(nameFor(77, sysfs.root()).value_or(QString()), QStringLiteral("DELL U2412M"));
    }

    void noName_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("edid");
        const QByteArray dell = edidFixture("dell_u2412m_DELA079");
        QByteArray badChecksum = dell;
        // Flipping the lowest bit moves the sum by one, and the checksum is left alone on purpose,
        // so the header and length stay valid and only the sum is wrong.
        badChecksum[60] = char(badChecksum[60] ^ 0x01);
        QByteArray badHeader = dell;
        badHeader[0] = char(0x01);
        // With the sum put right again, the damaged header is the only reason left to refuse this
        // block.
        fixChecksum(badHeader);
        QTest::newRow("no EDID file") << std::optional<QByteArray>();
        QTest::newRow("empty EDID (disconnected)") << std::optional<QByteArray>(QByteArray());
        // One byte less than a base block, the closest length that must be refused.
        QTest::newRow("short EDID") << std::optional<QByteArray>(dell.left(127));
        QTest::newRow("corrupt checksum") << std::optional<QByteArray>(badChecksum);
        QTest::newRow("no EDID header") << std::optional<QByteArray>(badHeader);
        // 128 zeros add up to 0 and so pass the checksum; it takes the header check to refuse
        // them.
        QTest::newRow("zeros") << std::optional<QByteArray>(QByteArray(128, '\0'));
    }
    void noName()
    {
        QFETCH(std::optional<QByteArray>, edid);
        FakeSysfs sysfs;
        // The damaged blocks are reported as connected, so they are refused for their content and
        // not for the status.
        sysfs.addConnector("card0-HDMI-A-1", "95\n", edid, edid && !edid->isEmpty() ? "connected\n" : "disconnected\n");
        QVERIFY(!nameFor(95, sysfs.root()));
    }

    void nameDescriptorDetails()
    {
        // A name descriptor only counts in a display descriptor (zero pixel
        // clock); a blank name is no name.
        QByteArray edid = edidFixture("dell_u2412m_DELA079").left(128);
        // Descriptors are 18 bytes long and start at byte 54, so this is the third one: 54 + 2 *
        // 18 = 90.
        const int name = 90;   // the Dell's name descriptor
        // Byte 3 of a display descriptor is its tag, and 0xFC marks a name. This stops the test if
        // the fixture changes and the offset no longer points at the name.
        QCOMPARE(quint8(edid[name + 3]), quint8(0xFC));
        QByteArray blank = edid;
        // The text takes bytes 5 to 17 of the descriptor. A line feed ends the name, so what
        // remains is three spaces; the padding keeps the length at 13 so that no later byte moves.
        blank.replace(name + 5, 13, QByteArray("   \n         ", 13));
        fixChecksum(blank);
        QByteArray timing = edid;
        // A non-zero value in the first two bytes is a pixel clock, which turns the descriptor
        // into a timing. The 0xFC at byte 3 is then timing data and no longer a tag.
        timing[name] = char(0x01);
        fixChecksum(timing);
        for (const QByteArray& e : {blank, timing}) {
            char* n = MVCopyDisplayNameFromEDID(reinterpret_cast<const unsigned char*>(e.constData()), size_t(e.size()));
            QVERIFY2(!n, n);
            MVReleaseDisplayName(n);
        }
        QVERIFY(!MVCopyDisplayNameFromEDID(nullptr, 128));
    }

    void unknownDisplays()
    {
        FakeSysfs sysfs;
        sysfs.addConnector("card0-HDMI-A-1", "95\n", edidFixture("benq_gw2760hs_BNQ78CA"));
        sysfs.addConnector("card0-DP-1", "not a number\n", edidFixture("dell_u2412m_DELA079"));
        // The second connector's id is not a number. If a failed conversion were taken as 0, this
        // lookup would find that connector and return the Dell's name.
        QVERIFY(!nameFor(0, sysfs.root()));
        QVERIFY(!nameFor(96, sysfs.root()));
        QVERIFY(!nameFor(95, sysfs.root() + "/missing"));
        QVERIFY(!MVCopyLocalDisplayNameWithSysfsRoot(95, nullptr));
        QVERIFY(!MVCopyLocalDisplayNameWithSysfsRoot(95, ""));
        // The real lookup reads /sys; display 0 is never a connector.
        QVERIFY(!CopyLocalDisplayName(0));
        MVReleaseDisplayName(nullptr);
    }

    void connectorsAsSymlinks()
    {
        // As in the kernel's tree, class/drm holds links to the devices.
        FakeSysfs sysfs;
        const QString device = sysfs.root() + "/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-3";
        QVERIFY(QDir().mkpath(device));
        // The files are written by hand because addConnector only writes below class/drm. There is
        // no status file here, so the name has to be found without one.
        QFile id(device + "/connector_id");
        QVERIFY(id.open(QIODevice::WriteOnly));
        id.write("118\n");
        id.close();
        QVERIFY(QFile::copy(testsupport::fixturesDir() + "/edid/benq_gw2760hs_BNQ78CA.bin",
                            device + "/edid"));
        // The first argument is the target and the second the link to create, so the lookup
        // reaches the files only by following the link.
        QVERIFY(QFile::link(device, sysfs.root() + "/class/drm/card0-DP-3"));
        QCOMPARE(nameFor(118, sysfs.root()).value_or(QString()), QStringLiteral("BenQ GW2760HS"));
    }

    void connectorIdsRepeatAcrossCards()
    {
        // Each card numbers its own connectors: the one with a display
        // attached is the one meant, whichever card is listed first.
        FakeSysfs sysfs;
        // These share the id but have an empty EDID, and their card numbers lie on both sides of
        // card3, so neither the first nor the last match in name order gives the name.
        for (const char* unused : {"card0-DP-1", "card1-DP-1", "card2-DP-1", "card4-DP-2", "card5-DP-2"})
            sysfs.addConnector(unused, "95\n", QByteArray(), "disconnected\n");
        sysfs.addConnector("card3-HDMI-A-1", "95\n", edidFixture("benq_gw2760hs_BNQ78CA"));
        sysfs.addConnector("card6-DP-3", "95\n", std::nullopt, "disconnected\n");
        QCOMPARE(nameFor(95, sysfs.root()).value_or(QString()), QStringLiteral("BenQ GW2760HS"));
    }

    void plainCClient()
    {
        FakeSysfs sysfs;
        sysfs.addConnector("card1-DP-2", "101\n", edidFixture("apple_color_lcd_APP9C20"));
        char buffer[64];
        QCOMPARE(mv_c_client_copy_name(101, QFile::encodeName(sysfs.root()).constData(), buffer, sizeof buffer), 1);
        QCOMPARE(QString::fromUtf8(buffer), QStringLiteral("Color LCD"));
        // An unknown id makes the client return 0 before it writes to the buffer, so the buffer
        // must not be read after this call.
        QCOMPARE(mv_c_client_copy_name(102, QFile::encodeName(sysfs.root()).constData(), buffer, sizeof buffer), 0);
    }

    void exportedByName()
    {
        // RTLD_NOLOAD gives a handle only if the library is already in the process. The test
        // therefore checks the library this program is linked with and never loads another copy.
        void* library = dlopen("libMorvantis.so.1", RTLD_NOW | RTLD_NOLOAD);
        QVERIFY2(library, dlerror());
        // Equal addresses show that the name leads to the same function the program calls
        // directly, not merely that some symbol of that name exists.
        QVERIFY(dlsym(library, "CopyLocalDisplayName") == reinterpret_cast<void*>(&CopyLocalDisplayName));
        dlclose(library);
    }

    void manyCallsLeaveNothingBehind()
    {
        // Run under memcheck, every name that is not released shows as a leak.
        FakeSysfs sysfs;
        sysfs.addConnector("card0-HDMI-A-1", "95\n", edidFixture("apple_cinema_hd_APP9218"));
        sysfs.addConnector("card0-eDP-1", "96\n", edidFixture("boe_nv140fhm_BOE06B3_noname"));
        // The loop takes both the path that returns a name and the one that finds none, so a block
        // left behind by either would add up over 200 rounds.
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(nameFor(95, sysfs.root()).value_or(QString()), QStringLiteral("Apple Cinema HD Display"));
            QVERIFY(!nameFor(96, sysfs.root()));
        }
    }
};

QTEST_APPLESS_MAIN(TestDisplayName)
#include "tst_displayname.moc"
