/*
 * Builds the three-column template editor: a code editor with HTML and CSS tabs, a preview column
 * that stacks a refusal message, a parser-error list and a web or PDF preview, and a properties
 * column with the template name and one input row per manifest variable. Every shown value is
 * pulled from the TemplatesViewModel through its change signals, and user edits are pushed back
 * through its setters, so the widgets keep no state beyond what they display. VariableRow turns
 * each variable into a colour well, text field or image button and reports edits through its
 * changed signal; a colour chosen in the well is stored as "#RRGGBB" text, made by textFromColor
 * and read back by colorFromText. File and colour choice go through the injectable
 * VariablePickers, whose standard set opens non-modal dialogs that call back later.
 */
#include "TemplateEditor/TemplateEditorView.h"

#include "TemplateEditor/CodeEditorView.h"
#include "TemplateEditor/TemplateEditorTexts.h"

#include "LedraModel/Brand.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace ledra::app {

namespace texts = templateeditortexts;

namespace {

// Converts a model string to QString, reading its bytes as UTF-8.
QString qt(const std::string& text) { return QString::fromStdString(text); }

// Sets the same text colour for the window, button and editable-text roles, so one call serves
// labels, buttons and fields alike.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

void setBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    // Without auto-fill the Window colour set above would never be painted behind the widget.
    widget.setAutoFillBackground(true);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(*label, color);
    return label;
}

// A rounded white input field (corner radius 6, insets 10/6) at 12 px in brand ink.
QLineEdit* makeField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFont(textFont(12));
    field->setPlaceholderText(placeholder);
    field->setFrame(false);
    // On focus the 2 px border takes its width out of the padding (6 - 2 = 4 vertical, 10 - 2 = 8
    // horizontal), so the text does not shift when the field gains focus.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 6px; padding: 6px "
                                        "10px; color: %2; } QLineEdit:focus { border: 2px solid %3; padding: 4px 8px; }"
                                        " QLineEdit:disabled { color: %4; }")
                             .arg(Color::brandWhite().name(), Color::brandInk().name(), Color::brandGreenDark().name(),
                                  Color::brandMuted().name()));
    return field;
}

// A 1 px line in brand line colour, vertical or horizontal.
class Divider : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
        // Only the thin dimension is fixed; the other follows the layout.
        if (orientation == Qt::Vertical)
            setFixedWidth(1);
        else
            setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::brandLine());
    }
};

// One tab of the tab bar: the file name at 11 px monospaced, a green bar under the
// active one.
class FileTab : public QAbstractButton {
public:
    FileTab(const QString& fileName, QWidget* parent) : QAbstractButton(parent) {
        setText(fileName);
        setAccessibleName(fileName);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(monoFont(11, QFont::Medium));
        // The 32 extra pixels are the two 16 px side insets of the text rectangle in paintEvent;
        // the 20 extra in height leave room above and below the text, including the 2 px active
        // bar.
        return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 20};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool active = isChecked();
        painter.setFont(monoFont(11, active ? QFont::Medium : QFont::Normal));
        painter.setPen(active ? Color::brandInk() : Color::brandMuted());
        // The text rectangle stops 2 px short of the bottom, where the active tab's green bar is
        // drawn.
        painter.drawText(rect().adjusted(16, 0, -16, -2), Qt::AlignCenter, text());
        if (active) painter.fillRect(QRect(0, height() - 2, width(), 2), Color::brandGreen());
        if (hasFocus()) paintFocusRing(painter, QRectF(rect()).adjusted(3, 3, -3, -3), 4);
    }
};

