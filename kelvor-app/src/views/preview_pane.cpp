/*
 * Builds the asset preview pane and keeps it in step with a PreviewState. The pane has an optional
 * header with pop-out and close buttons, and a stack of four pages in tab order: viewport with
 * overlay panels and a spinner, read-only text, hex viewer, and audio bars with play and seek
 * controls. Below these sit an info bar and a row of four tab buttons. Clicks on the tabs, header
 * and play button do not change the pane themselves; they publish Messages, and the next sync call
 * pushes the resulting state into the widgets. sync reloads the text and hex content only when the
 * state's loads counter or address changes, and detach drops the pointers it holds. Glyph buttons
 * get icons painted from vector paths in a per-state colour, redrawn by tint_glyph as hover, press
 * and enabled state change.
 */
#include "kelvor/app/views/preview_pane.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "kelvor/app/message.hpp"
#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/widgets/preview_widgets.hpp"

namespace kelvor::views {

namespace {

// Converts using the view's explicit length, so the bytes need no terminating NUL; they are read
// as UTF-8.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Wraps a preview value in the Message::Preview alternative that publish_ accepts.
Message preview_message(PreviewMessage::Value value) {
    return Message{Message::Preview{PreviewMessage{std::move(value)}}};
}

// set_glyph stores a glyph as an int in a button property, and tint_glyph casts it back.
enum class Glyph { PopOut, Close, Cube, Text, Binary, Audio, Play, Pause };

// The pane's small icons, drawn as paths in `colour`.
QIcon glyph(Glyph g, const QColor& colour, int size) {
    // The pixmap is twice the requested size, and each glyph is drawn on a 16-unit grid scaled to
    // fit. Size 12 gives a 24-pixel pixmap at 1.5 pixels per unit, so the 1.6-unit pen becomes 2.4
    // pixels.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size * 2 / 16.0, size * 2 / 16.0);
    QPen pen(colour, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Play and Pause are filled in the colour; the other glyphs are stroked outlines.
    switch (g) {
        case Glyph::PopOut:
            p.drawRect(QRectF(2, 5, 9, 9));
            p.drawLine(QPointF(7, 9), QPointF(14, 2));
            p.drawLine(QPointF(9.5, 2), QPointF(14, 2));
            p.drawLine(QPointF(14, 2), QPointF(14, 6.5));
            break;
        case Glyph::Close:
            p.drawLine(QPointF(3, 3), QPointF(13, 13));
            p.drawLine(QPointF(13, 3), QPointF(3, 13));
            break;
        case Glyph::Cube: {
            const QPointF top(8, 1.5), left(2, 4.8), right(14, 4.8), mid(8, 8), bl(2, 11.5), br(14, 11.5),
                bottom(8, 14.5);
            p.drawPolyline(QPolygonF({mid, left, top, right, mid, bottom, bl, left}));
            p.drawPolyline(QPolygonF({right, br, bottom}));
            break;
        }
        case Glyph::Text:
            p.drawRect(QRectF(3, 1.5, 10, 13));
            for (double y : {5.0, 8.0, 11.0}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
            break;
        case Glyph::Binary:
            p.drawRect(QRectF(3, 1.5, 10, 13));
            p.drawLine(QPointF(6, 4.5), QPointF(6, 8));
            p.drawEllipse(QRectF(8.3, 4.5, 2.4, 3.5));
            p.drawEllipse(QRectF(4.8, 9.5, 2.4, 3.5));
            p.drawLine(QPointF(10, 9.5), QPointF(10, 13));
            break;
        case Glyph::Audio:
            p.drawRect(QRectF(3, 1.5, 10, 13));
            p.drawLine(QPointF(9, 5), QPointF(9, 11));
            p.drawLine(QPointF(9, 5), QPointF(11, 6));
            p.drawEllipse(QRectF(5.8, 9.5, 3.2, 2.6));
            break;
        case Glyph::Play: {
            QPainterPath path;
            path.moveTo(4, 2);
            path.lineTo(13.5, 8);
            path.lineTo(4, 14);
            path.closeSubpath();
            p.fillPath(path, colour);
            break;
        }
        case Glyph::Pause:
            p.fillRect(QRectF(3.5, 2, 3.5, 12), colour);
            p.fillRect(QRectF(9, 2, 3.5, 12), colour);
            break;
    }
    // Painting ends before the pixmap is wrapped, so the icon holds the finished image.
    p.end();
    return QIcon(pixmap);
}

// A button's glyph is drawn in the button's text colour, which the style
// sheet gives per state: icon buttons muted_grey, white while hovered or
// pressed; preview tabs white when selected, else muted_grey, secondary_grey
// while hovered.
constexpr const char* kGlyphProperty = "kelvorGlyph";

// Mirrors the sheet's text colours rather than reading them, so these branches must change along
// with the sheet's iconButton and previewTab rules. A disabled button never counts as hovered. A
// selected tab is white whether hovered or not, and an unselected hovered tab is secondary_grey.
Rgba glyph_colour(const QPushButton& b) {
    const bool hovered = b.isEnabled() && (b.underMouse() || b.isDown());
    if (b.property(palette::kLookProperty).toString() == QLatin1String(palette::look::kIconButton))
        return hovered ? palette::white : palette::muted_grey;
    if (b.property(palette::kSelectedProperty).toString() == QLatin1String("true")) return palette::white;
    return hovered ? palette::secondary_grey : palette::muted_grey;
}

// Paints the button's glyph (kept in its property) in its colour of now;
// nothing when neither changed.
void tint_glyph(QPushButton& b) {
    // The cache key joins the glyph number and the colour's ARGB value and is kept in the
    // kelvorGlyphShown property. A repeated call with the same glyph and colour returns before any
    // pixmap is drawn.
    const int size = b.iconSize().width();
    const QColor colour = palette::qcolor(glyph_colour(b));
    const QString key = QStringLiteral("%1 %2").arg(b.property(kGlyphProperty).toInt()).arg(colour.rgba());
    if (b.property("kelvorGlyphShown").toString() == key) return;
    b.setProperty("kelvorGlyphShown", key);
    b.setIcon(glyph(Glyph(b.property(kGlyphProperty).toInt()), colour, size));
}

// Stores the glyph before tinting, because tint_glyph reads it back from the property. Calling
// this again with the same glyph costs only the key comparison.
void set_glyph(QPushButton& b, Glyph g) {
    b.setProperty(kGlyphProperty, int(g));
    tint_glyph(b);
}

// The look is set before the glyph, so glyph_colour already sees the iconButton look when the
// first icon is drawn. tint becomes the button's event filter, which repaints the glyph on hover
// and press.
QPushButton* icon_button(Glyph g, int size, QObject* tint) {
    auto* b = new QPushButton;
    b->setIconSize(QSize(size, size));
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    palette::set_look(*b, palette::look::kIconButton);
    b->setCursor(Qt::PointingHandCursor);
    b->installEventFilter(tint);
    set_glyph(*b, g);
    return b;
}

// The Monospace style hint lets font matching fall back to another fixed-width family when Courier
// New is not installed. The size is in pixels, not points.
QFont courier(int pixel_size, bool bold) {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

// Each label gets its own small sheet: the colour, plus a transparent background so the overlay
// panel's translucent fill shows through.
QLabel* panel_text(const QString& text, const Rgba& colour) {
    auto* label = new QLabel(text);
    label->setFont(courier(16, true));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(palette::css(colour)));
    return label;
}

// The new panel's layout is handed back through rows, so the caller can add rows to it with
// add_panel_row.
QWidget* overlay_panel(QVBoxLayout*& rows) {
    auto* panel = new QWidget;
    panel->setAttribute(Qt::WA_StyledBackground);
    palette::set_look(*panel, palette::look::kOverlayPanel);
    rows = new QVBoxLayout(panel);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(2);
    return panel;
}

// The trailing stretch keeps the labels packed at the left of the row.
void add_panel_row(QVBoxLayout& rows, std::initializer_list<QLabel*> labels) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(8);
    for (QLabel* label : labels) row->addWidget(label);
    row->addStretch();
    rows.addLayout(row);
}

// Takes items from the front until takeAt returns null. A nested layout is emptied first and then
// deleted. For any other item, both the widget and the item are deleted; a spacer has a null
// widget, and deleting null does nothing. The layout passed in stays, empty.
void clear_layout(QLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            clear_layout(*inner);
            delete inner;
        } else {
            delete item->widget();
            delete item;
        }
    }
}

// The Text tab's font size; its lines are 1.3 times as high.
constexpr int kTextTabSize = 14;

// Every line of the editor's text `height` pixels high (the font alone would
// give its own line spacing; a plain-text editor cannot change it).
void set_line_height(QTextEdit& editor, double height) {
    // The fixed height is merged into every block of the current document. It must therefore come
    // after setPlainText, which replaces the blocks; sync passes 14 × 1.3 = 18.2 pixels.
    QTextBlockFormat format;
    format.setLineHeight(height, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(editor.document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

// A layer of a stack that fills the stack with the spinner at its centre;
// hidden until a request is pending.
QWidget* spinner_layer(Clock clock) {
    // The layer ignores the mouse, so clicks reach the widget below it. The spinner is a child of
    // the layer and is deleted with it.
    auto* layer = new QWidget;
    layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(layer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LoadingSpinner(std::move(clock), layer), 0, Qt::AlignCenter);
    layer->hide();
    return layer;
}

// The position slider's look with one change: a left click on the track
// puts the handle there and starts a drag (the toolkit's default moves it
// by a page and sends no drag at all).
class SeekSliderStyle final : public QProxyStyle {
public:
    // With no base style given, QProxyStyle proxies the application's style. Only the
    // absolute-jump hint changes, and it applies to the left and middle buttons.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton | Qt::MiddleButton;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

// Returns the text unchanged when it fits. Otherwise it returns a cut prefix followed by the line
// "<N more bytes of this text are not shown>", where N counts the bytes after the cut. The cut
// starts at kTextTabCap and moves to kTextTabLineCap bytes into the first line that is longer than
// that cap.
std::string text_tab_text(std::string_view text) {
    // The cut: the cap, or the cap of one line where a line runs longer.
    size_t cut = std::min(text.size(), kTextTabCap);
    // Only lines that start before the cut are checked. Take a 5-byte line, a newline, then a line
    // three times kTextTabLineCap long. The first line passes; the second starts at 6, so the cut
    // becomes 6 + kTextTabLineCap unless it is already lower.
    for (size_t line = 0; line < cut;) {
        // find gives npos when the last line has no newline, and min turns that into the text's
        // end. line = end + 1 then passes the cut and ends the loop.
        const size_t end = std::min(text.find('\n', line), text.size());
        if (end - line > kTextTabLineCap) {
            cut = std::min(cut, line + kTextTabLineCap);
            break;
        }
        line = end + 1;
    }
    // No cut is needed: every line is within its cap and the whole text is within kTextTabCap.
    if (cut == text.size()) return std::string(text);
    // End after a line break in the last quarter of the cap, else on a
    // character's first byte.
    const size_t line = text.rfind('\n', cut - 1);
    // The line-break rule applies only when the overall cap set the cut and the break lies at or
    // after cap / 4 * 3. That threshold is divided first, so it rounds down. The cut then falls
    // right after the newline. Otherwise the cut steps back over UTF-8 continuation bytes
    // (10xxxxxx) so no character is split. text[cut] is in range here because cut is below the
    // text's size.
    if (cut == kTextTabCap && line != std::string_view::npos && line >= kTextTabCap / 4 * 3) {
        cut = line + 1;
    } else {
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string shown(text.substr(0, cut));
    // A newline is added only when the shown part does not already end in one, so the notice
    // always starts its own line. For example, a 10-byte text cut at 6 ends with "<4 more bytes of
    // this text are not shown>".
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    shown += '<';
    shown += std::to_string(text.size() - cut);
    shown += " more bytes of this text are not shown>";
    return shown;
}

// Pages are added in PreviewTab order, because sync selects a page by int(pane.tab) and the tab
// row maps button i to PreviewTab(i). build_content must run first, since it creates pages_. clock
// is copied for the viewport page and moved into the audio page, its last use.
PreviewPane::PreviewPane(Publish publish, bool in_main, Clock clock, QWidget* parent)
    : QWidget(parent), publish_(std::move(publish)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (in_main) column->addWidget(build_header());
    column->addWidget(build_content(), 1);
    // The tabs' pages, in the tabs' order.
    pages_->addWidget(build_viewport_page(clock));
    pages_->addWidget(build_text_page());
    hex_ = new HexViewer;
    pages_->addWidget(hex_);
    pages_->addWidget(build_audio_page(std::move(clock)));
    column->addWidget(build_info_bar());
    column->addLayout(build_tab_row());
}

// Built only for the pane in the main window. The pane is the buttons' event filter, so their
// glyphs follow hover and press. Pop-out publishes DetachPreview and close publishes
// TogglePreview.
QWidget* PreviewPane::build_header() {
    header_ = new QWidget(this);
    header_->setAttribute(Qt::WA_StyledBackground);
    palette::set_look(*header_, palette::look::kBarTop);
    header_->setFixedHeight(30);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("Asset Preview")), 1);
    pop_out_ = icon_button(Glyph::PopOut, 12, this);
    close_ = icon_button(Glyph::Close, 12, this);
    row->addWidget(pop_out_);
    row->addWidget(close_);
    connect(pop_out_, &QPushButton::clicked, this, [this] { publish_(to_message(BodyMessage::DetachPreview{})); });
    connect(close_, &QPushButton::clicked, this, [this] { publish_(to_message(BodyMessage::TogglePreview{})); });
    return header_;
}

// Creates pages_ inside a one-pixel margin on the panel fill; the caller then adds the pages.
QWidget* PreviewPane::build_content() {
    auto* content = new QWidget(this);
    content->setAttribute(Qt::WA_StyledBackground);
    palette::set_look(*content, palette::look::kPanelFill);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(1, 1, 1, 1);
    pages_ = new QStackedWidget(content);
    content_layout->addWidget(pages_);
    return content;
}

QWidget* PreviewPane::build_viewport_page(Clock clock) {
    // The widget, over it the spinner's layer, and over both the panels'
    // layer; each layer fills the page.
    auto* viewport_page = new QWidget;
    auto* viewport_stack = new QStackedLayout(viewport_page);
    // StackAll keeps every layer visible at once, instead of showing one page at a time.
    viewport_stack->setStackingMode(QStackedLayout::StackAll);
    viewport_ = new ViewportWidget(publish_);
    auto* overlay = new QWidget;
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* overlay_column = new QVBoxLayout(overlay);
    overlay_column->setContentsMargins(4, 4, 4, 4);
    info_panel_ = overlay_panel(info_rows_);
    // The info panel sits top-left and the controls panel bottom-left, held apart by the stretch.
    overlay_column->addWidget(info_panel_, 0, Qt::AlignLeft | Qt::AlignTop);
    overlay_column->addStretch(1);
    overlay_column->addWidget(build_controls_panel(), 0, Qt::AlignLeft | Qt::AlignBottom);
    viewport_spinner_ = spinner_layer(std::move(clock));
    viewport_stack->addWidget(overlay);
    viewport_stack->addWidget(viewport_spinner_);
    viewport_stack->addWidget(viewport_);
    // Raising the spinner and then the overlay gives the order, from the top, overlay, spinner,
    // viewport. Both upper layers pass mouse events through, so the viewport still receives them.
    viewport_spinner_->raise();
    overlay->raise();
    return viewport_page;
}

// Each row pairs a description in accent with its key in white. The panel only lists these keys;
// nothing here handles them.
QWidget* PreviewPane::build_controls_panel() {
    QVBoxLayout* control_rows = nullptr;
    controls_panel_ = overlay_panel(control_rows);
    const char* controls[][2] = {{"Toggle Bones:", "[B]"}, {"Toggle Wireframe:", "[W]"}, {"Toggle Shaded:", "[M]"},
                                 {"Toggle Grid:", "[G]"},  {"Reset View:", "[R]"},       {"Cycle Image:", "[N]"}};
    for (auto& c : controls)
        add_panel_row(*control_rows, {panel_text(QString::fromLatin1(c[0]), palette::accent),
                                      panel_text(QString::fromLatin1(c[1]), palette::white)});
    return controls_panel_;
}

QWidget* PreviewPane::build_text_page() {
    editor_ = new QTextEdit;
    // The editor is read-only, accepts plain text only and does not wrap. The interaction flags
    // allow selection by mouse and keyboard but no editing.
    editor_->setAcceptRichText(false);
    editor_->setReadOnly(true);
    editor_->setFont(courier(kTextTabSize, false));
    editor_->setLineWrapMode(QTextEdit::NoWrap);
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return editor_;
}

QWidget* PreviewPane::build_audio_page(Clock clock) {
    auto* audio_page = new QWidget;
    auto* audio_column = new QVBoxLayout(audio_page);
    audio_column->setContentsMargins(0, 0, 0, 0);
    // The bars with the spinner over them, then the row of controls.
    auto* bars_holder = new QWidget;
    auto* bars_stack = new QStackedLayout(bars_holder);
    bars_stack->setStackingMode(QStackedLayout::StackAll);
    bars_ = new AudioBars(Message{Message::Noop{}}, publish_, clock);
    audio_spinner_ = spinner_layer(std::move(clock));
    bars_stack->addWidget(audio_spinner_);
    bars_stack->addWidget(bars_);
    audio_column->addWidget(bars_holder, 1);
    audio_column->addWidget(build_audio_controls());
    return audio_page;
}

QWidget* PreviewPane::build_audio_controls() {
    auto* controls_row = new QWidget;
    controls_row->setFixedHeight(48);
    auto* row = new QHBoxLayout(controls_row);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    // The play button publishes Pause or Play according to playing_, which sync_audio sets, so a
    // click acts on the state from the last sync.
    play_ = icon_button(Glyph::Play, 18, this);
    connect(play_, &QPushButton::clicked, this, [this] {
        publish_(preview_message(playing_ ? PreviewMessage::Value{PreviewMessage::Pause{}}
                                          : PreviewMessage::Value{PreviewMessage::Play{}}));
    });
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setFixedHeight(22);
    slider_->setFocusPolicy(Qt::NoFocus);
    auto* seek_style = new SeekSliderStyle;
    seek_style->setParent(slider_);
    slider_->setStyle(seek_style);
    // A press (on the handle, or on the track, which moves the handle there
    // first) starts a drag at the handle's position; moves follow it; the
    // release seeks.
    connect(slider_, &QSlider::sliderPressed, this, [this] {
        // Positions are slider ticks, and dividing by slider_scale_ gives the value: tick 1234 at
        // a scale of 100 sends 12.34.
        publish_(preview_message(PreviewMessage::SeekChanged{double(slider_->sliderPosition()) / slider_scale_}));
    });
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) {
        publish_(preview_message(PreviewMessage::SeekChanged{double(value) / slider_scale_}));
    });
    // The release carries no value; the last SeekChanged sent during the drag holds the target.
    connect(slider_, &QSlider::sliderReleased, this,
            [this] { publish_(preview_message(PreviewMessage::SeekReleased{})); });
    time_ = new QLabel(QStringLiteral("00:00:00"));
    row->addWidget(play_);
    row->addWidget(slider_, 1);
    row->addWidget(time_);
    return controls_row;
}

QWidget* PreviewPane::build_info_bar() {
    // The strip, rounded at the top, on the panel's fill.
    info_bar_ = new QWidget(this);
    palette::set_look(*info_bar_, palette::look::kPanelFill);
    auto* fill = new QVBoxLayout(info_bar_);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* strip = new QWidget(info_bar_);
    palette::set_look(*strip, palette::look::kBarTop);
    fill->addWidget(strip);
    auto* info_row = new QHBoxLayout(strip);
    info_row->setContentsMargins(4, 2, 4, 2);
    info_row->setSpacing(8);
    info_name_ = new QLabel;
    // An ignored width and a minimum of one pixel let a long name shrink into the space the
    // right-hand label leaves, instead of widening the pane.
    info_name_->setMinimumWidth(1);
    info_name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    info_right_ = new QLabel;
    info_row->addWidget(info_name_, 1);
    info_row->addWidget(info_right_);
    return info_bar_;
}

QLayout* PreviewPane::build_tab_row() {
    auto* tab_row = new QHBoxLayout;
    tab_row->setSpacing(4);
    tab_row->setContentsMargins(0, 0, 0, 0);
    const std::pair<Glyph, const char*> tab_texts[] = {
        {Glyph::Cube, "Viewport"}, {Glyph::Text, "Text"}, {Glyph::Binary, "Binary"}, {Glyph::Audio, "Audio"}};
    const PreviewMessage::Value selects[] = {PreviewMessage::SelectViewportTab{}, PreviewMessage::SelectTextTab{},
                                             PreviewMessage::SelectBinaryTab{}, PreviewMessage::SelectAudioTab{}};
    // tab_texts and selects hold one entry per tab in PreviewTab order and must have as many
    // entries as tabs_. Each button keeps a copy of its select value in its click handler.
    for (size_t i = 0; i < tabs_.size(); ++i) {
        auto* button = new QPushButton(QString::fromLatin1(tab_texts[i].second));
        button->setIconSize(QSize(16, 16));
        button->setFocusPolicy(Qt::NoFocus);
        // This per-button sheet sets only padding; colours still come from the application sheet
        // through the previewTab look.
        button->setStyleSheet(QStringLiteral("padding: 4px 8px;"));
        palette::set_look(*button, palette::look::kPreviewTab);
        button->installEventFilter(this);
        set_glyph(*button, tab_texts[i].first);
        const PreviewMessage::Value select = selects[i];
        connect(button, &QPushButton::clicked, this, [this, select] { publish_(preview_message(select)); });
        tabs_[i] = button;
        tab_row->addWidget(button);
    }
    tab_row->addStretch();
    return tab_row;
}

// Reads the rows currently shown, as "label: value" strings, without recomputing them from a
// state.
QStringList PreviewPane::info_panel_rows() const {
    QStringList rows;
    for (const InfoRow& row : shown_rows_) rows << qs(row.label + ": " + row.value);
    return rows;
}

void PreviewPane::sync_info_panel(const PreviewState& pane) {
    // Without a viewport, the rows are computed from a default ViewportContentInfo.
    std::vector<InfoRow> rows = info_rows(pane, pane.viewport ? pane.viewport->content_info() : ViewportContentInfo{});
    const bool same = rows.size() == shown_rows_.size() &&
                      std::equal(rows.begin(), rows.end(), shown_rows_.begin(), [](const InfoRow& a, const InfoRow& b) {
                          return a.label == b.label && a.value == b.value;
                      });
    // When labels and values are identical and in the same order, the panel is left untouched, so
    // a sync with no change rebuilds no labels.
    if (same) return;
    clear_layout(*info_rows_);
    for (const InfoRow& row : rows) {
        auto* label = panel_text(qs(row.label), palette::accent);
        // A fixed 75-pixel label column lines the colons up across rows.
        label->setFixedWidth(75);
        add_panel_row(*info_rows_, {label, panel_text(QStringLiteral(":"), palette::accent),
                                    panel_text(qs(row.value), palette::white)});
    }
    shown_rows_ = std::move(rows);
    // adjustSize fits the panel to the new rows' count and widths.
    info_panel_->adjustSize();
}

void PreviewPane::sync_audio(const PreviewState& pane, bool pending) {
    const AudioFigures audio = audio_figures(pane.player.get());
    // The play button's click handler reads playing_ later.
    playing_ = audio.playing;
    bars_->set_record(audio_bars_seed(audio), audio.playing, pending);
    audio_spinner_->setVisible(pending);
    set_glyph(*play_, audio.playing ? Glyph::Pause : Glyph::Play);
    const SliderFigures slider = slider_figures(audio, pane.seek);
    // Steps below 1 get 100 ticks per unit and all others get 1. A maximum of 12.5 with a step of
    // 0.1 gives a range of 0 to 1250; with a step of 1 it gives 0 to 12. The maximum is clamped to
    // 2147483647, the largest int.
    slider_scale_ = slider.step < 1.0 ? 100.0 : 1.0;
    const int max = int(std::min(std::floor(slider.max * slider_scale_), 2147483647.0));
    if (slider_->maximum() != max) slider_->setRange(0, max);
    // While the user holds the slider, its position is left alone, so a sync does not snap the
    // handle back mid-drag. Otherwise the value is set with signals blocked, rounded and kept
    // within the range.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker block(slider_);
        slider_->setValue(int(std::min(std::round(slider.value * slider_scale_), double(max))));
    }
    const QString time = qs(time_text(slider.value));
    if (time_->text() != time) time_->setText(time);
}

// Clears the viewport and hex pointers taken from a state. It also resets the shown markers: a
// null shown_pane_ alone makes any later pane count as new content on the next sync.
void PreviewPane::detach() {
    viewport_->set_viewport(nullptr);
    hex_->set_data(nullptr);
    shown_pane_ = nullptr;
    shown_loads_ = ~0ull;
}

void PreviewPane::sync(const PreviewState& pane, bool overlay, bool pending) {
    // The viewport first: switching the page shows the widget, which then
    // reports its bounds to the viewport it holds.
    viewport_->set_viewport(pane.viewport.get());
    // New content means a different loads count or a different PreviewState object. Otherwise the
    // text and hex views keep their content and scroll positions.
    const bool new_content = pane.loads != shown_loads_ || &pane != shown_pane_;
    if (new_content) {
        shown_loads_ = pane.loads;
        shown_pane_ = &pane;
        editor_->setPlainText(qs(text_tab_text(pane.editor_text())));
        // The line height is set after setPlainText, because that call replaced all the blocks.
        set_line_height(*editor_, kTextTabSize * 1.3);
        editor_->verticalScrollBar()->setValue(0);
        hex_->set_data(pane.raw);
        hex_->scroll_to_top();
    }
    // Page indices follow PreviewTab, as set up in the constructor.
    pages_->setCurrentIndex(int(pane.tab));
    sync_info_panel(pane);
    // overlay controls the key list. pending shows the viewport spinner here and the audio spinner
    // in sync_audio.
    controls_panel_->setVisible(overlay);
    viewport_spinner_->setVisible(pending);
    sync_audio(pane, pending);

    const AudioFigures audio = audio_figures(pane.player.get());
    info_bar_->setVisible(pane.tab != PreviewTab::Viewport);
    const InfoBar bar = kelvor::info_bar(pane, audio);
    info_name_->setText(qs(bar.name));
    // Setting a style sheet repolishes the label even when it is the same:
    // only a changed colour is set.
    const QString name_style =
        QStringLiteral("color: %1;").arg(palette::css(bar.name_amber ? palette::amber : palette::white));
    if (info_name_->styleSheet() != name_style) info_name_->setStyleSheet(name_style);
    info_right_->setText(qs(bar.right));

    // For each tab, enabled comes from tab_enabled and selected is true for the current tab. The
    // glyph is retinted after set_selected, because glyph_colour reads the selected property.
    for (size_t i = 0; i < tabs_.size(); ++i) {
        const auto tab = PreviewTab(i);
        tabs_[i]->setEnabled(tab_enabled(pane, tab));
        palette::set_selected(*tabs_[i], pane.tab == tab);
        tint_glyph(*tabs_[i]);
    }
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    // The glyph buttons follow the pointer and the pressed state.
    switch (event->type()) {
        // These five events are the ones that can change a button's hover, pressed or enabled
        // state. The queued call uses the button as its context, so it is dropped if the button is
        // destroyed before it runs.
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::EnabledChange:
            // Once the button has taken the event: underMouse() and
            // isDown() then tell its new state.
            if (auto* button = qobject_cast<QPushButton*>(watched))
                QMetaObject::invokeMethod(button, [button] { tint_glyph(*button); }, Qt::QueuedConnection);
            break;
        default: break;
    }
    // The base filter returns false, so the button still receives every event.
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvor::views
