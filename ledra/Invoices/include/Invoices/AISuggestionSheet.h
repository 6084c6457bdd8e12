#pragma once

#include "LedraAI/LineSuggestion.h"
#include "Storage/InvoiceRecords.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QShowEvent;

namespace ledra {

class BrandButton;
class SuggestionRow;

// What the review sheet hands back; the detail sheet applies or clears its AI state.
struct AISuggestionActions {
    // The chosen suggestions, unchanged and in the order they were given.
    std::function<void(std::vector<LineSuggestion> chosen)> onApply = {};
    // The header's close button and "Verwerfen".
    std::function<void()> onDismiss = {};
};

// The review of AI-proposed line descriptions: equal proposals grouped with all the
// lines they would change, one checkbox per group; or the request's error. Writes
// nothing itself and does not close itself. GUI thread only.
class AISuggestionSheet : public QDialog {
    Q_OBJECT
public:
    AISuggestionSheet(std::vector<InvoiceLineRecord> lines, std::vector<LineSuggestion> suggestions,
                      std::optional<QString> errorMessage, AISuggestionActions actions, QWidget* parent = nullptr);
    ~AISuggestionSheet() override;

    // Escape and the window's close button dismiss through onDismiss as well; the sheet
    // stays open until its presenter closes it.
    void reject() override;

protected:
    // Every appearance starts with all proposals chosen.
    void showEvent(QShowEvent* event) override;

private:
    // One proposed text (trimmed) with the lines that would get it, in suggestion order,
    // and each line's current description.
    struct SuggestionGroup {
        QString newText;
        std::vector<std::string> lineIDs;
        std::vector<std::string> oldTexts;
    };

    std::vector<SuggestionGroup> groups() const;
    // The one current text of a group (untrimmed), or "<n> unterschiedliche Beschreibungen".
    static QString oldTextSummary(const std::vector<std::string>& oldTexts);
    bool isOn(const SuggestionGroup& group) const;
    void setOn(const SuggestionGroup& group, bool on);
    // Shows the choice in the rows and the apply button.
    void showChoice();
    void apply();

    std::vector<InvoiceLineRecord> lines_;
    std::vector<LineSuggestion> suggestions_;
    std::optional<QString> errorMessage_;
    AISuggestionActions actions_;
    // The line ids whose proposal is chosen.
    std::set<std::string> selected_;
    std::vector<SuggestionGroup> shownGroups_;
    std::vector<SuggestionRow*> rows_;
    BrandButton* applyButton_ = nullptr;
};

} // namespace ledra
