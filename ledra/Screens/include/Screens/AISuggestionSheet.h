#pragma once

#include "LedraAI/LineSuggestion.h"
#include "Storage/InvoiceRecords.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

namespace ledra {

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

private:
    std::vector<InvoiceLineRecord> lines_;
    std::vector<LineSuggestion> suggestions_;
    std::optional<QString> errorMessage_;
    AISuggestionActions actions_;
};

} // namespace ledra
