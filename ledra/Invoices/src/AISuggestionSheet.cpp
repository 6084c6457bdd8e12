/*
 * Shows AI-proposed line descriptions for review: the constructor builds a header, one of three
 * bodies (the error, an empty note, or one row per group of proposals that share a new text), and
 * a footer whose note and apply button exist only when proposals are listed. The set selected_ of
 * line IDs is the one piece of shared state: showEvent fills it with every suggested line, a
 * checkbox click adds or removes a whole group's lines through setOn, showChoice mirrors it into
 * the rows and the apply button, and apply hands on the suggestions whose line is in it. rows_ and
 * shownGroups_ run in parallel by index, so row i always stands for group i. The close button,
 * "Verwerfen" and reject() only call onDismiss; the sheet never hides itself.
 */
#include "Invoices/AISuggestionSheet.h"

#include "LedraModel/Brand.h"
#include "Platform/Text.h"
#include "Widgets/BrandButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace ledra {

namespace {

namespace Color = app::Color;

// QString::fromStdString reads the bytes as UTF-8, so the record texts must already be UTF-8.
QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Text that wraps at the widget's width, optionally struck through in a colour of its
// own (a label's strike-out always takes the text colour).
class WrappedText : public QWidget {
public:
    WrappedText(const QString& text, const QFont& font, const QColor& color, std::optional<QColor> strike,
                QWidget* parent)
        : QWidget(parent), text_(text), font_(font), color_(color), strike_(std::move(strike)) {
        // QTextLayout does not break lines at '\n'; it breaks only at QChar::LineSeparator, so
        // line breaks are converted before layout. The accessible name keeps the unconverted text,
        // and text() returns that.
        text_.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // Height-for-width lets the layouts give a wrapped text the extra lines it needs at a
        // narrow width, instead of a fixed single-line height.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAccessibleName(text);
    }

    QString text() const { return accessibleName(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // A fresh layout is built on every call, so the answer always matches what paintEvent
        // draws at that width; fractional heights are rounded up so the last line is never
        // clipped.
        QTextLayout layout(text_, font_);
        return static_cast<int>(std::ceil(arrange(layout, width)));
    }
    QSize sizeHint() const override {
        // The natural width is the whole text on one line plus one pixel, so rounding cannot make
        // the size hint wrap its own text.
        const int natural = static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_))) + 1;
        return {natural, heightForWidth(natural)};
    }
    QSize minimumSizeHint() const override {
        const QFontMetricsF metrics(font_);
        // About six average characters wide and one line high, so the layout may squeeze the text
        // hard but never to nothing.
        return {static_cast<int>(metrics.averageCharWidth() * 6), static_cast<int>(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QTextLayout layout(text_, font_);
        // Lays out at the current width with the same rules as heightForWidth, so the painted
        // lines fit the height the layout granted.
        arrange(layout, width());
        painter.setPen(color_);
        layout.draw(&painter, QPointF(0, 0));
        if (!strike_) return;
        const QFontMetricsF metrics(font_);
        // The strike pen is at least one pixel wide, even for fonts whose line width is thinner.
        painter.setPen(QPen(*strike_, std::max<qreal>(1.0, metrics.lineWidth())));
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            // Lines with no visible text, such as empty lines between two line breaks, get no
            // strike stub.
            if (line.naturalTextWidth() <= 0) continue;
            // strikeOutPos is measured upwards from the baseline, and the baseline sits at the
            // line's top plus its ascent.
            const qreal y = line.y() + line.ascent() - metrics.strikeOutPos();
            painter.drawLine(QPointF(line.x(), y), QPointF(line.x() + line.naturalTextWidth(), y));
        }
    }

private:
    // Lays the text out in lines of the width; returns the height.
    qreal arrange(QTextLayout& layout, int width) const {
        QTextOption option;
        // Breaks at word boundaries where it can, and inside a word where one word alone is wider
        // than the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // A widget not yet laid out can report width 0; clamping to 1 keeps every line at a
            // positive width, so the loop still places each line once.
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return y;
    }

    QString text_;
    QFont font_;
    QColor color_;
    std::optional<QColor> strike_;
};

