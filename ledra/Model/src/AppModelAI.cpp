// AI wording of the automatic lines: the chat client of the selected backend and the
// describer's suggestions.
#include "LedraModel/AppModel.h"

#include "LedraModel/Settings.h"

namespace ledra::app {

std::shared_ptr<LLMChat> AppModel::makeChatClient() {
    setLastError(QStringLiteral("Kein AI-Backend verfügbar."));
    return nullptr;
}

QCoro::Task<std::vector<LineSuggestion>> AppModel::suggestDescriptions(QString invoiceID) {
    (void)invoiceID;
    throw AIBackendError::unavailable(QStringLiteral("Kein AI-Backend verfügbar."));
    co_return {};
}

} // namespace ledra::app