// The colour well: the value's colour in a rounded square, a checker for none.
class ColorWell : public QAbstractButton {
public:
    explicit ColorWell(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // Only repaints; the well keeps no link to the row's value.
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }
    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QPainterPath shape = continuousRoundedRect(area, 5);
        painter.save();
        painter.setClipPath(shape);
        // Opacity shows against a light checker.
        painter.fillRect(area, Color::brandWhite());
        // Draws 6 px squares in alternate cells: row y/6 = 0 starts at x = 0, row 1 at x = 6, each
        // stepping by 12, which gives a checkerboard that the clip keeps inside the rounded shape.
        for (int y = 0; y < height(); y += 6) {
            for (int x = (y / 6) % 2 * 6; x < width(); x += 12)
                painter.fillRect(QRect(x, y, 6, 6), Color::brandSunken());
        }
        // The value's colour goes over the checker; the transparent default leaves the checker as
        // it is, which is how no colour shows.
        painter.fillRect(area, color_);
        painter.restore();
        // The outline is drawn after restore, outside the clip, so its stroke is not cut off.
        paintShape(painter, shape, Qt::NoBrush, isEnabled() ? Color::brandLineStrong() : Color::brandLine());
        if (hasFocus()) paintFocusRing(painter, area, 5);
    }

private:
    QColor color_ = Qt::transparent;
};

// The image button: a symbol and the chosen file's name (or the prompt) on a white
// rounded field as wide as the row.
class ImageButton : public QAbstractButton {
public:
    explicit ImageButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {160, QFontMetrics(textFont(12)).height() + 12}; }
    QSize minimumSizeHint() const override { return {60, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        paintShape(painter, continuousRoundedRect(area, 6), Color::brandWhite(), Qt::transparent);
        const QColor ink = isEnabled() ? Color::brandMuted() : Color::brandFaint();
        // The 12 px symbol sits 10 px from the left edge, centred vertically; the text starts
        // after it plus a 6 px gap, at 10 + 12 + 6 = 28.
        paintSymbol(painter, QRectF(10, (height() - 12) / 2.0, 12, 12), QStringLiteral("photo.badge.plus"), ink);
        painter.setFont(textFont(12));
        painter.setPen(ink);
        const QRect textRect = rect().adjusted(10 + 12 + 6, 0, -10, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(painter.font()).elidedText(text(), Qt::ElideMiddle, textRect.width()));
        if (hasFocus()) paintFocusRing(painter, area, 6);
    }
};

// A flat text button in brand green (the banner's "Duplizieren").
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(textFont(11.5, QFont::Medium));
        return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(textFont(11.5, QFont::Medium));
        // Darker while pressed.
        painter.setPen(isDown() ? Color::brandGreenDark() : Color::brandGreen());
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) paintFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 4);
    }
};

QLabel* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is rendered at the parent's device pixel ratio, so parent must not be null.
    label->setPixmap(symbolPixmap(name, QSize(size, size), color, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

// ---- helpers

VariablePickers VariablePickers::standard() {
    return {
        .pickColor =
            [](QWidget* parent, const QColor& initial, std::function<void(const QColor&)> chosen) {
                // An invalid or fully transparent start colour, which is what wellColor gives for
                // an empty or unreadable value, opens the dialog on white instead.
                auto* dialog =
                    new QColorDialog(initial.isValid() && initial.alpha() > 0 ? initial : QColor(Qt::white), parent);
                dialog->setOption(QColorDialog::ShowAlphaChannel);
                // The dialog deletes itself on close and, as the connection's context, takes the
                // callback with it; open() returns at once, so the choice arrives later through
                // colorSelected.
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                QObject::connect(dialog, &QColorDialog::colorSelected, dialog,
                                 [chosen = std::move(chosen)](const QColor& color) { chosen(color); });
                dialog->open();
            },
        .pickImage =
            [](QWidget* parent, std::function<void(const QString&)> chosen) {
                auto* dialog = new QFileDialog(parent);
                dialog->setFileMode(QFileDialog::ExistingFile);
                dialog->setNameFilter(QString::fromUtf8(texts::imageFilter));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                                 [chosen = std::move(chosen)](const QString& path) {
                                     // An empty selection is not passed on.
                                     if (!path.isEmpty()) chosen(path);
                                 });
                dialog->open();
            },
    };
}

// Parses a six-character hexadecimal colour after stripping any number of '#' from both ends:
// '##1a2B3c#' gives the digits '1a2B3c', the number 0x1A2B3C and RGB 26, 43, 60; any other length
// after stripping gives nullopt.
std::optional<QColor> colorFromText(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == QLatin1Char('#'))
        ++from;
    while (to > from && text[to - 1] == QLatin1Char('#'))
        --to;
    const QString digits = text.mid(from, to - from);
    if (digits.size() != 6) return std::nullopt;
    // An unsigned parse: an optional "+" (a "-" only for zero), then hexadecimal digits.
    qsizetype at = 0;
    bool negative = false;
    // A sign counts towards the six characters, leaving five digits: '+FFFFF' is 0x0FFFFF, RGB 15,
    // 255, 255, and '-00000' is black.
    if (digits[0] == QLatin1Char('+') || digits[0] == QLatin1Char('-')) {
        negative = digits[0] == QLatin1Char('-');
        at = 1;
    }
    uint32_t number = 0;
    for (qsizetype i = at; i < digits.size(); ++i) {
        // isDigit alone also accepts digits of other scripts; the check below 128 keeps to ASCII 0
        // to 9.
        const int digit = QChar(digits[i]).isDigit() && digits[i].unicode() < 128
                              ? digits[i].unicode() - '0'
                              : (digits[i] >= QLatin1Char('a') && digits[i] <= QLatin1Char('f')
                                     ? digits[i].unicode() - 'a' + 10
                                     : (digits[i] >= QLatin1Char('A') && digits[i] <= QLatin1Char('F')
                                            ? digits[i].unicode() - 'A' + 10
                                            : -1));
        if (digit < 0) return std::nullopt;
        // At most six hexadecimal digits reach at most 0xFFFFFF, well within 32 bits.
        number = number * 16 + static_cast<uint32_t>(digit);
    }
    if (negative && number != 0) return std::nullopt;
    // Bits 16 to 23 are red, 8 to 15 green and 0 to 7 blue; the colour made is opaque.
    return QColor::fromRgb(static_cast<int>((number >> 16) & 255), static_cast<int>((number >> 8) & 255),
                           static_cast<int>(number & 255));
}