// A word in a capsule.
class Badge : public QWidget {
public:
    Badge(CapsuleLabel label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(label_.text);
    }
    QString text() const { return label_.text; }
    // toSize() rounds the fractional capsule size; the extra pixel keeps the outline from being
    // cut off at the right or bottom edge.
    QSize sizeHint() const override { return capsuleLabelSize(label_).toSize() + QSize(1, 1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCapsuleLabel(painter, QPointF(0, 0), label_);
    }

private:
    CapsuleLabel label_;
};

// Keyboard focus shows a focus ring; focus by mouse does not.
class PlainButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void focusInEvent(QFocusEvent* event) override {
        // Only Tab, Backtab and shortcuts count as keyboard focus; a click brings
        // MouseFocusReason, so the flag stays false and no ring is drawn.
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                         || event->reason() == Qt::ShortcutFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        // Clearing the flag on focus loss means a later focus by mouse does not show a ring left
        // over from an earlier Tab.
        keyboardFocus_ = false;
        QAbstractButton::focusOutEvent(event);
    }
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

private:
    bool keyboardFocus_ = false;
};

// The row's checkbox: a filled, checked square in green or an empty one in muted grey.
class SymbolCheckBox : public PlainButton {
public:
    explicit SymbolCheckBox(QWidget* parent) : PlainButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // 15 px symbol, one pixel lower than the texts beside it.
    QSize sizeHint() const override { return {17, 18}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 15 px box starts at (1, 2), which leaves the one-pixel margin that the 17 × 18 size
        // hint adds around it.
        const QRectF box(1, 2, 15, 15);
        paintSymbol(painter, box, isChecked() ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                    isChecked() ? Color::brandGreen() : Color::brandMuted());
        if (showsFocusRing()) paintFocusRing(painter, box, 3);
    }
};

// The secondary action: a muted label in a rounded outline, without system chrome.
class OutlineButton : public PlainButton {
public:
    OutlineButton(const QString& text, QWidget* parent) : PlainButton(parent) {
        setText(text);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // 16 px of padding on each side and 9 px above and below the text; the extra pixel absorbs
        // rounding of the fractional size.
        return QSizeF(metrics.horizontalAdvance(text()) + 32, metrics.height() + 18).toSize() + QSize(1, 1);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel outline exactly on device pixels inside the
        // widget, so it is drawn sharp and not clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Pressed takes precedence over hover; an idle button has no fill and only its outline.
        const QColor fill =
            isDown() ? Color::brandSunken() : (underMouse() ? Color::brandHover() : QColor(Qt::transparent));
        paintShape(painter, continuousRoundedRect(box, 9), fill, Color::brandLineStrong());
        painter.setPen(Color::brandMuted());
        painter.setFont(font());
        painter.drawText(box, Qt::AlignCenter, text());
        if (showsFocusRing()) paintFocusRing(painter, box, 9);
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A QFrame paints its background only with auto-fill on, so the palette's Window colour
    // becomes the one-pixel line.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Color::brandLine());
    line->setPalette(palette);
    return line;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent) {
    auto* result = new QLabel(parent);
    // The parent is dereferenced for its device pixel ratio, so it must not be null; the pixmap is
    // rendered at that ratio to stay sharp on high-density screens.
    result->setPixmap(symbolPixmap(symbol, QSize(size, size), color, parent->devicePixelRatioF()));
    result->setFixedSize(size, size);
    return result;
}

} // namespace

