#include "kelvor/app/qt/views.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/qt/icons.hpp"
#include "kelvor/app/qt/theme.hpp"
#include "kelvor/app/update.hpp"

namespace kelvor::qt {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton* text_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString preview_text(const PreviewState& pane) {
    if (!pane.has_result) return QStringLiteral("Loading preview...");
    if (!pane.asset) return QStringLiteral("The asset could not be previewed.");
    const PreviewAsset& asset = *pane.asset;
    const QString name = qtext(asset.name());
    switch (asset.value.index()) {
        case 0: return QStringLiteral("This asset has no preview.");
        case 1: return QStringLiteral("The asset could not be previewed.");
        case 2: {
            const auto* raw = asset.get_if<PreviewAsset::RawFile>();
            return QStringLiteral("%1\n%2 bytes").arg(name).arg(static_cast<qulonglong>(raw->bytes.size()));
        }
        case 3: return QStringLiteral("Image: %1").arg(name);
        case 4: return QStringLiteral("Model: %1").arg(name);
        case 5: return QStringLiteral("Material: %1").arg(name);
        case 6: return QStringLiteral("Sound: %1").arg(name);
        default: return name;
    }
}

}  // namespace

// --- Preview pane ----------------------------------------------------------------

PreviewPaneView::PreviewPaneView(MessageSink& sink, bool separate_window, QWidget* parent)
    : QWidget(parent), sink_(sink) {
    auto* layout = new QVBoxLayout(this);
    // The header with its title and buttons belongs to the pane beside the
    // list; the separate preview window is the preview alone.
    if (!separate_window) {
        auto* bar = new QHBoxLayout();
        bar->addWidget(new QLabel(QStringLiteral("Preview"), this));
        bar->addStretch();
        detach_ = text_button(QStringLiteral("Detach"), this);
        close_ = text_button(QStringLiteral("Close"), this);
        bar->addWidget(detach_);
        bar->addWidget(close_);
        connect(detach_, &QPushButton::clicked, this,
                [this] { sink_.publish(to_message(BodyMessage::DetachPreview{})); });
        connect(close_, &QPushButton::clicked, this,
                [this] { sink_.publish(to_message(BodyMessage::TogglePreview{})); });
        layout->addLayout(bar);
    }
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    layout->addWidget(status_, 1);
}

void PreviewPaneView::sync(const AppState&, const BodyState& body) {
    setVisible(body.preview.has_value());
    if (body.preview) status_->setText(preview_text(*body.preview));
}

}  // namespace kelvor::qt