// Formats a valid colour as '#RRGGBB' in uppercase, leaving out alpha; an invalid colour gives
// nullopt.
std::optional<QString> textFromColor(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    const QColor rgb = color.toRgb();
    // Truncated towards zero; the small allowance keeps exact byte values exact.
    const auto component = [](float fraction) {
        // A channel of 0.5 gives floor(127.5) = 127, written '7F'; a byte value such as 200 read
        // back as a float fraction may give 199.99998 after scaling, and the 1e-4 lifts it to 200.
        return std::clamp(static_cast<int>(std::floor(static_cast<double>(fraction) * 255.0 + 1e-4)), 0, 255);
    };
    return QStringLiteral("#%1%2%3")
        .arg(component(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(component(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(component(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Empty shows the prompt; otherwise only the last path component, '/a/b/logo.png' giving
// 'logo.png', while showValue puts the full path in the tooltip.
QString imageButtonText(const QString& value) {
    if (value.isEmpty()) return QString::fromUtf8(texts::chooseImage);
    return QFileInfo(value).fileName();
}

// 20 px of margins plus 36 px per error, capped at 150 so that a long list scrolls: 1 error gives
// 56, 3 give 128, 4 or more give 150.
int parserErrorListHeight(int errorCount) { return std::min(20 + 36 * errorCount, 150); }

// ---- VariableRow

VariableRow::VariableRow(TemplateVariable variable, const QString& value, bool isReadOnly, VariablePickers pickers,
                         QWidget* parent)
    : QWidget(parent), variable_(std::move(variable)), value_(value), pickers_(std::move(pickers)) {
    // The object name carries the variable key, so a row can be found by key.
    setObjectName(QStringLiteral("variable-") + qt(variable_.key));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);
    auto* label = makeLabel(qt(variable_.label), textFont(11.5, QFont::Medium), Color::brandMuted(), this);
    column->addWidget(label);

    // One of colorWell_, textField_ and imageButton_ is made per type; showValue tests each for
    // null and so updates only the one made here.
    switch (variable_.type) {
    case TemplateVariableType::color: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* well = new ColorWell(this);
        well->setAccessibleName(qt(variable_.label));
        // Kept as a plain widget pointer; showValue casts it back to ColorWell.
        colorWell_ = well;
        colorText_ = makeLabel(QString(), monoFont(11), Color::brandInkSecondary(), this);
        colorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(well);
        row->addWidget(colorText_, 1);
        column->addLayout(row);
        connect(well, &QAbstractButton::clicked, this, [this] {
            if (!pickers_.pickColor) return;
            // The picker may call back after this row is gone, since showVariables deletes rows
            // when the variables change; the QPointer turns such a late call into nothing.
            QPointer<VariableRow> self(this);
            pickers_.pickColor(this, wellColor(), [self](const QColor& color) {
                if (!self) return;
                // Only a colour that textFromColor accepts is stored, always as uppercase
                // '#RRGGBB', so the stored value is that normalised text rather than the picker's
                // colour.
                if (const auto text = textFromColor(color)) {
                    self->value_ = *text;
                    self->showValue();
                    emit self->changed(*text);
                }
            });
        });
        break;
    }
    case TemplateVariableType::text: {
        // The default value shows as the placeholder, not as the field's text.
        textField_ = makeField(qt(variable_.defaultValue.value_or(std::string())), this);
        textField_->setAccessibleName(qt(variable_.label));
        column->addWidget(textField_);
        // textEdited fires only for user edits, not for setText, so showValue writing into the
        // field emits no changed signal.
        connect(textField_, &QLineEdit::textEdited, this, [this](const QString& text) {
            value_ = text;
            emit changed(text);
        });
        break;
    }
    case TemplateVariableType::image: {
        imageButton_ = new ImageButton(this);
        imageButton_->setAccessibleName(qt(variable_.label));
        column->addWidget(imageButton_);
        connect(imageButton_, &QAbstractButton::clicked, this, [this] {
            if (!pickers_.pickImage) return;
            QPointer<VariableRow> self(this);
            pickers_.pickImage(this, [self](const QString& path) {
                if (!self) return;
                self->value_ = path;
                self->showValue();
                emit self->changed(path);
            });
        });
        break;
    }
    }
    // Read-only rows are disabled as a whole; showVariables compares isEnabled with the entry's
    // read-only flag to decide whether rows can be reused.
    setEnabled(!isReadOnly);
    // Shows the initial value once every widget exists.
    showValue();
}

void VariableRow::setValue(const QString& value) {
    // An unchanged value leaves the widgets, and the text field's cursor, untouched.
    if (value == value_) return;
    value_ = value;
    showValue();
}

// An empty or unparsable value gives transparent, which the well shows as its checker.
QColor VariableRow::wellColor() const { return colorFromText(value_).value_or(QColor(Qt::transparent)); }

void VariableRow::showValue() {
    if (colorWell_ != nullptr) {
        static_cast<ColorWell*>(colorWell_)->setColor(wellColor());
        // An empty value shows the variable's default text instead, or nothing if it has none.
        colorText_->setText(!value_.isEmpty() ? value_ : qt(variable_.defaultValue.value_or(std::string())));
    }
    // When the edit came from this field, value_ already equals its text, so typing is not
    // interrupted by a setText that would move the cursor.
    if (textField_ != nullptr && textField_->text() != value_) {
        textField_->setText(value_);
        // A long text shows from its beginning.
        textField_->setCursorPosition(0);
    }
    if (imageButton_ != nullptr) {
        imageButton_->setText(imageButtonText(value_));
        imageButton_->setToolTip(value_);
    }
}

// ---- TemplateEditorView

TemplateEditorView::TemplateEditorView(TemplatesViewModel& vm, TemplateLibrary::Entry entry, VariablePickers pickers,
                                       WebPreviewOptions previewOptions, QWidget* parent)
    : QWidget(parent), vm_(vm), entry_(std::move(entry)), pickers_(std::move(pickers)) {
    setObjectName(QStringLiteral("TemplateEditorView"));
    setBackground(*this, Color::brandBackground());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // 1. Editor column
    auto* editorColumn = new QWidget(this);
    // Fixed widths for the editor (320) and properties (240) columns leave all extra width to the
    // preview column, the only one added with stretch 1.
    editorColumn->setFixedWidth(320);
    auto* editorLayout = new QVBoxLayout(editorColumn);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(0);

    auto* tabBar = new QWidget(editorColumn);
    setBackground(*tabBar, Color::brandBackground());
    auto* tabLayout = new QHBoxLayout(tabBar);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    htmlTab_ = new FileTab(QString::fromUtf8(texts::htmlFileName), tabBar);
    cssTab_ = new FileTab(QString::fromUtf8(texts::cssFileName), tabBar);
    htmlTab_->setObjectName(QStringLiteral("htmlTab"));
    cssTab_->setObjectName(QStringLiteral("cssTab"));
    tabLayout->addWidget(htmlTab_);
    tabLayout->addWidget(cssTab_);
    tabLayout->addStretch(1);
    editorLayout->addWidget(tabBar);
    editorLayout->addWidget(new Divider(Qt::Horizontal, editorColumn));
    // Switches the view model's active file and shows its buffer at once.
    connect(htmlTab_, &QAbstractButton::clicked, this, [this] {
        vm_.setActiveFile(ActiveFile::html);
        showBuffer();
    });
    connect(cssTab_, &QAbstractButton::clicked, this, [this] {
        vm_.setActiveFile(ActiveFile::css);
        showBuffer();
    });

    banner_ = new QWidget(editorColumn);
    banner_->setObjectName(QStringLiteral("readOnlyBanner"));
    setBackground(*banner_, Color::brandAmberTint());
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(12, 7, 12, 7);
    bannerLayout->setSpacing(8);
    bannerLayout->addWidget(symbolLabel(QStringLiteral("lock.fill"), 11, Color::brandAmber(), banner_));
    auto* bannerText =
        makeLabel(QString::fromUtf8(texts::readOnlyBanner), textFont(11.5), Color::brandAmber(), banner_);
    bannerText->setWordWrap(true);
    bannerLayout->addWidget(bannerText, 1);
    bannerDuplicate_ = new LinkButton(QString::fromUtf8(texts::duplicate), banner_);
    bannerDuplicate_->setObjectName(QStringLiteral("bannerDuplicate"));
    bannerLayout->addWidget(bannerDuplicate_);
    // Duplicating is left to the view model; this view only forwards the click.
    connect(bannerDuplicate_, &QAbstractButton::clicked, this, [this] { vm_.duplicateSelected(); });
    editorLayout->addWidget(banner_);

    editor_ = new CodeEditorView(editorColumn);
    editorLayout->addWidget(editor_, 1);
    // An edit goes to whichever buffer is active at the moment it arrives.
    connect(editor_, &CodeEditorView::textEdited, this, [this](const QString& text) {
        if (vm_.activeFile() == ActiveFile::css)
            vm_.setCssBuffer(text);
        else
            vm_.setHtmlBuffer(text);
    });
    row->addWidget(editorColumn);
    row->addWidget(new Divider(Qt::Vertical, this));

    // 3. Preview column
    auto* previewColumn = new QWidget(this);
    previewColumn->setMinimumWidth(400);
    setBackground(*previewColumn, Color::brandBackground());
    auto* previewLayout = new QVBoxLayout(previewColumn);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(0);
    // A template the library refuses: its reason where the preview would be.
    refusal_ = new QWidget(previewColumn);
    refusal_->setObjectName(QStringLiteral("refusalBanner"));
    setBackground(*refusal_, Color::brandRedTint());
    auto* refusalLayout = new QHBoxLayout(refusal_);
    refusalLayout->setContentsMargins(12, 10, 12, 10);
    refusalLayout->setSpacing(8);
    refusalLayout->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Color::brandRed(), refusal_), 0, Qt::AlignTop);
    refusalText_ = makeLabel(QString(), textFont(12), Color::brandRed(), refusal_);
    refusalText_->setObjectName(QStringLiteral("refusalText"));
    refusalText_->setWordWrap(true);
    // Plain text, so a reason containing markup is shown as written.
    refusalText_->setTextFormat(Qt::PlainText);
    refusalText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    refusalLayout->addWidget(refusalText_, 1);
    previewLayout->addWidget(refusal_);
    errorList_ = new QScrollArea(previewColumn);
    errorList_->setObjectName(QStringLiteral("parserErrors"));
    errorList_->setFrameShape(QFrame::NoFrame);
    errorList_->setWidgetResizable(true);
    // Created without a parent; setWidget below makes the scroll area its owner.
    errorRows_ = new QWidget;
    setBackground(*errorRows_, Color::brandRedTint());
    auto* errorLayout = new QVBoxLayout(errorRows_);
    errorLayout->setContentsMargins(10, 10, 10, 10);
    errorLayout->setSpacing(4);
    // The trailing stretch stays last: showParserErrors inserts rows before it and removes every
    // item except it.
    errorLayout->addStretch(1);
    errorList_->setWidget(errorRows_);
    {
        QPalette palette = errorList_->palette();
        palette.setColor(QPalette::Window, Color::brandBackground());
        errorList_->setPalette(palette);
    }
    previewLayout->addWidget(errorList_);
    previewStack_ = new QStackedWidget(previewColumn);
    // The stack holds both previews; showPreviewKind picks the visible one.
    webPreview_ = new WebPreviewView(std::move(previewOptions), previewStack_);
    pdfPreview_ = new PDFPreviewView(previewStack_);
    previewStack_->addWidget(webPreview_);
    previewStack_->addWidget(pdfPreview_);
    previewLayout->addWidget(previewStack_, 1);
    row->addWidget(previewColumn, 1);
    row->addWidget(new Divider(Qt::Vertical, this));

    // 5. Properties column
    auto* properties = new QScrollArea(this);
    properties->setObjectName(QStringLiteral("properties"));
    properties->setFixedWidth(240);
    properties->setFrameShape(QFrame::NoFrame);
    properties->setWidgetResizable(true);
    properties->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* propertiesContent = new QWidget;
    setBackground(*propertiesContent, Color::brandSurface());
    auto* propertiesLayout = new QVBoxLayout(propertiesContent);
    propertiesLayout->setContentsMargins(0, 0, 0, 0);
    propertiesLayout->setSpacing(0);

    auto* nameSection = new QWidget(propertiesContent);
    auto* nameLayout = new QVBoxLayout(nameSection);
    nameLayout->setContentsMargins(16, 16, 16, 14);
    nameLayout->setSpacing(6);
    nameLayout->addWidget(
        makeLabel(QString::fromUtf8(texts::nameTitle), textFont(13, QFont::DemiBold), Color::brandInk(), nameSection));
    nameField_ = makeField(QString::fromUtf8(texts::namePlaceholder), nameSection);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setAccessibleName(QString::fromUtf8(texts::nameTitle));
    nameLayout->addWidget(nameField_);
    nameHint_ = makeLabel(QString(), textFont(10.5), Color::brandMuted(), nameSection);
    nameHint_->setWordWrap(true);
    nameLayout->addWidget(nameHint_);
    propertiesLayout->addWidget(nameSection);
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { vm_.setNameBuffer(text); });
    // Return commits the name buffer as a rename; typing alone only updates the buffer.
    connect(nameField_, &QLineEdit::returnPressed, this, [this] { vm_.renameSelected(vm_.nameBuffer()); });

    auto* heading = makeLabel(QString::fromUtf8(texts::propertiesTitle), textFont(13, QFont::DemiBold),
                              Color::brandInk(), propertiesContent);
    heading->setContentsMargins(16, 4, 16, 12);
    propertiesLayout->addWidget(heading);
    // Holds only the current rows host, which showVariables swaps out whole.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    propertiesLayout->addLayout(rowsLayout_);
    propertiesLayout->addSpacing(24);
    propertiesLayout->addStretch(1);
    properties->setWidget(propertiesContent);
    row->addWidget(properties);

    // Everything shown follows the view model.
    connect(&vm_, &TemplatesViewModel::htmlBufferChanged, this, &TemplateEditorView::showBuffer);
    connect(&vm_, &TemplatesViewModel::cssBufferChanged, this, &TemplateEditorView::showBuffer);
    connect(&vm_, &TemplatesViewModel::activeFileChanged, this, &TemplateEditorView::showBuffer);
    // Errors blank the page at once; an emptied list leaves the page as it is until
    // renderedHTMLChanged or loadErrorChanged calls showPreviewPage.
    connect(&vm_, &TemplatesViewModel::parserErrorsChanged, this, [this] {
        showParserErrors();
        if (!vm_.parserErrors().empty()) showPreviewPage();
    });
    connect(&vm_, &TemplatesViewModel::renderedHTMLChanged, this, &TemplateEditorView::showPreviewPage);
    connect(&vm_, &TemplatesViewModel::pdfDataChanged, this, [this] { pdfPreview_->setPdfData(vm_.pdfData()); });
    connect(&vm_, &TemplatesViewModel::showPrintPreviewChanged, this, &TemplateEditorView::showPreviewKind);
    connect(&vm_, &TemplatesViewModel::nameBufferChanged, this, [this] {
        // Skipping an unchanged text keeps the cursor where the user is typing, since textEdited
        // above feeds each keystroke back here through nameBuffer.
        if (nameField_->text() != vm_.nameBuffer()) {
            nameField_->setText(vm_.nameBuffer());
            nameField_->setCursorPosition(0);
        }
    });
    connect(&vm_, &TemplatesViewModel::currentManifestChanged, this, &TemplateEditorView::showVariables);
    // A changed load error changes both the refusal message and whether the preview may show a
    // page.
    connect(&vm_, &TemplatesViewModel::loadErrorChanged, this, [this] {
        showRefusal();
        showPreviewPage();
    });

    // Brings every part up to the view model's current state by running each show method once, as
    // the change signals would later.
    webPreview_->setResourcesDirectory(entry_.directory);
    nameField_->setText(vm_.nameBuffer());
    showReadOnlyState();
    showRefusal();
    showBuffer();
    showParserErrors();
    showPreviewKind();
    showVariables();
    showPreviewPage();
    pdfPreview_->setPdfData(vm_.pdfData());
}

void TemplateEditorView::showPreviewPage() {
    // While the template cannot be loaded or rendered, the page of an earlier render
    // would pass for this one: the preview stays empty under the message.
    if (!vm_.loadError().isEmpty() || !vm_.parserErrors().empty())
        webPreview_->showNothing();
    else
        webPreview_->setHtmlContent(vm_.renderedHTML());
}

// If the read-only flag changed, showVariables rebuilds the rows, since their enabled state no
// longer matches.
void TemplateEditorView::setEntry(TemplateLibrary::Entry entry) {
    entry_ = std::move(entry);
    webPreview_->setResourcesDirectory(entry_.directory);
    showReadOnlyState();
    showVariables();
}

void TemplateEditorView::showReadOnlyState() {
    const bool readOnly = entry_.isReadOnly;
    const bool loaded = vm_.loadError().isEmpty();
    banner_->setVisible(readOnly);
    // Editing needs both a writable entry and a loaded template; the banner depends on the
    // read-only flag alone.
    editor_->setEditable(!readOnly && loaded);
    nameField_->setEnabled(!readOnly && loaded);
    nameHint_->setText(QString::fromUtf8(readOnly ? texts::nameHintReadOnly : texts::nameHintEditable));
}

void TemplateEditorView::showRefusal() {
    const QString& refusal = vm_.loadError();
    const bool loaded = refusal.isEmpty();
    // The title and the reason on two lines; empty while the template is loaded.
    refusalText_->setText(loaded ? QString() : QString::fromUtf8(texts::refusedTitle) + QLatin1Char('\n') + refusal);
    refusal_->setAccessibleName(refusalText_->text());
    refusal_->setVisible(!loaded);
    // Nothing to edit or switch between while nothing is loaded.
    htmlTab_->setEnabled(loaded);
    cssTab_->setEnabled(loaded);
    editor_->setEnabled(loaded);
    // Also refreshes editability, which depends on the load error as well.
    showReadOnlyState();
}

// Empty whenever the banner is hidden, whatever text the label still holds.
QString TemplateEditorView::refusalText() const { return refusal_->isHidden() ? QString() : refusalText_->text(); }

void TemplateEditorView::showBuffer() {
    const bool css = vm_.activeFile() == ActiveFile::css;
    htmlTab_->setChecked(!css);
    cssTab_->setChecked(css);
    // FileTab paints from isChecked, so both tabs are repainted after the change.
    htmlTab_->update();
    cssTab_->update();
    editor_->setLanguage(css ? CodeLanguage::css : CodeLanguage::html);
    editor_->setText(css ? vm_.cssBuffer() : vm_.htmlBuffer());
}

void TemplateEditorView::showParserErrors() {
    auto* layout = static_cast<QVBoxLayout*>(errorRows_->layout());
    // Removes every item but the trailing stretch: with 3 errors shown the count is 4 and index 0
    // is taken three times. Each error row is an inner layout, so its symbol and label widgets are
    // deleted before the layout item itself.
    while (layout->count() > 1) {
        QLayoutItem* item = layout->takeAt(0);
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                delete child->widget();
                delete child;
            }
        }
        delete item->widget();
        delete item;
    }
    const auto& errors = vm_.parserErrors();
    int index = 0;
    for (const TemplateError& error : errors) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* symbol = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 11, Color::brandRed(), errorRows_);
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto* text = makeLabel(qt(error.describe()), monoFont(11), Color::brandRed(), errorRows_);
        text->setObjectName(QStringLiteral("parserError"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        // Inserted at 0, 1, 2 and so on, in the errors' order and always ahead of the stretch.
        layout->insertLayout(index++, line);
    }
    errorList_->setVisible(!errors.empty());
    // The height is set even for zero errors, when the list is hidden anyway.
    errorList_->setFixedHeight(parserErrorListHeight(static_cast<int>(errors.size())));
}