// One group of equal proposals: its checkbox, the old and the new text, and the count.
class SuggestionRow : public QWidget {
public:
    SuggestionRow(const QString& oldText, const QString& newText, int count, QWidget* parent)
        : QWidget(parent), checkBox_(new SymbolCheckBox(this)) {
        setObjectName(QStringLiteral("suggestionRow"));
        setAccessibleName(newText);
        checkBox_->setObjectName(QStringLiteral("suggestionCheckBox"));
        checkBox_->setAccessibleName(QStringLiteral("Vorschlag übernehmen: %1").arg(newText));
        checkBox_->setToolTip(QStringLiteral("Wählt diesen Vorschlag für die Übernahme aus oder ab."));

        auto* oldLine = new QHBoxLayout;
        oldLine->setSpacing(6);
        auto* oldTag = label(QStringLiteral("Alt"), textFont(10, QFont::Medium), Color::brandFaint(), this);
        oldTag->setFixedWidth(28);
        oldLine->addWidget(oldTag, 0, Qt::AlignTop);
        // An empty old description is shown as "(leer)", struck through in a faint colour so the
        // line still has visible text.
        auto* oldView = new WrappedText(oldText.isEmpty() ? QStringLiteral("(leer)") : oldText, textFont(12.5),
                                        Color::brandMuted(), Color::brandFaint(), this);
        oldView->setObjectName(QStringLiteral("oldText"));
        oldLine->addWidget(oldView);
        oldLine->addStretch(1);

        auto* newLine = new QHBoxLayout;
        newLine->setSpacing(6);
        auto* newTag = label(QStringLiteral("Neu"), textFont(10, QFont::Medium), Color::brandGreen(), this);
        newTag->setFixedWidth(28);
        newLine->addWidget(newTag, 0, Qt::AlignTop);
        auto* newView = new WrappedText(newText, textFont(13.5), Color::brandInk(), std::nullopt, this);
        newView->setObjectName(QStringLiteral("newText"));
        newLine->addWidget(newView);
        // The count badge appears only for groups that cover two or more lines: a group of 3 lines
        // shows "× 3 Positionen".
        if (count >= 2) {
            CapsuleLabel capsule;
            capsule.text = QStringLiteral("× %1 Positionen").arg(count);
            capsule.font = monoFont(10.5);
            capsule.textColor = Color::brandAmber();
            capsule.fill = Color::brandAmberTint();
            capsule.padding = QMarginsF(6, 1, 6, 1);
            auto* badge = new Badge(std::move(capsule), this);
            badge->setObjectName(QStringLiteral("countBadge"));
            newLine->addWidget(badge, 0, Qt::AlignTop);
        }
        newLine->addStretch(1);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addLayout(oldLine);
        texts->addLayout(newLine);

        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(20, 10, 20, 10);
        layout->setSpacing(12);
        layout->addWidget(checkBox_, 0, Qt::AlignTop);
        layout->addLayout(texts, 1);
    }

    QAbstractButton* checkBox() const { return checkBox_; }

    void setOn(bool on) {
        // setChecked does not emit clicked, so the click handler does not run again from here;
        // update() repaints the row's tint for the new state.
        checkBox_->setChecked(on);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor fill = Color::brandSurface();
        // A checked row gets a 50 % tint of the surface colour and an unchecked one 20 %, which
        // marks the choice across the whole row.
        fill.setAlphaF(checkBox_->isChecked() ? 0.5f : 0.2f);
        painter.fillRect(rect(), fill);
    }

private:
    SymbolCheckBox* checkBox_;
};

