/*
 * Builds the application's look: a Qt style sheet whose @-named colour tokens are filled from the
 * palette's Rgba entries, a proxy of the Fusion style that draws the check box and turns off focus
 * frames, and an application-wide filter that keeps line-edit placeholders in secondary_grey.
 * apply_theme installs all three on the QApplication. Widgets choose sheet rules through two
 * dynamic string properties, set by set_look and set_selected. Both functions repolish the widget,
 * because a sheet re-reads property selectors only on polish. qcolor and css turn the same Rgba
 * into a QColor or a CSS rgba() string with one rounding rule, so painted colours and sheet
 * colours agree.
 */
#include "kelvor/app/views/palette.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kelvor::palette {

namespace {

// Maps a 0–1 channel to a 0–255 byte. Out-of-range input is clamped first, then lround rounds
// halves away from zero: 0.5 gives 127.5 and then 128, -0.2 gives 0 and 1.3 gives 255.
int byte_of(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Returns the full sheet text after every @token has been swapped for a css() string. Its
// selectors on kelvorLook and kelvorSelected match the string values that set_look and
// set_selected store.
QString build_style_sheet() {
    // Placeholders %1.. are replaced by the palette entries below.
    QString s = QStringLiteral(R"(
QWidget { color: @white; }
QToolTip { color: @white; background: @bar; border: 1px solid @rule; border-radius: 4px; padding: 5px; }

*[kelvorLook="windowBackground"] { background: @window; }
*[kelvorLook="headerBar"] { background: @panel; border: 1px solid @bar; border-top-left-radius: 0px;
    border-top-right-radius: 0px; border-bottom-left-radius: 4px; border-bottom-right-radius: 4px; }
*[kelvorLook="barTop"] { background: @bar; border: 1px solid @bar; border-top-left-radius: 4px;
    border-top-right-radius: 4px; border-bottom-left-radius: 0px; border-bottom-right-radius: 0px; }
*[kelvorLook="tabGroup"] { background: transparent; border: 1px solid @accent; border-radius: 4px; }
*[kelvorLook="tabSeparator"] { background: @separator; border: none; }
*[kelvorLook="panelFill"] { background: @panel; border: none; }
*[kelvorLook="settingsPanel"] { background: @panel; border: 1px solid @bar; border-radius: 4px; }
*[kelvorLook="splashFrame"] { background: @window; border: 1px solid @accent; border-radius: 0px; }
*[kelvorLook="splashColumn"] { background: @row; color: @white; border: none; }
*[kelvorLook="overlayPanel"] { background: @overlay; border: none; border-radius: 4px; }

QPushButton { background: @fill; color: @white; border: 1px solid @accent; border-radius: 4px; padding: 5px 10px;
    outline: none; }
QPushButton:hover { border-color: @accentHover; }
QPushButton:pressed { border-color: @accentPressed; }
QPushButton:disabled { background: transparent; color: @disabled; border-color: @accentFaint; }

QPushButton[kelvorLook="link"], QPushButton[kelvorLook="link"]:disabled { background: transparent;
    color: @accent; border: none; padding: 0px; }
QPushButton[kelvorLook="link"]:hover, QPushButton[kelvorLook="link"]:pressed { color: @linkHover; }

QPushButton[kelvorLook="headerTab"] { background: @fill; color: @white; border: 1px solid transparent;
    border-radius: 2px; padding: 5px 10px; }
QPushButton[kelvorLook="headerTab"]:hover, QPushButton[kelvorLook="headerTab"]:pressed { background: @accentTenth; }
QPushButton[kelvorLook="headerTab"][kelvorSelected="true"],
QPushButton[kelvorLook="headerTab"][kelvorSelected="true"]:hover,
QPushButton[kelvorLook="headerTab"][kelvorSelected="true"]:pressed { background: @accent; }

QPushButton[kelvorLook="category"] { background: @panel; color: @white; border: 1px solid @panel;
    border-radius: 4px; padding: 0px; min-height: 46px; }
QPushButton[kelvorLook="category"][kelvorSelected="true"] { background: @bar; border-color: @accent; }
QPushButton[kelvorLook="category"]:hover { border-color: @accentHover; }
QPushButton[kelvorLook="category"]:pressed { border-color: @accentPressed; }

QPushButton[kelvorLook="iconButton"] { background: transparent; color: @muted; border: none; padding: 0px; }
QPushButton[kelvorLook="iconButton"]:hover, QPushButton[kelvorLook="iconButton"]:pressed { color: @white; }

QPushButton[kelvorLook="previewTab"], QPushButton[kelvorLook="previewTab"]:disabled { background: transparent;
    color: @muted; border: 1px solid transparent; border-radius: 0px; }
QPushButton[kelvorLook="previewTab"]:hover, QPushButton[kelvorLook="previewTab"]:pressed { background: @panel;
    color: @secondary; border: 1px solid @window; border-top-left-radius: 0px; border-top-right-radius: 0px;
    border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }
QPushButton[kelvorLook="previewTab"][kelvorSelected="true"],
QPushButton[kelvorLook="previewTab"][kelvorSelected="true"]:hover,
QPushButton[kelvorLook="previewTab"][kelvorSelected="true"]:pressed,
QPushButton[kelvorLook="previewTab"][kelvorSelected="true"]:disabled { background: @panel; color: @white;
    border: 1px solid @panel; border-top-left-radius: 0px; border-top-right-radius: 0px;
    border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }

QLineEdit { background: @fill; color: @white; border: 1px solid @accent; border-radius: 4px; padding: 5px;
    selection-background-color: @accent; selection-color: @white; }
QLineEdit:hover, QLineEdit:focus { border-color: @accentHover; }
QLineEdit:disabled { color: @disabled; border-color: @accentFaint; }

QPlainTextEdit, QTextEdit { background: @panel; color: @white; border: none; selection-background-color: @accent; }

QProgressBar { background: @panel; border: none; border-radius: 4px; color: @white; text-align: center; }
QProgressBar::chunk { background: @accent; border-radius: 4px; }

QCheckBox { color: @white; spacing: 8px; outline: none; }
QCheckBox:disabled { color: @disabled; }

QComboBox { background: @fill; color: @white; border: 1px solid @accent; border-radius: 4px; padding: 5px 10px; }
QComboBox:hover { border-color: @accentHover; }
QComboBox:on { border-color: @accentPressed; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox QAbstractItemView { background: @panel; color: @secondary; border: 1px solid @accent;
    selection-background-color: @accent; selection-color: @white; outline: none; }
QComboBox QAbstractItemView::item { color: @secondary; background: transparent; padding: 4px 10px; }
QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected { color: @white;
    background: @accent; }

QMenu { background: @panel; color: @white; border: 1px solid @rule; padding: 4px 0px; }
QMenu::item { background: transparent; padding: 4px 24px 4px 12px; }
QMenu::item:selected { background: @accent; color: @white; }
QMenu::item:disabled { color: @disabled; }
QMenu::separator { height: 1px; background: @rule; margin: 4px 8px; }
QMenu::right-arrow { width: 8px; height: 8px; }

QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: @white; }
QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: @accent; }
QSlider::add-page:horizontal { height: 4px; border-radius: 2px; background: @white; }
QSlider::handle:horizontal { width: 8px; margin: -9px 0px; background: @accent; border: 1px solid @accent;
    border-radius: 4px; }
QSlider::handle:horizontal:hover { background: @accentHover; border-color: @accentHover; }
QSlider::handle:horizontal:pressed { background: @accentPressed; border-color: @accentPressed; }

QScrollBar:vertical { background: @bar; border: 1px solid @rule; border-radius: 2px; width: 16px; margin: 0px; }
QScrollBar:horizontal { background: @bar; border: 1px solid @rule; border-radius: 2px; height: 16px; margin: 0px; }
QScrollBar::handle { background: @panel; border: 1px solid @panel; border-radius: 0px; min-height: 16px; min-width: 16px; }
QScrollBar::handle:disabled { border-color: @bar; border-radius: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QAbstractScrollArea::corner { background: transparent; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }

QFrame[kelvorLook="rule"] { background: @rule; border: none; max-height: 1px; min-height: 1px; }
)");
    // Replacement works on plain substrings, so a token that is a prefix of another must come
    // after it. @accentHover, @accentPressed, @accentFaint and @accentTenth come before @accent;
    // otherwise @accentHover would become the accent's rgba() followed by the word Hover. A new
    // token must keep this order.
    const std::pair<const char*, Rgba> names[] = {
        {"@accentHover", accent_hover},     {"@accentPressed", accent_pressed},
        {"@accentFaint", with_alpha(accent, 0.3f)}, {"@accentTenth", with_alpha(accent, 0.1f)},
        {"@accent", accent},                {"@linkHover", link_hover},
        {"@window", window_grey},           {"@row", row_grey},
        {"@panel", panel_grey},             {"@bar", bar_grey},
        {"@disabled", disabled_grey},       {"@rule", rule_grey},
        {"@muted", muted_grey},             {"@secondary", secondary_grey},
        {"@white", white},                  {"@fill", control_fill},
        {"@separator", with_alpha(white, 0.1f)}, {"@overlay", with_alpha(window_grey, 0.75f)},
    };
    // css() writes alpha as a byte too, so a colour whose alpha is 0.3 is written with 77 (0.3 ×
    // 255 = 76.5, rounded up).
    for (const auto& [name, colour] : names) s.replace(QLatin1String(name), css(colour));
    return s;
}

// Fusion with the check box of the theme: a 20-pixel box filled with the
// accent whether ticked or not (hovered: lighter, disabled: darker), and a
// white mark when ticked. A style sheet cannot draw the mark.
class ThemeStyle final : public QProxyStyle {
public:
    // Wraps the Fusion style created by QStyleFactory. QProxyStyle takes ownership of that base
    // style and passes it every call not overridden here.
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // A 20×20 indicator matches the box drawn in drawPrimitive, and the 8-pixel label gap matches
    // the QCheckBox spacing in the sheet. All other metrics come from Fusion.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return 20;
        if (metric == PM_CheckBoxLabelSpacing) return 8;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // Tooltips show at once.
        if (hint == SH_ToolTip_WakeUpDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    // Pick lists draw their entries through the style sheet's item rules.
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);

        // polish runs again each time set_look or set_selected repolishes a widget. For that
        // reason the delegate is replaced only when the current one is not already a
        // QStyledItemDelegate; a subclass set elsewhere also stays. The new delegate is parented
        // to the combo box and is deleted with it.
        if (auto* combo = qobject_cast<QComboBox*>(widget);
            combo && !qobject_cast<QStyledItemDelegate*>(combo->itemDelegate()))
            combo->setItemDelegate(new QStyledItemDelegate(combo));
    }
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The theme shows focus only where it has a colour for it (text
        // inputs); no control gets the toolkit's own focus frame.
        if (element == PE_FrameFocusRect) return;
        // Every primitive other than the check-box indicator is drawn by Fusion unchanged.
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Disabled takes precedence over hover: a disabled box under the pointer still gets
        // accent_pressed. An enabled, hovered box gets accent_hover, and any other box gets
        // accent.
        Rgba box = accent;
        if (!(option->state & State_Enabled))
            box = accent_pressed;
        else if (option->state & State_MouseOver)
            box = accent_hover;
        // save and restore keep the antialiasing, pen and brush set below from reaching whatever
        // the caller paints next with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF r = QRectF(option->rect).adjusted(0, 0, 0, 0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(box));
        painter->drawRoundedRect(r, 4, 4);
        // Only State_On gets the mark; an unchecked or partially checked box shows the filled box
        // alone.
        if (option->state & State_On) {
            QPen pen(qcolor(white), 2.0);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            QPainterPath mark;
            // The tick's three points are fractions of the box, so the tick scales with the
            // indicator. In a 20×20 box at the origin they are (5, 10.4), (8.6, 14) and (15.2,
            // 6.4), stroked with a 2-pixel round-capped white pen.
            mark.moveTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.52);
            mark.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.70);
            mark.lineTo(r.left() + r.width() * 0.76, r.top() + r.height() * 0.32);
            painter->drawPath(mark);
        }
        painter->restore();
    }
};

