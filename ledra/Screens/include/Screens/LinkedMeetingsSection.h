#pragma once

#include "Storage/InvoiceRecords.h"

#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledra {

namespace app {
class SuiteAccess;
}

// The meeting URNs the lines name, without duplicates, in order of first appearance;
// lines whose meeting list is absent or not a JSON array of texts add none.
std::vector<std::string> sourceMeetingURNs(const std::vector<InvoiceLineRecord>& lines);

// "brena://meeting?uuid=<last "/"-part of the URN, percent-encoded>"; nothing when
// that part is empty.
std::optional<QUrl> brenaDeepLink(const QString& urn);

// The detail sheet's "Belege": one row per linked meeting with its title, whether a
// recap exists, and a control that opens the recap or the meeting in Brena. Hidden
// while the lines name no meeting. GUI thread only.
class LinkedMeetingsSection : public QWidget {
    Q_OBJECT
public:
    explicit LinkedMeetingsSection(QWidget* parent = nullptr);
    ~LinkedMeetingsSection() override;

    // Draws the rows for these lines' meetings with the titles and recaps known so far.
    void setLines(const std::vector<InvoiceLineRecord>& lines);
    void setMeetingTitles(std::map<std::string, std::string> titles);
    void setRecapFiles(std::map<std::string, std::filesystem::path> files);
    // Looks up titles and recap files of the current lines' meetings on background
    // threads (nothing when there is none); each result arrives through its setter on
    // the GUI thread, also when it finishes after the section was destroyed (then dropped).
    void startLookups(std::shared_ptr<const app::SuiteAccess> suite);

private:
    std::vector<InvoiceLineRecord> lines_;
    std::map<std::string, std::string> titles_;
    std::map<std::string, std::filesystem::path> recapFiles_;
};

} // namespace ledra
