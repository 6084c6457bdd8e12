/*
 * Builds the storage pane: a base export folder, switches for autosave and extra XML files, and a
 * folder structure edited as a row of draggable token chips with a live preview tree.
 * StorageSettings is the only place the values live: every edit (preset, added token, literal,
 * removal, move, folder) writes a new value to it, and its change signals call refresh, which
 * rebuilds chips and preview from scratch. PathTokenBar shows the chips and emits removeRequested
 * and moveRequested, which the content turns into settings writes. exportPreviewLines runs two
 * sample invoices through InvoiceExportLayout to draw the preview. StorageSettingsView wraps the
 * content in a scroll area and reports typing held in the literal field.
 */
#include "Settings/StorageSettingsView.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Settings.h"
#include "Settings/PathChooser.h"
#include "Settings/SettingsKit.h"
#include "Widgets/BrandButton.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace ledra::app {

using namespace settingskit;

namespace {

// Alpha is written to three decimals, so a colour at alpha 0.07 becomes "...,0.070)" in the style
// sheet.
QString css(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// The colour arrives by value, so the caller's copy keeps its own alpha; alpha is a 0–1 fraction.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Shortens only at a component boundary: with home "/home/u", "/home/u/Docs" becomes "~/Docs" and
// "/home/u" becomes "~", while "/home/user2" is left whole because it lacks the "/home/u/" prefix.
QString homeAbbreviated(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// Undoes homeAbbreviated for "~" and "~/..." only; mid(1) keeps the slash, so "~/Docs" becomes
// home + "/Docs", and "~name" is returned unchanged.
QString tildeExpanded(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

// One chip of the bar: the label and its remove button on a rounded rectangle.
class PathChip : public QWidget {
public:
    // The chip keeps its index in the token list and all its requests go through the bar by index;
    // this stays correct because setTokens rebuilds every chip on each change. Tokens stored with
    // the "lit:" prefix are drawn as muted literals.
    PathChip(PathTokenBar& bar, int position, const QString& stored) : QWidget(&bar), bar_(bar), position_(position) {
        literal_ = stored.startsWith(QLatin1String("lit:"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::OpenHandCursor);
        setAccessibleName(tokenLabel(stored));
        setToolTip(QStringLiteral("Ziehen zum Verschieben (Alt+Pfeiltasten), Entf zum Entfernen"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 7, 5);
        row->setSpacing(6);
        QLabel* label = makeLabel(tokenLabel(stored), monoFont(12), literal_ ? Color::brandMuted() : Color::brandInk());
        row->addWidget(label);
        auto* remove = new QToolButton;
        remove->setAutoRaise(true);
        remove->setIcon(symbolIcon(QStringLiteral("xmark"), Color::brandFaint()));
        remove->setIconSize(QSize(9, 9));
        remove->setFixedSize(14, 14);
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        remove->setAccessibleName(tokenLabel(stored) + QStringLiteral(" entfernen"));
        remove->setCursor(Qt::PointingHandCursor);
        // The remove button takes no focus, so Tab moves from chip to chip and Delete on a focused
        // chip does the removing.
        remove->setFocusPolicy(Qt::NoFocus);
        row->addWidget(remove);
        QObject::connect(remove, &QToolButton::clicked, &bar, [this] { emit bar_.removeRequested(position_); });
    }

    int position() const { return position_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel border on pixel centres so it renders crisp.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        paintCard(painter, shape, 7, literal_ ? Color::brandSurface() : Color::brandWhite(),
                  literal_ ? Color::brandLine() : withAlpha(Color::brandGreen(), 0.25));
        // Unlike ToggleSwitch, the ring shows for any focus, mouse clicks included.
        if (hasFocus()) paintFocusRing(painter, shape, 7);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Only a left press is remembered; the drag begins in mouseMoveEvent.
        if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
        // The pointer must travel the platform drag distance, measured as a Manhattan length,
        // before a drag starts, so an ordinary click never drags.
        if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
        // Clearing the press means one press starts at most one drag.
        pressedAt_.reset();
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        // The payload is the chip's index as decimal text; dropEvent parses it back and checks its
        // range.
        mime->setData(QLatin1String(PathTokenBar::mimeType), QByteArray::number(position_));
        drag->setMimeData(mime);
        // The chip's own rendering serves as drag image, held at the point the pointer touches.
        drag->setPixmap(grab());
        drag->setHotSpot(event->position().toPoint());
        drag->exec(Qt::MoveAction);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        pressedAt_.reset();
        QWidget::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->modifiers() & Qt::AltModifier) {
            // The target index is stored as pending focus before the move is asked for, so the
            // rebuilt bar focuses the moved token. Alt+Left on chip 2 sets focus 1 and requests
            // 2→1, and focus lands on the same token at index 1; at either end the key falls
            // through.
            if (event->key() == Qt::Key_Left && position_ > 0) {
                bar_.setPendingFocus(position_ - 1);
                emit bar_.moveRequested(position_, position_ - 1);
                return;
            }
            if (event->key() == Qt::Key_Right && position_ + 1 < bar_.chips().size()) {
                bar_.setPendingFocus(position_ + 1);
                emit bar_.moveRequested(position_, position_ + 1);
                return;
            }
        }
        // After a removal setTokens refocuses the same index, clamped to the new last chip:
        // deleting chip 2 of three focuses chip 1.
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            emit bar_.removeRequested(position_);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    PathTokenBar& bar_;
    int position_;
    bool literal_ = false;
    std::optional<QPoint> pressedAt_;
};

// The frame of the chip bar: chips wider than the column scroll sideways under a
// visible scroll bar, and the mouse wheel and the keyboard focus scroll them too; the
// frame grows by the scroll bar's height while it shows.
class ChipBarArea : public QScrollArea {
public:
    explicit ChipBarArea(PathTokenBar* bar) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The Fixed vertical policy leaves height to fitHeight alone.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setBackground(*viewport(), Color::brandBackground());
        setWidget(bar);
        // The range changes when the chips outgrow or fit the viewport, which is when the bar
        // appears or goes, so the height is refitted then.
        connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ChipBarArea::fitHeight);
        // A chip that takes the keyboard focus (Tab, Alt+arrows) scrolls into view.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // The 11-pixel horizontal margin equals the bar's own layout margin, so a chip
            // scrolled into view shows with its padding; the context object drops the connection
            // when the area is destroyed.
            if (now != nullptr && widget()->isAncestorOf(now)) ensureWidgetVisible(now, 11, 0);
        });
        fitHeight();
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        // Any wheel turns the chips sideways; at either end the pane scrolls on.
        if (horizontalScrollBar()->maximum() > 0) {
            QCoreApplication::sendEvent(horizontalScrollBar(), event);
        } else {
            // Ignored wheel events go on to the parent, so with nothing to scroll sideways the
            // settings pane scrolls instead.
            event->ignore();
        }
    }
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitHeight();
    }

private:
    void fitHeight() {
        const bool scrolls = horizontalScrollBar()->maximum() > 0;
        // Height is the bar's size hint plus the scroll bar's hint height only while a horizontal
        // range exists; a 50-pixel bar with a 12-pixel bar becomes 62 when it overflows and 50
        // otherwise.
        setFixedHeight(widget()->sizeHint().height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0));
    }
};

