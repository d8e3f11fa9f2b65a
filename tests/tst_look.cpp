#include "contrast.h"
#include "panelfixture.h"
#include "ui/cmdlist/form3.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>

using namespace orvel;

// Every text readable on its background under a light and a dark desktop palette,
// judged by the palette roles each control is drawn with; only the pairs whose two
// colours the window definitions fix are left as they are.
class LookTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void everyTextIsReadable_data();
    void everyTextIsReadable();

private:
    QPalette m_original;
};

namespace {

QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor text(0xEE, 0xEE, 0xEE);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA0));
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    return dark;
}

// The colour a control's own area is filled with: its own, or that of the nearest
// enclosing control that paints its background.
QColor backgroundOf(const QWidget *widget, QPalette::ColorRole role)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == widget && role != QPalette::Window)
            return w->palette().color(role);
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    }
    return widget->palette().color(role);
}

struct Pair
{
    QColor text;
    QColor background;
};

// The text and background roles each kind of control is drawn with; none for controls without text.
std::optional<Pair> drawnWith(const QWidget *w)
{
    const QPalette &p = w->palette();
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().isEmpty() && label->frameShape() == QFrame::NoFrame)
            return std::nullopt;
        return Pair{p.color(w->foregroundRole()), backgroundOf(w, QPalette::Window)};
    }
    if (qobject_cast<const QRadioButton *>(w) || qobject_cast<const QGroupBox *>(w))
        return Pair{p.color(QPalette::WindowText), backgroundOf(w->parentWidget(), QPalette::Window)};
    if (qobject_cast<const QPushButton *>(w))
        return Pair{p.color(QPalette::ButtonText), p.color(QPalette::Button)};
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        if (combo->isEditable())
            return Pair{p.color(QPalette::Text), p.color(QPalette::Base)};
        return Pair{p.color(QPalette::ButtonText), p.color(QPalette::Button)};
    }
    if (qobject_cast<const QLineEdit *>(w))
        return Pair{p.color(QPalette::Text), p.color(QPalette::Base)};
    return std::nullopt;
}

// Pairs the window definitions fix both colours of: red legends on silver, the red status
// text on white, the dark red POWER heading on its frame.
bool fixedByDefinition(const QWidget *w)
{
    static const QStringList kFixed = {QStringLiteral("Form1/Label19"), QStringLiteral("Form1/Label27"),
                                       QStringLiteral("Form1/Label28"), QStringLiteral("Form1/Label25"),
                                       QStringLiteral("Form1/Label1")};
    return kFixed.contains(w->window()->objectName() + u'/' + w->objectName());
}

} // namespace

void LookTest::initTestCase()
{
    // As the program runs: Fusion, which draws with the palette.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    m_original = QApplication::palette();
}

void LookTest::cleanup()
{
    QApplication::setPalette(m_original);
}

void LookTest::everyTextIsReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light desktop") << false;
    QTest::newRow("dark desktop") << true;
}

void LookTest::everyTextIsReadable()
{
    QFETCH(bool, dark);
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    test::StartedPanel rig;
    QVERIFY(rig.isReady());
    app::Panel &panel = rig.panel;
    test::click(&panel.mainWindow(), "Command74"); // the Command List
    test::click(&panel.mainWindow(), "Command33"); // the port dialog
    QVERIFY(panel.commandList() && panel.comPortDialog());

    int checked = 0;
    for (QWidget *window :
         {static_cast<QWidget *>(&panel.mainWindow()), static_cast<QWidget *>(panel.commandList()),
          static_cast<QWidget *>(panel.comPortDialog())}) {
        for (const QWidget *w : window->findChildren<QWidget *>()) {
            if (w->window() != window || !w->isEnabled() || fixedByDefinition(w))
                continue;
            const std::optional<Pair> pair = drawnWith(w);
            if (!pair)
                continue;
            ++checked;
            const double ratio = test::contrast(pair->text, pair->background);
            QVERIFY2(ratio >= test::kReadableContrast,
                     qPrintable(QStringLiteral("%1/%2: %3 on %4, %5:1")
                                    .arg(window->objectName(), w->objectName(), pair->text.name(),
                                         pair->background.name())
                                    .arg(ratio, 0, 'f', 1)));
        }
    }
    QVERIFY(checked > 60);
}

QTEST_MAIN(LookTest)
#include "tst_look.moc"