// Text inputs draw their placeholder in secondary_grey. The style sheet
// gives a placeholder the text colour at half alpha whenever it polishes the
// input, so the colour is set again after that: on the Polish event (which
// follows the style's polish) and each time the input is shown.
class PlaceholderColour final : public QObject {
public:
    using QObject::QObject;
    // Installed on the application, the filter sees events for every object, but only Polish and
    // Show on a QLineEdit act. The input's own palette is copied first, so any other roles it
    // holds are kept.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
            if (auto* input = qobject_cast<QLineEdit*>(watched)) {
                QPalette colours = input->palette();
                colours.setColor(QPalette::PlaceholderText, qcolor(secondary_grey));
                input->setPalette(colours);
            }
        // Returning false lets the event go on to its target, so the input's own polishing and
        // showing still happen.
        return false;
    }
};

}  // namespace

// Each call installs one more filter and one more style. The filter is parented to the
// application, and QApplication takes ownership of the style, so both live as long as the app. The
// sheet text comes from style_sheet(), which is built once.
void apply_theme(QApplication& app) {
    app.installEventFilter(new PlaceholderColour(&app));
    app.setStyle(new ThemeStyle);
    app.setStyleSheet(style_sheet());
}

// Uses the same byte_of rounding as css(), so {1, 0.5, 0, 1} becomes QColor(255, 128, 0, 255) here
// and rgba(255, 128, 0, 255) in the sheet.
QColor qcolor(const Rgba& colour) {
    return QColor(byte_of(colour.r), byte_of(colour.g), byte_of(colour.b), byte_of(colour.a));
}

