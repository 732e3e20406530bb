// The binding writer on bindings declared in a .ui: a value written through
// a view's binding lands in the user defaults, every view bound to the same
// key follows, and a change of the setting comes back to the view.
#include "WidgetsDemo.h"

#include "appkit/Binding.h"
#include "appkit/NibLoader.h"
#include "appkit/ValueTransformer.h"
#include "components/BindingWriter.h"
#include "foundation/UserDefaults.h"

#include <QLabel>
#include <QSlider>
#include <QTest>

using platform::BindingWriter;
using platform::UserDefaults;

namespace {

// 0.25 <-> 25.
class PercentTransformer : public platform::ValueTransformer {
public:
    // Rounded to whole slider steps, so a float such as 1.15, stored slightly below its decimal
    // value, still gives 115.
    QVariant transformedValue(const QVariant& value) const override { return qRound(value.toDouble() * 100); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override { return value.toDouble() / 100; }
};

// One way only.
class ZoomTextTransformer : public platform::ValueTransformer {
public:
    // Does not override allowsReverseTransformation, and oneWayTransformerLeavesTheModel relies on
    // the base class then refusing the way back.
    QVariant transformedValue(const QVariant& value) const override
    {
        return QStringLiteral("%1%").arg(qRound(value.toDouble() * 100));
    }
};

const QString kKey = QStringLiteral("PLDemoZoomValue");

} // namespace

// A write goes from BindingWriter through the view's binding, and its reverse transformer if there
// is one, into the defaults, and from there to all three views. The comparisons use no retries, so
// this whole path has to finish within the call. The defaults object is shared by all tests, while
// the views are loaded afresh for each.
class TestBindingWriter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Registered by name once, before init first loads the .ui.
        platform::ValueTransformer::setValueTransformer(std::make_shared<PercentTransformer>(),
                                                        QStringLiteral("PLDemoPercent"));
        platform::ValueTransformer::setValueTransformer(std::make_shared<ZoomTextTransformer>(),
                                                        QStringLiteral("PLDemoZoomText"));
        platform::NibLoader::registerWidgetClass<ZoomView>(QStringLiteral("ZoomView"));
        // A registered value is only the fallback: it is read while the key has no user value and
        // does not count as one.
        UserDefaults::standardUserDefaults()->registerDefaults({{kKey, 0.5}});
    }

    void init()
    {
        // Drops what the previous test stored, such as 0.3, before loading, so the new views start
        // from the registered 0.5.
        UserDefaults::standardUserDefaults()->removeObjectForKey(kKey);
        nib_ = std::make_unique<platform::NibLoader>(this);
        root_.reset(nib_->loadFile(QStringLiteral(BINDING_DEMO_UI)));
        QVERIFY2(root_, qPrintable(nib_->errorString()));
        // A root widget alone is not enough: problems the loader collected along the way fail the
        // test too.
        QVERIFY2(nib_->errors().isEmpty(), qPrintable(nib_->errorString()));
        zoom_ = nib_->outlet<ZoomView>(QStringLiteral("zoomView"));
        slider_ = nib_->outlet<QSlider>(QStringLiteral("zoomSlider"));
        label_ = nib_->outlet<QLabel>(QStringLiteral("zoomLabel"));
        QVERIFY(zoom_ && slider_ && label_);
        root_->show();
        QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
    }
    void cleanup()
    {
        // The outlets are plain pointers to widgets that go with the root; they must not be used
        // until init fetches them again.
        root_.reset();
        nib_.reset();
    }

    void viewsShowTheRegisteredValue()
    {
        QCOMPARE(zoom_->zoomValue(), 0.5f);
        QCOMPARE(slider_->value(), 50);
        QCOMPARE(label_->text(), QStringLiteral("50%"));
    }

    void writtenValueRoundTripsThroughTheDefaults()
    {
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        QVERIFY(BindingWriter::setValue(1.15f, QStringLiteral("zoomValue"), zoom_));
        // The model took it (single precision, as the view's property is)...
        QCOMPARE(float(defaults->doubleForKey(kKey)), 1.15f);
        QVERIFY(defaults->hasUserValueForKey(kKey));
        // ...and the views bound to it follow.
        QCOMPARE(zoom_->zoomValue(), 1.15f);
        // The slider's limit stays its own affair: 100 is not written back, or the zoom view and
        // label would drop from 115%.
        QCOMPARE(slider_->value(), 100);                   // clamped by the slider itself
        QCOMPARE(label_->text(), QStringLiteral("115%"));

        // The way back: a change of the setting reaches the view.
        defaults->setDouble(0.3, kKey);
        // The slider also follows to 30, so its earlier clamping left the binding intact.
        QCOMPARE(zoom_->zoomValue(), 0.3f);
        QCOMPARE(slider_->value(), 30);
        QVERIFY(defaults->synchronize());
    }

    void writerGoesThroughTheTransformer()
    {
        QVERIFY(BindingWriter::setValue(20, QStringLiteral("value"), slider_));
        // The slider's 20 is stored as 20 / 100 = 0.2, and the zoom view, bound without percent,
        // gets that fraction.
        QCOMPARE(UserDefaults::standardUserDefaults()->doubleForKey(kKey), 0.2);
        QCOMPARE(zoom_->zoomValue(), 0.2f);
    }

    void oneWayTransformerLeavesTheModel()
    {
        // Must come before the call; the test also fails if the warning never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not reversible")));
        // Reports success although nothing is stored; the label's text is put back from the model
        // instead.
        QVERIFY(BindingWriter::setValue(QStringLiteral("90%"), QStringLiteral("text"), label_));
        QVERIFY(!UserDefaults::standardUserDefaults()->hasUserValueForKey(kKey));
        QCOMPARE(label_->text(), QStringLiteral("50%"));   // shows the model again
    }

    void propertyWithoutBindingIsSetDirectly()
    {
        // The slider's binding is on "value", so "minimum" has none and the writer falls back to
        // the property itself.
        QVERIFY(!platform::Binding::bindingForProperty(slider_, QStringLiteral("minimum")));
        QVERIFY(BindingWriter::setValue(10, QStringLiteral("minimum"), slider_));
        QCOMPARE(slider_->minimum(), 10);
        ZoomView unbound;
        QVERIFY(BindingWriter::setValue(0.7, QStringLiteral("zoomValue"), &unbound));
        QCOMPARE(unbound.zoomValue(), 0.7f);
        // The unbound view took 0.7 on its own; the shared setting is untouched.
        QCOMPARE(UserDefaults::standardUserDefaults()->doubleForKey(kKey), 0.5);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("neither a binding nor a property")));
        QVERIFY(!BindingWriter::setValue(1, QStringLiteral("noSuchProperty"), slider_));
        QVERIFY(!BindingWriter::setValue(1, QStringLiteral("zoomValue"), nullptr));
    }

private:
    std::unique_ptr<platform::NibLoader> nib_;
    std::unique_ptr<QWidget> root_;
    // Borrowed from root_ and set again by each init.
    ZoomView* zoom_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* label_ = nullptr;
};

QTEST_MAIN(TestBindingWriter)
#include "tst_bindingwriter.moc"
