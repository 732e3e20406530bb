// Bindings between views and settings or object properties, through named
// value transformers, in both directions.
#include "appkit/Binding.h"
#include "appkit/ValueTransformer.h"
#include "foundation/UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

// Zoom factor 0...1 shown on a slider 0...100.
class PercentTransformer : public ValueTransformer {
public:
    // Rounds instead of truncating: 0.29 * 100 comes out just below 29 as a double, and a plain
    // conversion to int would show 28.
    QVariant transformedValue(const QVariant& value) const override { return qRound(value.toDouble() * 100); }
    bool allowsReverseTransformation() const override { return true; }
    // Dividing by 100.0 keeps the fraction, so slider position 30 goes back as 0.3.
    QVariant reverseTransformedValue(const QVariant& value) const override { return value.toDouble() / 100.0; }
};

// Overrides the forward direction only and leaves the question of reversal to the base class.
// oneWayTransformerDoesNotWriteBack counts on that answer being no.
class ShoutTransformer : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override { return value.toString().toUpper(); }
};

// The object side of the bindings, reached by property name. Each setter signals only when the
// stored value really changes, so a value that comes back from a bound view unchanged ends there
// instead of going round again.
class Model : public QObject {
    Q_OBJECT
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
public:
    double zoom() const { return zoom_; }
    void setZoom(double zoom)
    {
        // Clamping comes before the comparison, so the signal depends on what is kept, not on what
        // was asked for. From 0.3, a request for 1.5 stores 1.0 and signals; from 1.0 the same
        // request is silent.
        zoom = qBound(0.0, zoom, 1.0);   // a model that adjusts what it is given
        if (zoom_ != zoom) {
            zoom_ = zoom;
            Q_EMIT zoomChanged();
        }
    }
    QString title() const { return title_; }
    void setTitle(const QString& title)
    {
        if (title_ != title) {
            title_ = title;
            Q_EMIT titleChanged();
        }
    }
Q_SIGNALS:
    void zoomChanged();
    void titleChanged();
private:
    // Shown through TestPercent this is 50, the first slider position objectPropertyRoundTrip
    // expects.
    double zoom_ = 0.5;
    QString title_;
};

class TestBindings : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Declared after dir_, so it is destroyed before the directory that holds its file.
    std::unique_ptr<UserDefaults> defaults_;