// A flat capsule or rounded button styled by a style sheet.
QPushButton* styledButton(const QString& text, const QFont& font) {
    // Callers attach the style sheet; this only sets font, cursor and accessible name.
    auto* button = new QPushButton(text);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

} // namespace

// Maps known placeholder keys to braced display names and "lit:" tokens to their text after the
// four-character prefix, so "lit:Archiv" shows "Archiv"; any other string shows unchanged.
QString tokenLabel(const QString& stored) {
    if (stored == QLatin1String("year")) return QStringLiteral("{Jahr}");
    if (stored == QLatin1String("month")) return QStringLiteral("{Monat}");
    if (stored == QLatin1String("client")) return QStringLiteral("{Kunde}");
    if (stored == QLatin1String("project")) return QStringLiteral("{Projekt}");
    if (stored == QLatin1String("number")) return QStringLiteral("{Nr}");
    if (stored.startsWith(QLatin1String("lit:"))) return stored.mid(4);
    return stored;
}

std::vector<ExportTreeLine> exportPreviewLines(const QString& baseFolderPath, const QStringList& pathTokens) {
    std::vector<std::string> raw;
    for (const QString& token : pathTokens)
        raw.push_back(token.toStdString());
    // Two sample invoices, one with a project and one without, run through the layout so the
    // preview shows how both cases place their files.
    const InvoiceExportLayout layout = InvoiceExportLayout::fromRawTokens(raw);
    const std::string paths[] = {
        layout.relativePath(2026, 6, "Halmbrook Systems GmbH", std::string("Webshop-Relaunch"), "RE-2026-001", "pdf"),
        layout.relativePath(2026, 5, "Sarvo", std::nullopt, "RE-2026-002", "pdf"),
    };
    // The preview tree begins with the base folder at depth 0, in home-abbreviated form.
    std::vector<ExportTreeLine> lines{
        {.depth = 0, .text = homeAbbreviated(baseFolderPath), .kind = ExportTreeLine::Kind::root}};
    // Keys are the joined directory prefixes, so a folder shared by both sample paths is listed
    // once. For "X/A/1.pdf" and "X/B/2.pdf" the lines are root, X (1), A (2), 1.pdf (3), B (2),
    // 2.pdf (3).
    QSet<QString> seen;
    for (const std::string& path : paths) {
        const QStringList parts = QString::fromStdString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // A path that splits into no parts adds nothing.
        if (parts.isEmpty()) continue;
        QString chain;
        // i + 1 < size stops before the last part, which becomes the file line at depth
        // parts.size().
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            chain += QLatin1Char('/') + parts[i];
            if (seen.contains(chain)) continue;
            seen.insert(chain);
            lines.push_back({.depth = static_cast<int>(i) + 1, .text = parts[i], .kind = ExportTreeLine::Kind::dir});
        }
        lines.push_back(
            {.depth = static_cast<int>(parts.size()), .text = parts.last(), .kind = ExportTreeLine::Kind::file});
    }
    return lines;
}