AISuggestionSheet::AISuggestionSheet(std::vector<InvoiceLineRecord> lines, std::vector<LineSuggestion> suggestions,
                                     std::optional<QString> errorMessage, AISuggestionActions actions, QWidget* parent)
    : QDialog(parent), lines_(std::move(lines)), suggestions_(std::move(suggestions)),
      errorMessage_(std::move(errorMessage)), actions_(std::move(actions)) {
    setWindowTitle(QStringLiteral("AI-Vorschläge"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    setPalette(background);

    // With an error or no proposals, the footer shows only "Verwerfen": no note and no apply
    // button, so applyButton_ stays null.
    const bool showsProposals = !errorMessage_ && !suggestions_.empty();

    // 1. Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->setSpacing(10);
    header->addWidget(symbolLabel(QStringLiteral("sparkles"), 14, Color::brandGreen(), this));
    header->addWidget(label(QStringLiteral("AI-Vorschläge"), textFont(17, QFont::DemiBold), Color::brandInk(), this));
    header->addStretch(1);
    auto* closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAutoRaise(true);
    closeButton->setIcon(symbolIcon(QStringLiteral("xmark"), Color::brandMuted()));
    closeButton->setIconSize(QSize(14, 14));
    closeButton->setAccessibleName(QStringLiteral("Schließen"));
    closeButton->setToolTip(QStringLiteral("Schließt die Vorschläge, ohne etwas zu übernehmen."));
    closeButton->setFocusPolicy(Qt::StrongFocus);
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (actions_.onDismiss) actions_.onDismiss();
    });
    header->addWidget(closeButton);
    installFocusRing(closeButton, 4, this);

    // 3. Body: the error, the empty state or the list of groups.
    QWidget* body = nullptr;
    if (errorMessage_) {
        body = new QWidget(this);
        body->setObjectName(QStringLiteral("errorState"));
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(28, 0, 28, 0);
        layout->setSpacing(12);
        layout->addStretch(1);
        layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 28, Color::brandRed(), body), 0,
                          Qt::AlignHCenter);
        auto* text = label(*errorMessage_, textFont(13), Color::brandInkSecondary(), body);
        text->setObjectName(QStringLiteral("errorText"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
        layout->addStretch(1);
    } else if (suggestions_.empty()) {
        body = new QWidget(this);
        body->setObjectName(QStringLiteral("emptyState"));
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(20, 0, 20, 0);
        auto* text = label(QStringLiteral("Keine Änderungsvorschläge — die Beschreibungen bleiben wie sie sind."),
                           textFont(13), Color::brandMuted(), body);
        text->setObjectName(QStringLiteral("emptyText"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text, 1);
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("suggestionList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget(scroll);
        QPalette transparent = content->palette();
        transparent.setColor(QPalette::Window, Color::brandBackground());
        content->setPalette(transparent);
        scroll->viewport()->setPalette(transparent);
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(0, 8, 0, 8);
        list->setSpacing(1);
        // The groups are computed once and kept, so the index captured by each row's handler keeps
        // pointing at the same group for the life of the sheet.
        shownGroups_ = groups();
        for (std::size_t index = 0; index < shownGroups_.size(); ++index) {
            const SuggestionGroup& group = shownGroups_[index];
            auto* row = new SuggestionRow(oldTextSummary(group.oldTexts), group.newText,
                                          static_cast<int>(group.lineIDs.size()), content);
            // Clicking a checkable box has already flipped its own state; setOn then sets every
            // line of the group, and showChoice rewrites the box from selected_, so the box always
            // follows the set. A group with any line selected counts as on, so a click turns all
            // of its lines off.
            connect(row->checkBox(), &QAbstractButton::clicked, this, [this, index] {
                const SuggestionGroup& clicked = shownGroups_[index];
                setOn(clicked, !isOn(clicked));
            });
            rows_.push_back(row);
            list->addWidget(row);
        }
        list->addStretch(1);
        scroll->setWidget(content);
        body = scroll;
    }

    // 5. Footer.
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(10);
    if (showsProposals) {
        auto* note = label(QStringLiteral("Übernommene Zeilen werden vom Auto-Refresh nicht mehr verändert."),
                           textFont(11), Color::brandFaint(), this);
        note->setObjectName(QStringLiteral("note"));
        note->setWordWrap(true);
        footer->addWidget(note);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* dismissButton = new OutlineButton(QStringLiteral("Verwerfen"), this);
    dismissButton->setObjectName(QStringLiteral("dismissButton"));
    dismissButton->setFont(textFont(13.5));
    dismissButton->setAccessibleName(QStringLiteral("Verwerfen"));
    dismissButton->setToolTip(QStringLiteral("Verwirft die Vorschläge; die Beschreibungen bleiben unverändert."));
    connect(dismissButton, &QAbstractButton::clicked, this, [this] {
        if (actions_.onDismiss) actions_.onDismiss();
    });
    buttons->addWidget(dismissButton);
    if (showsProposals) {
        BrandButton::Metrics metrics = BrandButton::standardMetrics();
        metrics.fontSize = 13.5;
        metrics.fontWeight = QFont::DemiBold;
        metrics.horizontalInset = 16;
        metrics.verticalInset = 9;
        metrics.cornerRadius = 9;
        applyButton_ = new BrandButton(QString(), QString(), metrics, this);
        applyButton_->setObjectName(QStringLiteral("applyButton"));
        connect(applyButton_, &QAbstractButton::clicked, this, [this] { apply(); });
        buttons->addWidget(applyButton_);
    }
    footer->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider(this));
    layout->addWidget(body, 1);
    layout->addWidget(divider(this));
    layout->addLayout(footer);

    // The constructor runs before any showing, when selected_ is still empty, so the button reads
    // "Übernehmen (0)" and is disabled until showEvent fills the set.
    showChoice();
}

AISuggestionSheet::~AISuggestionSheet() = default;

void AISuggestionSheet::reject() {
    // QDialog::reject is not called, so Escape or a window close only runs onDismiss and leaves
    // the dialog on screen itself.
    if (actions_.onDismiss) actions_.onDismiss();
}

void AISuggestionSheet::showEvent(QShowEvent* event) {
    // Every showing starts with all suggested lines selected and discards earlier choices. Because
    // the set holds distinct IDs, three suggestions for two lines give "Übernehmen (2)".
    selected_.clear();
    for (const LineSuggestion& suggestion : suggestions_)
        selected_.insert(suggestion.lineID);
    showChoice();
    QDialog::showEvent(event);
}

std::vector<AISuggestionSheet::SuggestionGroup> AISuggestionSheet::groups() const {
    std::map<std::string, std::string> currentDescriptions;
    // emplace keeps the first line for an ID that appears twice; a line with no description counts
    // as "".
    for (const InvoiceLineRecord& line : lines_)
        currentDescriptions.emplace(line.id, line.description.value_or(""));

    // Keys compare as canonically equivalent texts; a group shows its first spelling.
    std::vector<SuggestionGroup> result;
    std::map<std::string, std::size_t> groupOfKey;
    for (const LineSuggestion& suggestion : suggestions_) {
        // Surrounding white space is removed before grouping, and the key is the NFC form, so a
        // composed and a decomposed "ü" fall into one group. The group shows the first trimmed
        // spelling: "Beratung " and then "Beratung" make one group that shows "Beratung".
        const std::string key = trimmingWhitespaceAndNewlines(suggestion.suggestion);
        auto [found, added] = groupOfKey.emplace(toNFC(key), result.size());
        if (added) result.push_back(SuggestionGroup{.newText = qtext(key), .lineIDs = {}, .oldTexts = {}});
        SuggestionGroup& group = result[found->second];
        group.lineIDs.push_back(suggestion.lineID);
        const auto current = currentDescriptions.find(suggestion.lineID);
        // A suggestion for a line ID that is not among lines_ adds an empty old text.
        group.oldTexts.push_back(current == currentDescriptions.end() ? std::string() : current->second);
    }
    return result;
}

QString AISuggestionSheet::oldTextSummary(const std::vector<std::string>& oldTexts) {
    std::set<std::string> distinct;
    for (const std::string& text : oldTexts)
        distinct.insert(toNFC(trimmingWhitespaceAndNewlines(text)));
    // When all old texts are equal after trimming and NFC, the first untrimmed one is shown; two
    // different ones give "2 unterschiedliche Beschreibungen". Groups always hold at least one
    // text, so front() is safe here.
    if (distinct.size() == 1) return qtext(oldTexts.front());
    return QStringLiteral("%1 unterschiedliche Beschreibungen").arg(distinct.size());
}

bool AISuggestionSheet::isOn(const SuggestionGroup& group) const {
    return std::any_of(group.lineIDs.begin(), group.lineIDs.end(),
                       [this](const std::string& id) { return selected_.contains(id); });
}

void AISuggestionSheet::setOn(const SuggestionGroup& group, bool on) {
    for (const std::string& id : group.lineIDs) {
        if (on)
            selected_.insert(id);
        else
            selected_.erase(id);
    }
    showChoice();
}

void AISuggestionSheet::showChoice() {
    for (std::size_t index = 0; index < rows_.size(); ++index)
        rows_[index]->setOn(isOn(shownGroups_[index]));
    // The sheet has no apply button when it shows an error or no proposals, and then only the rows
    // are updated.
    if (!applyButton_) return;
    applyButton_->setText(QStringLiteral("Übernehmen (%1)").arg(selected_.size()));
    applyButton_->setAccessibleName(applyButton_->text());
    applyButton_->setEnabled(!selected_.empty());
    applyButton_->setToolTip(selected_.empty() ? QStringLiteral("Keine Zeile ausgewählt.")
                                               : QStringLiteral("Übernimmt die ausgewählten Beschreibungen."));
    // The label's width changes with the count, so the layout is asked to size the button again.
    applyButton_->updateGeometry();
}

void AISuggestionSheet::apply() {
    std::vector<LineSuggestion> chosen;
    // The chosen suggestions keep the order of suggestions_. Several suggestions for one selected
    // line all pass, and so does a line selected through another group.
    std::copy_if(suggestions_.begin(), suggestions_.end(), std::back_inserter(chosen),
                 [this](const LineSuggestion& suggestion) { return selected_.contains(suggestion.lineID); });
    if (actions_.onApply) actions_.onApply(std::move(chosen));
}

} // namespace ledra
