#pragma once

// The template editor pane: the two source files in the code editor with one tab each,
// the read-only banner of the built-in template, the parser errors, the live or PDF
// preview, and the properties column with the name and the template's variables.
// It keeps no state of its own: it shows the view model and calls its operations.

#include "TemplateEditor/PreviewViews.h"
#include "TemplateEditor/TemplatesViewModel.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QAbstractButton;

namespace ledra::app {

class CodeEditorView;

// The colour and image choosers of the variable rows, replaceable in tests. Each opens
// its chooser without waiting and calls `chosen` only when the user confirms.
struct VariablePickers {
    std::function<void(QWidget* parent, const QColor& initial, std::function<void(const QColor&)> chosen)> pickColor;
    std::function<void(QWidget* parent, std::function<void(const QString& path)> chosen)> pickImage;

    // A window-modal colour dialog with opacity; a window-modal file dialog for one image.
    static VariablePickers standard();
};

// The colour a value names: "#" marks at both ends removed, then exactly six characters
// read as an unsigned hexadecimal number (a leading "+" allowed); none otherwise.
std::optional<QColor> colorFromText(const QString& text);
// "#RRGGBB" in upper case, each sRGB component times 255 truncated; opacity dropped.
// None for a colour without sRGB components.
std::optional<QString> textFromColor(const QColor& color);
// "Bild auswählen…" for an empty value, else the file name of the path.
QString imageButtonText(const QString& value);
// The parser-error list's height: 20 + 36 per error, at most 150.
int parserErrorListHeight(int errorCount);

// One variable of the template: its label over a colour well with the value, a text
// field, or an image button. Disabled as a whole for the read-only template.
class VariableRow : public QWidget {
    Q_OBJECT
public:
    VariableRow(TemplateVariable variable, const QString& value, bool isReadOnly, VariablePickers pickers,
                QWidget* parent = nullptr);

    const TemplateVariable& variable() const { return variable_; }
    QString value() const { return value_; }
    // Shows another value (the row's own edits are already shown).
    void setValue(const QString& value);
    // The colour the well shows: the value's colour, transparent without one.
    QColor wellColor() const;

    QLineEdit* textField() const { return textField_; }
    QAbstractButton* colorWell() const { return colorWell_; }
    QLabel* colorText() const { return colorText_; }
    QAbstractButton* imageButton() const { return imageButton_; }

signals:
    // Every new value the row produces.
    void changed(const QString& value);

private:
    void showValue();

    TemplateVariable variable_;
    QString value_;
    VariablePickers pickers_;
    QLineEdit* textField_ = nullptr;
    QAbstractButton* colorWell_ = nullptr;
    QLabel* colorText_ = nullptr;
    QAbstractButton* imageButton_ = nullptr;
};

class TemplateEditorView : public QWidget {
    Q_OBJECT
public:
    TemplateEditorView(TemplatesViewModel& vm, TemplateLibrary::Entry entry, VariablePickers pickers = {},
                       WebPreviewOptions previewOptions = {}, QWidget* parent = nullptr);

    const TemplateLibrary::Entry& entry() const { return entry_; }
    // The same template with a changed name or folder; another id needs a new pane.
    void setEntry(TemplateLibrary::Entry entry);

    CodeEditorView* codeEditor() const { return editor_; }
    QAbstractButton* htmlTab() const { return htmlTab_; }
    QAbstractButton* cssTab() const { return cssTab_; }
    QWidget* readOnlyBanner() const { return banner_; }
    QAbstractButton* bannerDuplicateButton() const { return bannerDuplicate_; }
    // Says why the chosen template could not be loaded; hidden while it is loaded.
    QWidget* refusalBanner() const { return refusal_; }
    QString refusalText() const;
    QScrollArea* parserErrorList() const { return errorList_; }
    QStringList parserErrorTexts() const;
    WebPreviewView* webPreview() const { return webPreview_; }
    PDFPreviewView* pdfPreview() const { return pdfPreview_; }
    QStackedWidget* previewStack() const { return previewStack_; }
    QLineEdit* nameField() const { return nameField_; }
    QLabel* nameHint() const { return nameHint_; }
    std::vector<VariableRow*> variableRows() const { return rows_; }

private:
    void showBuffer();
    void showParserErrors();
    void showPreviewPage();
    void showPreviewKind();
    void showReadOnlyState();
    void showRefusal();
    void showVariables();

    TemplatesViewModel& vm_;
    TemplateLibrary::Entry entry_;
    VariablePickers pickers_;

    QAbstractButton* htmlTab_;
    QAbstractButton* cssTab_;
    QWidget* banner_;
    QAbstractButton* bannerDuplicate_;
    CodeEditorView* editor_;
    QWidget* refusal_;
    QLabel* refusalText_;
    QScrollArea* errorList_;
    QWidget* errorRows_;
    QStackedWidget* previewStack_;
    WebPreviewView* webPreview_;
    PDFPreviewView* pdfPreview_;
    QLineEdit* nameField_;
    QLabel* nameHint_;
    QVBoxLayout* rowsLayout_;
    // Holds the variable rows with their dividers; replaced as a whole.
    QWidget* rowsHost_ = nullptr;
    std::vector<VariableRow*> rows_;
};

} // namespace ledra::app