const QList<PathPreset>& pathPresets() {
    // activePreset compares the whole token list against these, so a preset shows as active only
    // on an exact match, order included.
    static const QList<PathPreset> presets = {
        {QStringLiteral("{Jahr}/{Kunde}/{Nr}"),
         {QStringLiteral("year"), QStringLiteral("client"), QStringLiteral("number")}},
        {QStringLiteral("{Jahr}/{Kunde}/{Projekt}/{Nr}"),
         {QStringLiteral("year"), QStringLiteral("client"), QStringLiteral("project"), QStringLiteral("number")}},
        {QStringLiteral("{Kunde}/{Jahr}/{Nr}"),
         {QStringLiteral("client"), QStringLiteral("year"), QStringLiteral("number")}},
        {QStringLiteral("Flach"), {QStringLiteral("number")}},
    };
    return presets;
}

// ---- PathTokenBar

PathTokenBar::PathTokenBar(QWidget* parent) : QWidget(parent) {
    // Drops land on the bar itself; dragEnterEvent accepts only the chip mime type.
    setAcceptDrops(true);
    setAccessibleName(QStringLiteral("Ordnerstruktur"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(11, 11, 11, 11);
    row_->setSpacing(6);
    // SetMinAndMaxSize makes the bar's minimum width its content width, so the resizable scroll
    // area cannot squeeze the chips and must scroll sideways instead.
    row_->setSizeConstraint(QLayout::SetMinAndMaxSize);
}

void PathTokenBar::setTokens(const QStringList& tokens) {
    // An index set by Alt+arrows wins; otherwise the index of whichever chip has focus is kept for
    // the rebuilt row.
    int focusedPosition = pendingFocus_.value_or(-1);
    pendingFocus_.reset();
    for (QWidget* chip : chips_) {
        if (focusedPosition < 0 && chip->hasFocus()) focusedPosition = static_cast<PathChip*>(chip)->position();
    }
    // Deleted later: a chip may be the one whose button or key started this change.
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hiding removes the old chip from view at once, while deletion waits for the event
            // loop.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    chips_.clear();
    // The old empty-state label went with the loop above, so the pointer is cleared before a new
    // one may be made.
    emptyText_ = nullptr;
    if (tokens.isEmpty()) {
        emptyText_ = makeLabel(QStringLiteral("leer — Baustein hinzufügen"), textFont(12), Color::brandFaint(), this);
        row_->addWidget(emptyText_);
    }
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // Slash separators sit in the layout but not in chips_, so chips_ indices match token
        // indices.
        if (i > 0) row_->addWidget(makeLabel(QStringLiteral("/"), monoFont(13), Color::brandFaint(), this));
        auto* chip = new PathChip(*this, static_cast<int>(i), tokens[i]);
        chips_.append(chip);
        row_->addWidget(chip);
    }
    // The trailing stretch packs chips to the left.
    row_->addStretch(1);
    if (focusedPosition >= 0 && !chips_.isEmpty()) {
        // Focus goes to the same index, clamped to the last chip when the row got shorter.
        chips_[std::min<qsizetype>(focusedPosition, chips_.size() - 1)]->setFocus(Qt::OtherFocusReason);
    }
}

int PathTokenBar::dropPosition(int from, qreal x) const {
    // Counts chips whose centre lies left of x, giving one of n+1 gaps; a gap after the dragged
    // chip drops by one because removing that chip shifts later indices. With three chips,
    // dragging 0 past chip 2's centre gives slot 3 and target 2; dragging 1 just past its own
    // centre gives slot 2, target 1, and no move.
    int slot = 0;
    for (QWidget* chip : chips_) {
        if (chip->geometry().center().x() < x) ++slot;
    }
    return slot > from ? slot - 1 : slot;
}

void PathTokenBar::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QLatin1String(mimeType))) event->acceptProposedAction();
}

