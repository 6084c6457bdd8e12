/*
 * Lists the meetings an invoice's lines point to as a column of card rows, one per distinct
 * meeting URN. rebuild recreates every row from lines_, titles_, recapFiles_ and opener_, and each
 * setter calls it, so the rows show the latest data after every change. startLookups fetches
 * titles and recap files on a shared pool and feeds each result back through the setters on the
 * GUI thread; until then the rows show the raw URN and no recap. The section hides itself when no
 * line has a meeting.
 */
#include "Invoices/LinkedMeetingsSection.h"

#include "LedraModel/Brand.h"
#include "LedraModel/SuiteAccess.h"
#include "Platform/Json.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <set>
#include <utility>

namespace ledra {
namespace {

using TitleMap = std::map<std::string, std::string>;
using RecapMap = std::map<std::string, std::filesystem::path>;

void styleLabel(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Makes a flat text button in brand green with a focus ring, used for a row's open action.
QPushButton* plainLinkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(textFont(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    installFocusRing(button, 4);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(app::Color::brandGreen().name()));
    return button;
}

// Runs fn on the lookup pool and hands its value to deliver on the GUI thread while
// `owner` lives; the watcher is the owner's child, so a destroyed owner drops the value.
template <class T, class Fn, class Deliver>
void lookUp(QObject* owner, Fn fn, Deliver deliver) {
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, deliver = std::move(deliver)] {
        // result() on a finished future does not block, and deleteLater defers the watcher's
        // deletion until this slot has returned.
        deliver(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&meetingLookupPool(), std::move(fn)));
}

} // namespace

// Gathers the distinct URNs across all lines in first-seen order, with seen filtering repeats. For
// example, lines holding [a, b] and [b, c] give a, b, c. A field that does not read as a text
// array is skipped.
std::vector<std::string> sourceMeetingURNs(const std::vector<InvoiceLineRecord>& lines) {
    std::vector<std::string> urns;
    std::set<std::string> seen;
    for (const InvoiceLineRecord& line : lines) {
        const auto texts = jsonTextArray(line.sourceMeetingURNsJSON);
        if (!texts) continue;
        for (const std::string& urn : *texts) {
            if (seen.insert(urn).second) urns.push_back(urn);
        }
    }
    return urns;
}

std::optional<QUrl> brenaDeepLink(const QString& urn) {
    // The meeting ID is the part after the last '/', so "x/y/123" gives "123"; a URN ending in '/'
    // gives an empty ID and therefore nullopt.
    const QString id = urn.section(QLatin1Char('/'), -1);
    if (id.isEmpty()) return std::nullopt;
    const QUrl url(QStringLiteral("brena://meeting?uuid=") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
                   QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

QThreadPool& meetingLookupPool() {
    // The pool is created on first use and never deleted; it runs at most two lookups at once,
    // apart from Qt's global pool.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

BelegRow::BelegRow(QString urn, std::optional<QString> title, std::optional<std::filesystem::path> recapFile,
                   UrlOpener opener, QWidget* parent)
    : QWidget(parent), urn_(std::move(urn)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    auto* symbol = new QLabel(this);
    symbol->setFixedWidth(16);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("doc.text"), QSize(12, 12), app::Color::brandMuted(), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Without a looked-up title, the row shows the URN itself.
    title_ = new QLabel(title.value_or(urn_), this);
    styleLabel(title_, textFont(13), app::Color::brandInkSecondary());
    recap_ = new QLabel(this);
    if (recapFile) {
        QColor green = app::Color::brandGreen();
        green.setAlphaF(0.8f);
        recap_->setText(QStringLiteral("Recap vorhanden (AI-Quelle)"));
        styleLabel(recap_, textFont(11), green);
    } else {
        recap_->setText(QStringLiteral("kein Recap — nur Verknüpfung"));
        styleLabel(recap_, textFont(11), app::Color::brandFaint());
    }
    texts->addWidget(title_);
    texts->addWidget(recap_);
    row->addLayout(texts);
    row->addStretch(1);

    // A recap file is preferred to the meeting link; with neither, the row gets no button.
    std::optional<QUrl> target;
    if (recapFile) {
        target = QUrl::fromLocalFile(QString::fromStdString(recapFile->string()));
        control_ = plainLinkButton(QStringLiteral("Recap öffnen"), this);
    } else if ((target = brenaDeepLink(urn_))) {
        control_ = plainLinkButton(QStringLiteral("In Brena öffnen →"), this);
    }
    if (control_) {
        // The lambda holds its own copies of the opener and the URL; a null opener makes the click
        // do nothing.
        connect(control_, &QAbstractButton::clicked, this, [opener = std::move(opener), url = *target] {
            if (opener) opener(url);
        });
        row->addWidget(control_, 0, Qt::AlignVCenter);
    }
}

BelegRow::~BelegRow() = default;

QString BelegRow::titleText() const { return title_->text(); }

QString BelegRow::recapText() const { return recap_->text(); }

void BelegRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the card's 1-pixel border on pixel centres, so antialiasing draws
    // it sharp.
    paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, app::Color::brandSurface(),
              app::Color::brandLine());
}

LinkedMeetingsSection::LinkedMeetingsSection(QWidget* parent) : QWidget(parent), opener_(systemUrlOpener()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 20, 26, 0);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Belege"), this);
    styleLabel(heading, textFont(13, QFont::DemiBold), app::Color::brandInkSecondary());
    column->addWidget(heading);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    column->addLayout(rowsLayout_);
    column->addStretch(1);
    // With no lines yet, the first rebuild leaves the section empty and hidden.
    rebuild();
}

LinkedMeetingsSection::~LinkedMeetingsSection() = default;

void LinkedMeetingsSection::setLines(const std::vector<InvoiceLineRecord>& lines) {
    lines_ = lines;
    rebuild();
}

void LinkedMeetingsSection::setMeetingTitles(std::map<std::string, std::string> titles) {
    titles_ = std::move(titles);
    rebuild();
}

void LinkedMeetingsSection::setRecapFiles(std::map<std::string, std::filesystem::path> files) {
    recapFiles_ = std::move(files);
    rebuild();
}

void LinkedMeetingsSection::setUrlOpener(UrlOpener opener) {
    opener_ = std::move(opener);
    rebuild();
}

// Lines must be set first, because the URNs come from lines_; with no URNs or no suite, nothing is
// started. The two lookups run independently and may finish in either order, each rebuilding the
// rows once. The URN list and the suite pointer are copied into the tasks, so both stay valid on
// the pool thread.
void LinkedMeetingsSection::startLookups(std::shared_ptr<const app::SuiteAccess> suite) {
    const std::vector<std::string> urns = sourceMeetingURNs(lines_);
    if (urns.empty() || !suite) return;
    lookUp<TitleMap>(
        this,
        [suite, urns]() -> TitleMap {
            try {
                return suite->nodeTitles(urns);
            } catch (...) {
                return {}; // the suite graph cannot be read: rows show their URNs
            }
        },
        [this](TitleMap titles) { setMeetingTitles(std::move(titles)); });
    lookUp<RecapMap>(
        this,
        [suite, urns]() -> RecapMap {
            RecapMap files;
            for (const std::string& urn : urns) {
                try {
                    if (auto file = suite->recapFile(urn)) files.emplace(urn, std::move(*file));
                } catch (...) {
                    // an unreadable recap counts as none
                }
            }
            return files;
        },
        [this](RecapMap files) { setRecapFiles(std::move(files)); });
}

void LinkedMeetingsSection::rebuild() {
    // Deleting a row also removes it from rowsLayout_.
    for (BelegRow* row : rows_)
        delete row;
    rows_.clear();
    const std::vector<std::string> urns = sourceMeetingURNs(lines_);
    for (const std::string& urn : urns) {
        std::optional<QString> title;
        if (auto found = titles_.find(urn); found != titles_.end()) title = QString::fromStdString(found->second);
        std::optional<std::filesystem::path> recap;
        if (auto found = recapFiles_.find(urn); found != recapFiles_.end()) recap = found->second;
        auto* row = new BelegRow(QString::fromStdString(urn), std::move(title), std::move(recap), opener_, this);
        rowsLayout_->addWidget(row);
        // show() is needed for rows added after the section is already visible.
        row->show();
        rows_.push_back(row);
    }
    setHidden(urns.empty());
    emit rowsRebuilt();
}

} // namespace ledra
