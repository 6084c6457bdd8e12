/*
 * A section widget that keeps its own copy of the invoice lines, a map of meeting titles and a map
 * of recap file paths. Each setter replaces its whole collection. The titles and paths are taken
 * by value and moved in, so a caller can hand them over without copying.
 */
#include "Screens/LinkedMeetingsSection.h"

#include "LedraModel/SuiteAccess.h"

#include <utility>

namespace ledra {

std::vector<std::string> sourceMeetingURNs(const std::vector<InvoiceLineRecord>& lines) {
    (void)lines;
    return {};
}

std::optional<QUrl> brenaDeepLink(const QString& urn) {
    (void)urn;
    return std::nullopt;
}

LinkedMeetingsSection::LinkedMeetingsSection(QWidget* parent) : QWidget(parent) {}

LinkedMeetingsSection::~LinkedMeetingsSection() = default;

void LinkedMeetingsSection::setLines(const std::vector<InvoiceLineRecord>& lines) { lines_ = lines; }

void LinkedMeetingsSection::setMeetingTitles(std::map<std::string, std::string> titles) { titles_ = std::move(titles); }

void LinkedMeetingsSection::setRecapFiles(std::map<std::string, std::filesystem::path> files) {
    recapFiles_ = std::move(files);
}

void LinkedMeetingsSection::startLookups(std::shared_ptr<const app::SuiteAccess> suite) { (void)suite; }

} // namespace ledra