void PathTokenBar::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasFormat(QLatin1String(mimeType))) return;
    event->acceptProposedAction();
    // The marker sits in the gap the chip would land in.
    qreal x = 8;
    for (QWidget* chip : chips_) {
        if (chip->geometry().center().x() < event->position().x()) x = chip->geometry().right() + 4;
    }
    dropMarkerX_ = x;
    update();
}

void PathTokenBar::dragLeaveEvent(QDragLeaveEvent*) {
    dropMarkerX_.reset();
    update();
}

void PathTokenBar::dropEvent(QDropEvent* event) {
    // The marker is cleared before the format check, so it goes away even for a drop that is not
    // accepted.
    dropMarkerX_.reset();
    update();
    if (!event->mimeData()->hasFormat(QLatin1String(mimeType))) return;
    bool ok = false;
    const int from = event->mimeData()->data(QLatin1String(mimeType)).toInt(&ok);
    // The index is parsed from the mime text and checked against the current chip count; an
    // unparsable or out-of-range value ends the drop.
    if (!ok || from < 0 || from >= chips_.size()) return;
    event->acceptProposedAction();
    const int to = dropPosition(from, event->position().x());
    if (to != from) emit moveRequested(from, to);
}

void PathTokenBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, Color::brandSunken(), Color::brandLine());
    if (dropMarkerX_) {
        painter.setPen(QPen(Color::brandGreen(), 2));
        // A two-pixel green line, inset 7 pixels from top and bottom, marks the landing gap.
        painter.drawLine(QPointF(*dropMarkerX_, 7), QPointF(*dropMarkerX_, height() - 7));
    }
}

// ---- StorageSettingsContent