// Alpha is written as a 0–255 integer like the colour channels: alpha 0.75 gives 191.25, rounded
// to 191.
QString css(const Rgba& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(byte_of(colour.r))
        .arg(byte_of(colour.g))
        .arg(byte_of(colour.b))
        .arg(byte_of(colour.a));
}

// The look is stored as a QString so the sheet's [kelvorLook="..."] selectors compare against it.
void set_look(QWidget& widget, const char* look) {
    widget.setProperty(kLookProperty, QString::fromLatin1(look));
    // Buttons paint their own styled background; a second, widget-level fill
    // would lay a translucent background twice.
    if (!qobject_cast<QAbstractButton*>(&widget)) widget.setAttribute(Qt::WA_StyledBackground, true);
    // A sheet applies property selectors only when a widget is polished. unpolish followed by
    // polish makes a look set after the widget was first styled take effect at once.
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
}

// Stores "true" or "false" as a string, to match the [kelvorSelected="true"] selectors in the
// sheet.
void set_selected(QWidget& widget, bool selected) {
    const QVariant value = QString::fromLatin1(selected ? "true" : "false");
    // An unchanged value returns before the repolish, which is the costly part; callers may set
    // the same state on every update.
    if (widget.property(kSelectedProperty) == value) return;
    widget.setProperty(kSelectedProperty, value);
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
}

const QString& style_sheet() {
    // Built on the first call and kept in a function-local static, which C++ initialises only
    // once, even across threads. Later calls return the same string by reference.
    static const QString sheet = build_style_sheet();
    return sheet;
}

}  // namespace kelvor::palette