QStringList TemplateEditorView::parserErrorTexts() const {
    QStringList texts;
    // Collects the error labels by their object name, which leaves out the symbol labels.
    for (QLabel* label : errorRows_->findChildren<QLabel*>(QStringLiteral("parserError")))
        texts << label->text();
    return texts;
}

void TemplateEditorView::showPreviewKind() {
    previewStack_->setCurrentWidget(vm_.showPrintPreview() ? static_cast<QWidget*>(pdfPreview_)
                                                           : static_cast<QWidget*>(webPreview_));
}

void TemplateEditorView::showVariables() {
    const auto& manifest = vm_.currentManifest();
    // No manifest means no variables, which clears the rows.
    const std::vector<TemplateVariable> variables = manifest ? manifest->variables : std::vector<TemplateVariable>{};
    // Rows are reused only for the same variables in the same order with the same enabled state;
    // then only their values are refreshed.
    bool same = variables.size() == rows_.size();
    for (size_t i = 0; same && i < rows_.size(); ++i)
        same = rows_[i]->variable() == variables[i] && rows_[i]->isEnabled() == !entry_.isReadOnly;
    if (same) {
        for (VariableRow* row : rows_)
            row->setValue(qt(vm_.value(row->variable().key)));
        return;
    }
    // The rows are made in a widget of their own, not yet shown, that replaces the old
    // one at once: rows added one by one to the shown column would lay the whole column
    // out again for each row, and rows taken out one by one would search it for each.
    auto* host = new QWidget;
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    std::vector<VariableRow*> rows;
    rows.reserve(variables.size());
    for (const TemplateVariable& variable : variables) {
        // Every row shares the view's pickers.
        auto* row = new VariableRow(variable, qt(vm_.value(variable.key)), entry_.isReadOnly, pickers_, host);
        connect(row, &VariableRow::changed, this,
                [this, key = variable.key](const QString& value) { vm_.setVariableValue(key, value.toStdString()); });
        hostLayout->addWidget(row);
        // Each row is followed by a 1 px divider inset 8 px on both sides.
        auto* divider = new QWidget(host);
        auto* dividerLayout = new QHBoxLayout(divider);
        dividerLayout->setContentsMargins(8, 0, 8, 0);
        dividerLayout->addWidget(new Divider(Qt::Horizontal, divider));
        hostLayout->addWidget(divider);
        rows.push_back(row);
    }
    rows_ = std::move(rows);
    if (rowsHost_ != nullptr) {
        rowsLayout_->removeWidget(rowsHost_);
        rowsHost_->hide();
        // Deleting the old host deletes its rows with it, so picker callbacks still pending on
        // them find their QPointer null.
        delete rowsHost_;
    }
    rowsHost_ = host;
    rowsLayout_->addWidget(host);
}

} // namespace ledra::app