StorageSettingsContent::StorageSettingsContent(StorageSettings& settings, AppModel& model, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(model) {
    setBackground(*this, Color::brandBackground());
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makePaneHeader(QStringLiteral("Speicherung"),
                                   QStringLiteral("Wohin Ledra festgeschriebene Rechnungen als Datei ablegt.")));
    page->addWidget(makeDivider());

    QWidget* bodyBox = makeBoundedColumn(560);
    auto* body = new QVBoxLayout(bodyBox);
    body->setContentsMargins(20, 18, 20, 18);
    body->setSpacing(24);
    // Each call adds a caption-topped column to the body and returns it for the caller to fill.
    const auto section = [&](const QString& caption) {
        auto* column = new QVBoxLayout;
        column->setSpacing(12);
        column->addWidget(makeCaption(caption));
        body->addLayout(column);
        return column;
    };

    QVBoxLayout* automatic = section(QStringLiteral("Automatischer Export"));
    autosave_ = new ToggleSwitch(QStringLiteral("Autospeichern aktivieren"));
    exportXML_ = new ToggleSwitch(QStringLiteral("XML zusätzlich ablegen"));
    automatic->addWidget(makeSwitchRow(QStringLiteral("Autospeichern aktivieren"),
                                       QStringLiteral("Beim Festschreiben automatisch in den Basisordner exportieren. "
                                                      "Das revisionssichere Archiv in der Datenbank bleibt davon "
                                                      "unberührt."),
                                       autosave_));
    automatic->addWidget(
        makeSwitchRow(QStringLiteral("XML zusätzlich ablegen"),
                      QStringLiteral("Neben der PDF (mit eingebettetem ZUGFeRD/Factur-X) auch die reine "
                                     ".xml daneben speichern."),
                      exportXML_));

    QVBoxLayout* place = section(QStringLiteral("Speicherort"));
    auto* folderRow = new QFrame;
    folderRow->setObjectName(QStringLiteral("folderRow"));
    // The object-name selector styles only this frame; a plain type selector would also reach the
    // QFrame-based labels inside.
    folderRow->setStyleSheet(
        QStringLiteral("QFrame#folderRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(css(Color::brandSurface()), css(Color::brandLineStrong())));
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(11, 9, 11, 9);
    folderLayout->setSpacing(10);
    auto* folderIcon = new QLabel;
    folderIcon->setPixmap(
        symbolPixmap(QStringLiteral("folder"), QSize(13, 13), Color::brandMuted(), devicePixelRatioF()));
    // Middle elision keeps both the start and the final folder of a long path visible.
    folderLabel_ = new ElidedLabel(Qt::ElideMiddle);
    folderLabel_->setFont(monoFont(12));
    setTextColor(*folderLabel_, Color::brandInkSecondary());
    folderLabel_->setObjectName(QStringLiteral("baseFolder"));
    chooseFolder_ = new ledra::BrandButton(QStringLiteral("Ordner wählen…"));
    folderLayout->addWidget(folderIcon);
    folderLayout->addWidget(folderLabel_, 1);
    folderLayout->addWidget(chooseFolder_);
    place->addWidget(folderRow);

    QVBoxLayout* layoutSection = section(QStringLiteral("Ordnerstruktur"));
    // The four presets do not fit one line of the column: two lines of two.
    auto* presetRows = new QVBoxLayout;
    presetRows->setSpacing(7);
    QHBoxLayout* presetRow = nullptr;
    for (const PathPreset& preset : pathPresets()) {
        // A new row starts at every even count and gets a closing stretch after its second button,
        // so four presets form two left-aligned rows of two.
        if (presetButtons_.size() % 2 == 0) {
            presetRow = new QHBoxLayout;
            presetRow->setSpacing(7);
            presetRows->addLayout(presetRow);
        }
        QPushButton* button = styledButton(preset.label, monoFont(11));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        presetButtons_.append(button);
        presetRow->addWidget(button);
        if (presetButtons_.size() % 2 == 0) presetRow->addStretch(1);
        // The preset is captured by value, so each button's slot holds its own copy of the token
        // list.
        connect(button, &QPushButton::clicked, this, [this, preset] { applyPreset(preset); });
    }
    layoutSection->addLayout(presetRows);
    layoutSection->addWidget(makeLabel(QStringLiteral("Jedes Segment = eine Ordnerebene · letztes = Dateiname"),
                                       textFont(11), Color::brandFaint()));

    tokenBar_ = new PathTokenBar;
    // The bar sits inside ChipBarArea, which scrolls and sizes it; its requests become settings
    // writes below.
    layoutSection->addWidget(new ChipBarArea(tokenBar_));
    connect(tokenBar_, &PathTokenBar::removeRequested, this, &StorageSettingsContent::removeToken);
    connect(tokenBar_, &PathTokenBar::moveRequested, this, &StorageSettingsContent::moveToken);

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    for (InvoicePathToken token : allInvoicePathTokens) {
        // The label comes from the same rawValue/tokenLabel pair the chips use, so button and chip
        // show the same braced name.
        QPushButton* button = styledButton(tokenLabel(QString::fromStdString(rawValue(token))), monoFont(11));
        button->setAccessibleName(tokenLabel(QString::fromStdString(rawValue(token))) + QStringLiteral(" hinzufügen"));
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                           " padding: 4px 9px; }"
                           "QPushButton:focus { border: 1px solid %1; }")
                .arg(css(Color::brandGreen()), css(Color::brandGreenTint())));
        addButtons_.append(button);
        addRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, token] { addToken(token); });
    }
    addRow->addStretch(1);
    layoutSection->addLayout(addRow);

    auto* literalRow = new QHBoxLayout;
    literalRow->setSpacing(8);
    literalField_ = new QLineEdit;
    literalField_->setPlaceholderText(QStringLiteral("Festtext (z. B. Rechnungen)…"));
    literalField_->setAccessibleName(QStringLiteral("Festtext"));
    literalField_->setFont(textFont(12.5));
    literalField_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                                " border-radius: 7px; padding: 5px 8px; }"
                                                "QLineEdit:focus { border: 1px solid %4; }")
                                     .arg(css(Color::brandSurface()), css(Color::brandInk()),
                                          css(Color::brandLineStrong()), css(Color::brandGreen())));
    addLiteralButton_ = makePlainButton(QStringLiteral("+ Text"), Color::brandMuted(), 12);
    literalRow->addWidget(literalField_, 1);
    literalRow->addWidget(addLiteralButton_);
    layoutSection->addLayout(literalRow);
    connect(literalField_, &QLineEdit::returnPressed, this, &StorageSettingsContent::addLiteral);
    connect(addLiteralButton_, &QPushButton::clicked, this, &StorageSettingsContent::addLiteral);
    // The add button is enabled only while the trimmed text is non-empty, and its tooltip then
    // says a text is needed first.
    connect(literalField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const bool typed = !trimWhitespace(text).isEmpty();
        addLiteralButton_->setEnabled(typed);
        addLiteralButton_->setToolTip(typed ? QString() : QStringLiteral("Erst einen Festtext eingeben."));
    });
    // textChanged has not fired for the empty field, so the initial disabled state is set by hand.
    addLiteralButton_->setEnabled(false);
    addLiteralButton_->setToolTip(QStringLiteral("Erst einen Festtext eingeben."));

    auto* preview = new QFrame;
    preview->setObjectName(QStringLiteral("previewBox"));
    preview->setStyleSheet(
        QStringLiteral("QFrame#previewBox { background: %1; border: 1px solid %2; border-radius: 9px; }")
            .arg(css(Color::brandSunken()), css(Color::brandLine())));
    previewBox_ = preview;
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(12, 10, 12, 10);
    previewColumn->setSpacing(4);
    QFont captionFont = textFont(11, QFont::DemiBold);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QLabel* previewCaption = makeLabel(QStringLiteral("VORSCHAU"), captionFont, Color::brandFaint());
    previewColumn->addWidget(previewCaption);
    previewColumn->addSpacing(2);
    // previewRows_ is emptied and refilled by rebuildPreview on each refresh.
    previewRows_ = new QVBoxLayout;
    previewRows_->setSpacing(4);
    previewColumn->addLayout(previewRows_);
    layoutSection->addWidget(preview);

    auto* hint = new QFrame;
    hint->setObjectName(QStringLiteral("hintBox"));
    hint->setStyleSheet(QStringLiteral("QFrame#hintBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(css(withAlpha(Color::brandAmber(), 0.07)), css(withAlpha(Color::brandAmber(), 0.18))));
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(12, 10, 12, 10);
    hintRow->setSpacing(9);
    auto* hintIcon = new QLabel;
    hintIcon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), QSize(11, 11), Color::brandAmber(),
                                     devicePixelRatioF()));
    QLabel* hintText =
        makeLabel(QStringLiteral("Fehlt ein Baustein (z. B. {Projekt} bei einer Sammelrechnung), wird die "
                                 "Ordnerebene übersprungen — die Datei landet eine Ebene höher. Namen werden "
                                 "für Dateisysteme bereinigt."),
                  textFont(11.5), Color::brandMuted());
    hintText->setWordWrap(true);
    hintRow->addWidget(hintIcon, 0, Qt::AlignTop);
    hintRow->addWidget(hintText, 1);
    layoutSection->addWidget(hint);

    auto* exportRow = new QHBoxLayout;
    exportRow->setSpacing(12);
    exportButton_ = new ledra::BrandButton(QStringLiteral("Alle exportieren"));
    exportFeedbackLabel_ = makeLabel(QString(), textFont(11.5), Color::brandMuted());
    exportFeedbackLabel_->setObjectName(QStringLiteral("exportFeedback"));
    exportRow->addWidget(exportButton_);
    exportRow->addWidget(exportFeedbackLabel_);
    exportRow->addStretch(1);
    layoutSection->addSpacing(2);
    layoutSection->addLayout(exportRow);
    // QCoro::connect starts the coroutine and attaches an empty continuation; exportAll updates
    // the pane itself.
    connect(exportButton_, &QAbstractButton::clicked, this, [this] { QCoro::connect(exportAll(), this, [] {}); });

    page->addLayout(leadingColumn(bodyBox));
    page->addStretch(1);

    // Toggles only write to settings; the settings' change signals call refresh, which sets the
    // switches back with signals blocked.
    connect(autosave_, &QAbstractButton::toggled, this, [this](bool on) { settings_.setAutosaveEnabled(on); });
    connect(exportXML_, &QAbstractButton::toggled, this, [this](bool on) { settings_.setExportXML(on); });
    connect(chooseFolder_, &QAbstractButton::clicked, this, &StorageSettingsContent::chooseBaseFolder);
    connect(&settings_, &StorageSettings::autosaveEnabledChanged, this, &StorageSettingsContent::refresh);
    connect(&settings_, &StorageSettings::exportXMLChanged, this, &StorageSettingsContent::refresh);
    connect(&settings_, &StorageSettings::baseFolderPathChanged, this, &StorageSettingsContent::refresh);
    connect(&settings_, &StorageSettings::pathTokensChanged, this, &StorageSettingsContent::refresh);
    refresh();
}

