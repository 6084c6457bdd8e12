#pragma once

#include "Invoices/UrlOpener.h"
#include "Storage/InvoiceRecords.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QThreadPool;
class QVBoxLayout;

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

// The pool the sections' title and recap lookups run on: utility work, two threads.
QThreadPool& meetingLookupPool();

// One linked meeting: a document symbol, the title (the URN while none is known), whether
// a recap exists, and "Recap öffnen" (recap file) or "In Brena öffnen →" (deep link), or no
// control when neither exists.
class BelegRow : public QWidget {
    Q_OBJECT
public:
    BelegRow(QString urn, std::optional<QString> title, std::optional<std::filesystem::path> recapFile,
             UrlOpener opener, QWidget* parent = nullptr);
    ~BelegRow() override;

    const QString& urn() const { return urn_; }
    QString titleText() const;
    QString recapText() const;
    // "Recap öffnen", "In Brena öffnen →", or null when the row has no control.
    QAbstractButton* control() const { return control_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString urn_;
    QLabel* title_ = nullptr;
    QLabel* recap_ = nullptr;
    QAbstractButton* control_ = nullptr;
};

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

    // How recap files and deep links are opened; the system's handler unless replaced.
    void setUrlOpener(UrlOpener opener);

    const std::map<std::string, std::string>& meetingTitles() const { return titles_; }
    const std::map<std::string, std::filesystem::path>& recapFiles() const { return recapFiles_; }
    // The rows in list order.
    const std::vector<BelegRow*>& rows() const { return rows_; }

signals:
    // The rows were made anew (lines, titles or recap files changed).
    void rowsRebuilt();

private:
    void rebuild();

    std::vector<InvoiceLineRecord> lines_;
    std::map<std::string, std::string> titles_;
    std::map<std::string, std::filesystem::path> recapFiles_;
    UrlOpener opener_;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<BelegRow*> rows_;
};

} // namespace ledra