private Q_SLOTS:
    // Runs once before all tests. Bindings look transformers up by these names, so they must be
    // registered before the first bind that uses them.
    void initTestCase()
    {
        ValueTransformer::setValueTransformer(std::make_shared<PercentTransformer>(), QStringLiteral("TestPercent"));
        ValueTransformer::setValueTransformer(std::make_shared<ShoutTransformer>(), QStringLiteral("TestShout"));
    }

    // Qt Test calls this before each test function and each data row. The path is the same every
    // time, so a fresh start depends on cleanup() having removed the file.
    void init() { defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("defaults.ini"))); }
    // The store goes first and its file second, so that nothing written while the store closes can
    // leave a file for the next test.
    void cleanup() { defaults_.reset(); QFile::remove(dir_.filePath(QStringLiteral("defaults.ini"))); }

    void checkBoxRoundTripsThroughDefaults()
    {
        defaults_->registerDefaults({{QStringLiteral("Flag"), true}});
        QCheckBox box;
        QVERIFY(Binding::bind(&box, QStringLiteral("checked"), defaults_.get(), QStringLiteral("Flag")));
        QVERIFY(box.isChecked());                       // the registered value
        defaults_->setBool(false, QStringLiteral("Flag"));
        QVERIFY(!box.isChecked());                      // model -> view
        box.click();
        QCOMPARE(defaults_->boolForKey(QStringLiteral("Flag")), true);   // view -> model
        // The clicked value equals the registered one, so reading true does not show where it came
        // from. This check shows that the click stored a value of its own.
        QVERIFY(defaults_->hasUserValueForKey(QStringLiteral("Flag")));
        // A setting written as text still reads as a boolean.
        defaults_->setString(QStringLiteral("NO"), QStringLiteral("Flag"));
        QVERIFY(!box.isChecked());
    }

    void numericTextReachesAnIntegerView()
    {
        // Stored as text on purpose: the binding has to turn "42" into the integer the spin box
        // takes.
        defaults_->setString(QStringLiteral("42"), QStringLiteral("Size"));
        QSpinBox spin;
        spin.setRange(0, 500);
        QVERIFY(Binding::bind(&spin, QStringLiteral("value"), defaults_.get(), QStringLiteral("Size")));
        QCOMPARE(spin.value(), 42);
        spin.setValue(7);
        QCOMPARE(defaults_->integerForKey(QStringLiteral("Size")), 7);
    }

    void transformerBothWays()
    {
        defaults_->setDouble(0.25, QStringLiteral("Zoom"));
        QSlider slider;
        // Set before binding, because a slider clamps to its range. The default range ends at 99,
        // where a zoom of 1.0, shown as 100, would not fit.
        slider.setRange(0, 100);
        Binding* binding = Binding::bind(&slider, QStringLiteral("value"), defaults_.get(), QStringLiteral("Zoom"),
                                         QStringLiteral("TestPercent"));
        QVERIFY(binding);
        QCOMPARE(binding->transformerName(), QStringLiteral("TestPercent"));
        QCOMPARE(slider.value(), 25);
        slider.setValue(80);
        QCOMPARE(defaults_->doubleForKey(QStringLiteral("Zoom")), 0.8);
        // The binding writer's way: a view value set through the binding.
        binding->setViewValue(10);
        // The 10 passes through the reverse transformation, 10 / 100.0, on its way to the setting,
        // and the slider follows from the same call.
        QCOMPARE(defaults_->doubleForKey(QStringLiteral("Zoom")), 0.1);
        QCOMPARE(slider.value(), 10);
        QCOMPARE(binding->viewValue().toInt(), 10);
    }

    void negateBooleanIsBuiltIn()
    {
        defaults_->setBool(true, QStringLiteral("Basic"));
        QCheckBox box;
        QVERIFY(Binding::bind(&box, QStringLiteral("checked"), defaults_.get(), QStringLiteral("Basic"),
                              QStringLiteral("NSNegateBoolean")));
        QVERIFY(!box.isChecked());
        // The click checks the box, and the negation runs in reverse too: a checked box stores
        // false.
        box.click();
        QCOMPARE(defaults_->boolForKey(QStringLiteral("Basic")), false);
        // Settings written as text read as the settings read them.
        defaults_->setString(QStringLiteral("NO"), QStringLiteral("Basic"));
        // The text has to be read as a boolean before it is negated. QVariant's own conversion
        // takes "NO" for true, as it does any text but an empty one, "0" or "false", and would
        // leave the box unchecked.
        QVERIFY(box.isChecked());
        defaults_->setString(QStringLiteral("YES"), QStringLiteral("Basic"));
        QVERIFY(!box.isChecked());
    }

    void objectPropertyRoundTrip()
    {
        Model model;
        QSlider slider;
        // Twice as wide as the model's range, so that the slider can ask for a zoom the model will
        // not keep.
        slider.setRange(0, 200);
        QVERIFY(Binding::bind(&slider, QStringLiteral("value"), &model, QStringLiteral("zoom"),
                              QStringLiteral("TestPercent")));
        QCOMPARE(slider.value(), 50);
        model.setZoom(0.75);
        QCOMPARE(slider.value(), 75);
        slider.setValue(30);
        QCOMPARE(model.zoom(), 0.3);
        // The model refuses 1.5 and keeps 1.0: the view shows what it holds.
        slider.setValue(150);
        QCOMPARE(model.zoom(), 1.0);
        // 150 was sent as 1.5 and kept as 1.0, which transforms to 100. The slider has to be moved
        // back although the change began there.
        QCOMPARE(slider.value(), 100);
    }

    void oneWayTransformerDoesNotWriteBack()
    {
        Model model;
        model.setTitle(QStringLiteral("river"));
        QLineEdit field;
        QVERIFY(Binding::bind(&field, QStringLiteral("text"), &model, QStringLiteral("title"),
                              QStringLiteral("TestShout")));
        QCOMPARE(field.text(), QStringLiteral("RIVER"));
        // Has to be announced before the edit that causes it. Qt Test also fails the test if an
        // announced message never arrives, so this checks that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not reversible")));
        field.setText(QStringLiteral("LAKE"));
        QCOMPARE(model.title(), QStringLiteral("river"));
        // The refused edit does not stay in the field either; it shows the model's title again,
        // transformed.
        QCOMPARE(field.text(), QStringLiteral("RIVER"));
    }

    void unknownTransformerIsReportedAndPassesValues()
    {
        defaults_->setString(QStringLiteral("as is"), QStringLiteral("Text"));
        QLabel label;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no value transformer.*NoSuchTransformer")));
        Binding* binding = Binding::bind(&label, QStringLiteral("text"), defaults_.get(), QStringLiteral("Text"),
                                         QStringLiteral("NoSuchTransformer"));
        // An unknown name does not stop the binding: it is created and hands values on unchanged.
        QVERIFY(binding);
        QCOMPARE(label.text(), QStringLiteral("as is"));
    }

    void misspeltViewPropertyIsReported()
    {
        Model model;
        QLabel label;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no property txet")));
        // A wrong view property only brings a warning, and a binding is still returned. A wrong
        // model property in a declaration gives null, as the rows below show.
        QVERIFY(Binding::bind(&label, QStringLiteral("txet"), &model, QStringLiteral("title")));
    }

    // A declaration reads controller:property, with an optional |transformer at the end. "owner"
    // stands for the object passed as the last argument.
    void declarations_data()
    {
        QTest::addColumn<QString>("declaration");
        QTest::addColumn<bool>("valid");
        QTest::newRow("owner") << "owner:title" << true;
        QTest::newRow("owner with transformer") << "owner:title|TestShout" << true;
        QTest::newRow("owner missing property") << "owner:nothing" << false;
        QTest::newRow("no controller") << "title" << false;
        QTest::newRow("unknown controller") << "elsewhere:title" << false;
        // A bar with no name after it is an error, not a way of saying "no transformer".
        QTest::newRow("empty transformer") << "owner:title|" << false;
    }

    void declarations()
    {
        QFETCH(QString, declaration);
        QFETCH(bool, valid);
        Model model;
        model.setTitle(QStringLiteral("x"));
        QLabel label;
        // Each rejected row must also log a warning, whatever its text; accepted rows announce
        // none.
        if (!valid)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        Binding* binding = Binding::bindFromDeclaration(&label, QStringLiteral("text"), declaration, &model);
        QCOMPARE(binding != nullptr, valid);
    }

    void rebindReplacesAndUnbindEnds()
    {
        // Declared before the label, so the label and the bindings it owns are destroyed while
        // both models still exist.
        Model a, b;
        a.setTitle(QStringLiteral("a"));
        b.setTitle(QStringLiteral("b"));
        QLabel label;
        Binding::bind(&label, QStringLiteral("text"), &a, QStringLiteral("title"));
        Binding::bind(&label, QStringLiteral("text"), &b, QStringLiteral("title"));
        // Bindings are children of their view. No event loop runs before this count, so the first
        // one must have left the label by the time the second bind returns.
        QCOMPARE(label.findChildren<Binding*>().size(), 1);
        a.setTitle(QStringLiteral("a2"));
        QCOMPARE(label.text(), QStringLiteral("b"));
        Binding::unbind(&label, QStringLiteral("text"));
        QVERIFY(!Binding::bindingForProperty(&label, QStringLiteral("text")));
        b.setTitle(QStringLiteral("b2"));
        // Unbinding leaves the last shown text in place; it only stops later changes.
        QCOMPARE(label.text(), QStringLiteral("b"));
    }

    void modelGoneEndsBinding()
    {
        auto model = std::make_unique<Model>();
        QLabel label;
        // A QPointer turns null when the binding is deleted, where a plain pointer would be left
        // dangling.
        QPointer<Binding> binding = Binding::bind(&label, QStringLiteral("text"), model.get(), QStringLiteral("title"));
        model.reset();
        // Keeps processing events until the condition holds or time runs out, so the binding may
        // also be deleted later from the event loop.
        QTRY_VERIFY(!binding);
    }
};

QTEST_MAIN(TestBindings)
#include "tst_bindings.moc"