std::optional<int> StorageSettingsContent::activePreset() const {
    // Gives the index of the preset whose list equals the current tokens exactly, or nullopt.
    const QStringList tokens = settings_.pathTokens();
    for (qsizetype i = 0; i < pathPresets().size(); ++i) {
        if (pathPresets()[i].tokens == tokens) return static_cast<int>(i);
    }
    return std::nullopt;
}

void StorageSettingsContent::refresh() {
    {
        // Blocked signals keep setChecked from emitting toggled and writing the same values back
        // to settings.
        const QSignalBlocker a(autosave_);
        const QSignalBlocker b(exportXML_);
        autosave_->setChecked(settings_.autosaveEnabled());
        exportXML_->setChecked(settings_.exportXML());
    }
    const QString folder = settings_.baseFolderPath();
    folderLabel_->setFullText(folder);
    const std::optional<int> active = activePreset();
    for (qsizetype i = 0; i < presetButtons_.size(); ++i) {
        const bool on = active && *active == i;
        presetButtons_[i]->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 12px;"
                           " padding: 5px 11px; }"
                           "QPushButton:focus { border: 2px solid %4; }")
                .arg(css(on ? Color::brandGreen() : Color::brandInkSecondary()),
                     css(on ? Color::brandGreenTint() : Color::brandSunken()),
                     css(on ? Color::brandGreen() : Color::brandLine()), css(Color::brandGreenDark())));
        // The "active" property exposes the highlighted state apart from the style sheet.
        presetButtons_[i]->setProperty("active", on);
    }
    // Rebuilds chips on every settings change, also when only a switch changed; setTokens keeps
    // focus on the focused index.
    tokenBar_->setTokens(settings_.pathTokens());
    rebuildPreview();
    // While an export runs the button shows a busy label and is disabled; feedback shows only when
    // a result is stored.
    exportButton_->setText(isExporting_ ? QStringLiteral("Exportiere…") : QStringLiteral("Alle exportieren"));
    exportButton_->setEnabled(!isExporting_);
    exportFeedbackLabel_->setText(exportFeedback_.value_or(QString()));
    exportFeedbackLabel_->setVisible(exportFeedback_.has_value());
}

void StorageSettingsContent::rebuildPreview() {
    while (QLayoutItem* item = previewRows_->takeAt(0)) {
        // Each item is a row layout: its icon and label are deleted first, then deleting the item
        // deletes the layout itself.
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    previewTexts_.clear();
    for (const ExportTreeLine& line : previewLines()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        // Each depth level indents 15 pixels.
        row->addSpacing(line.depth * 15);
        auto* icon = new QLabel;
        icon->setFixedWidth(14);
        icon->setAlignment(Qt::AlignCenter);
        const bool file = line.kind == ExportTreeLine::Kind::file;
        icon->setPixmap(symbolPixmap(file ? QStringLiteral("doc.text") : QStringLiteral("folder"), QSize(11, 11),
                                     file ? Color::brandGreen() : Color::brandMuted(), devicePixelRatioF()));
        const QString text = line.kind == ExportTreeLine::Kind::dir ? line.text + QLatin1Char('/') : line.text;
        previewTexts_ << text;
        const QColor color = line.kind == ExportTreeLine::Kind::root ? Color::brandFaint()
                             : file                                  ? Color::brandGreen()
                                                                     : Color::brandInkSecondary();
        QLabel* label = makeLabel(QString(), monoFont(11.5), color);
        // Width for text is 490 minus the indent, floored at 60: depth 2 gives 460 pixels and
        // depth 30 gives 60. Elision is done once here, not on resize.
        const int room = std::max(60, 490 - line.depth * 15);
        label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideMiddle, room));
        label->setToolTip(text);
        row->addWidget(icon);
        row->addWidget(label, 1);
        previewRows_->addLayout(row);
    }
}

// The unelided line texts in preview order, directories ending in "/".
QStringList StorageSettingsContent::previewTexts() const { return previewTexts_; }

std::vector<ExportTreeLine> StorageSettingsContent::previewLines() const {
    return exportPreviewLines(settings_.baseFolderPath(), settings_.pathTokens());
}

// Writing the tokens triggers the settings' change signal and so refresh.
void StorageSettingsContent::applyPreset(const PathPreset& preset) { settings_.setPathTokens(preset.tokens); }

void StorageSettingsContent::addToken(InvoicePathToken token) {
    QStringList tokens = settings_.pathTokens();
    tokens << QString::fromStdString(rawValue(token));
    settings_.setPathTokens(tokens);
}

void StorageSettingsContent::addLiteral() {
    // Surrounding whitespace is trimmed; an empty result adds nothing and leaves the field alone.
    const QString text = trimWhitespace(literalField_->text());
    if (text.isEmpty()) return;
    QStringList tokens = settings_.pathTokens();
    tokens << QStringLiteral("lit:") + text;
    settings_.setPathTokens(tokens);
    // Clearing runs textChanged, which disables the add button again.
    literalField_->clear();
}

void StorageSettingsContent::removeToken(int position) {
    QStringList tokens = settings_.pathTokens();
    // The index is checked against the current list, since a request can come from a chip built
    // for an older one.
    if (position < 0 || position >= tokens.size()) return;
    tokens.removeAt(position);
    settings_.setPathTokens(tokens);
}

void StorageSettingsContent::moveToken(int from, int to) {
    QStringList tokens = settings_.pathTokens();
    if (from < 0 || from >= tokens.size() || to < 0 || to >= tokens.size() || from == to) return;
    // QList::move takes the element out and reinserts it at the target: [a,b,c] with move(0,2)
    // gives [b,c,a].
    tokens.move(from, to);
    settings_.setPathTokens(tokens);
}

void StorageSettingsContent::chooseBaseFolder() {
    // The QPointer lets the callback skip the write when the content was deleted before the
    // chooser reported back; a cancel arrives as nullopt and also writes nothing.
    QPointer<StorageSettingsContent> self(this);
    choosePath(this,
               PathRequest{.kind = PathRequest::Kind::folder,
                           .title = QStringLiteral("Basisordner für exportierte Rechnungen"),
                           .acceptLabel = QStringLiteral("Wählen"),
                           .startPath = tildeExpanded(settings_.baseFolderPath())},
               [self](std::optional<QString> path) {
                   if (self && path) self->settings_.setBaseFolderPath(*path);
               });
}

QCoro::Task<> StorageSettingsContent::exportAll() {
    // A second request while an export runs returns at once.
    if (isExporting_) co_return;
    isExporting_ = true;
    exportFeedback_.reset();
    // Refresh before awaiting so the busy label and disabled button show during the export.
    refresh();
    QPointer<StorageSettingsContent> self(this);
    // The model reference is taken into a local before suspending, so the await does not reach it
    // through this.
    AppModel& model = model_;
    const ExportCounts counts = co_await model.exportAllArchived();
    // The widget may have been deleted while awaiting; then nothing more is touched.
    if (!self) co_return;
    isExporting_ = false;
    QString text = QStringLiteral("%1 exportiert").arg(counts.exported);
    // The failed count is added only when above zero: 5 exported and 0 failed reads "5
    // exportiert".
    if (counts.failed > 0) text += QStringLiteral(", %1 fehlgeschlagen").arg(counts.failed);
    exportFeedback_ = text;
    refresh();
}

StorageSettingsView::StorageSettingsView(AppModel& model, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StorageSettingsView"));
    setBackground(*this, Color::brandBackground());
    content_ = new StorageSettingsContent(model.storageSettings(), model);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = makeScrollArea(content_);
    // With the vertical bar always shown, the content width stays the same whether or not the page
    // overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
}

// Non-empty trimmed text in the literal field counts as typing, so SettingsView keeps this screen
// when the tab is switched.
bool StorageSettingsView::holdsTyping() const { return !trimWhitespace(content_->literalField()->text()).isEmpty(); }

} // namespace ledra::app
