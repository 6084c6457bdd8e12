/*
 * Builds the webhook settings pane. WebhookSettingsView lists stored webhook configs as WebhookRow
 * widgets, or an empty-state page when there are none. It opens WebhookEditorSheet to add or edit
 * a webhook and a message box to delete one. Store reads and writes and test requests run on the
 * Qt thread pool through QtConcurrent and are awaited as QCoro tasks on the GUI thread. After each
 * await, a QPointer check skips widgets destroyed meanwhile. A saved editor calls back into the
 * view to reload, and reload reuses rows by id so their test status and delivery log survive.
 */
#include "Settings/WebhookSettingsView.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraSarvo/WebhookPayload.h"
#include "SarvoWebhooks/WebhookService.h"
#include "Settings/SettingsKit.h"
#include "Widgets/BrandButton.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <variant>

namespace ledra::app {

using namespace settingskit;

namespace {

// Shown as the validation message whenever WebhookService::isPubliclyRoutableHTTPS rejects the
// URL, in both save and saveNow.
constexpr const char* urlRefusal =
    "URL muss https:// und öffentlich erreichbar sein (kein localhost/private Adressen).";

// The outcome of a background step: a value, or the error's own text.
template <typename T>
using Outcome = std::variant<T, QString>;

// Every background lambda below uses this to hand a failure back as a value, reading what() as
// UTF-8.
QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The 20 px side margins line the caption up with the 20 px inset that the section lambda gives
// its controls.
QLabel* sectionCaption(const QString& text) {
    QLabel* caption = makeLabel(text, textFont(11, QFont::Medium), Color::brandMuted());
    caption->setContentsMargins(20, 0, 20, 0);
    return caption;
}

// BrandTextField / BrandSecureField: the label (11 px, muted) 3 px above the field.
QWidget* brandField(const QString& label, QLineEdit* field) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    QLabel* title = makeLabel(label, textFont(11), Color::brandMuted());
    // The buddy link and the accessible name tie the caption to the field, so the field is
    // announced by its caption.
    title->setBuddy(field);
    column->addWidget(title);
    column->addWidget(field);
    field->setFont(textFont(13));
    field->setAccessibleName(label);
    return box;
}

} // namespace

// ---- WebhookEditorSheet

WebhookEditorSheet::WebhookEditorSheet(AppModel& model, std::optional<WebhookConfig> existing,
                                       std::function<void()> onSave, QWidget* parent)
    : QDialog(parent), model_(model), existing_(std::move(existing)), onSave_(std::move(onSave)) {
    // editing decides the title, the primary button's text and the secret placeholder, and whether
    // fields start from existing_. Without an existing config the sheet creates a new webhook.
    const bool editing = existing_.has_value();
    setObjectName(QStringLiteral("WebhookEditorSheet"));
    setWindowTitle(editing ? QStringLiteral("Webhook bearbeiten") : QStringLiteral("Webhook hinzufügen"));
    // Window-modal: only the parent window is blocked while the sheet is open.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    setMinimumHeight(560);
    setBackground(*this, Color::brandBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new QWidget;
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(20, 16, 20, 16);
    header->addWidget(makeLabel(windowTitle(), textFont(15, QFont::DemiBold), Color::brandInk()));
    header->addStretch(1);
    auto* close = new QToolButton;
    close->setAutoRaise(true);
    close->setIcon(symbolIcon(QStringLiteral("xmark"), Color::brandMuted()));
    close->setIconSize(QSize(12, 12));
    close->setAccessibleName(QStringLiteral("Schließen"));
    close->setToolTip(QStringLiteral("Schließen"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    column->addWidget(header_);
    column->addWidget(makeDivider());

    auto* form = new QWidget;
    form_ = form;
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 14, 0, 20);
    formColumn->setSpacing(18);
    // Each call appends a captioned section to the form and returns its inner layout, inset 20 px,
    // for the caller's controls.
    const auto section = [&](const QString& caption) {
        auto* box = new QVBoxLayout;
        box->setSpacing(8);
        box->addWidget(sectionCaption(caption));
        auto* controls = new QVBoxLayout;
        controls->setContentsMargins(20, 0, 20, 0);
        controls->setSpacing(6);
        box->addLayout(controls);
        formColumn->addLayout(box);
        return controls;
    };

    QVBoxLayout* endpoint = section(QStringLiteral("Endpunkt"));
    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("Mein Dienst"));
    endpoint->addWidget(brandField(QStringLiteral("Name"), name_));
    url_ = new QLineEdit;
    url_->setPlaceholderText(QStringLiteral("https://…"));
    url_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    endpoint->addWidget(brandField(QStringLiteral("URL"), url_));
    secret_ = new QLineEdit;
    secret_->setEchoMode(QLineEdit::Password);
    // With a stored secret the field starts empty, the placeholder says a secret is stored, and
    // Entfernen is offered. Leaving the field empty keeps the stored secret (see configToSave).
    const bool hasStoredSecret = editing && existing_->secret.has_value();
    secret_->setPlaceholderText(hasStoredSecret ? QStringLiteral("•••••••••• (gespeichert)")
                                                : QStringLiteral("Für HMAC-Signatur"));
    auto* secretRow = new QHBoxLayout;
    secretRow->setSpacing(8);
    secretRow->addWidget(brandField(QStringLiteral("Secret (optional)"), secret_), 1);
    removeSecretButton_ = makePlainButton(QStringLiteral("Entfernen"), Color::brandRed(), 12);
    removeSecretButton_->setAccessibleName(QStringLiteral("Secret entfernen"));
    removeSecretButton_->setVisible(hasStoredSecret);
    secretRow->addWidget(removeSecretButton_, 0, Qt::AlignBottom);
    endpoint->addLayout(secretRow);
    active_ = new QCheckBox(QStringLiteral("Aktiv"));
    active_->setFont(textFont(13));
    setTextColor(*active_, Color::brandInkSecondary());
    endpoint->addSpacing(2);
    endpoint->addWidget(active_);
    endpoint->addSpacing(2);

    QVBoxLayout* events = section(QStringLiteral("Events"));
    // One checkbox per known event token. The token string is kept in the "token" property so
    // configToSave can read it back. Each toggle re-runs updateCanSave, since at least one event
    // is required.
    for (const char* token : WebhookEventToken::all) {
        auto* box = new QCheckBox(QString::fromStdString(WebhookEventToken::label(token)));
        box->setFont(textFont(13));
        setTextColor(*box, Color::brandInkSecondary());
        box->setProperty("token", QString::fromLatin1(token));
        box->setChecked(editing && existing_->subscribes(token));
        eventBoxes_.append(box);
        events->addWidget(box);
        connect(box, &QCheckBox::toggled, this, &WebhookEditorSheet::updateCanSave);
    }

    QVBoxLayout* delivery = section(QStringLiteral("Zustellung"));
    // The stepper allows 1 to 10. The value actually saved is retryAttempts_, which only the
    // valueChanged connection below updates.
    retry_ = new ledra::RangeStepper(1, 10);
    retry_->setPrefix(QStringLiteral("Retry-Versuche: "));
    retry_->setFont(textFont(13));
    retry_->setAccessibleName(QStringLiteral("Retry-Versuche"));
    retry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    delivery->addWidget(retry_, 0, Qt::AlignLeft);
    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(makeLabel(QStringLiteral("Timeout (ms)"), textFont(13), Color::brandInkSecondary()));
    timeoutRow->addStretch(1);
    timeout_ = new QLineEdit;
    // Placeholder only; the field's text comes from timeoutMs_ further down.
    timeout_->setPlaceholderText(QStringLiteral("30000"));
    timeout_->setAlignment(Qt::AlignRight);
    timeout_->setFixedWidth(80);
    timeout_->setFont(monoFont(12));
    timeout_->setAccessibleName(QStringLiteral("Timeout (ms)"));
    timeoutRow->addWidget(timeout_);
    delivery->addLayout(timeoutRow);

    formColumn->addStretch(1);
    // Only the form scrolls; the header, validation message and footer stay fixed.
    column->addWidget(makeScrollArea(form), 1);
    // The message stays in view below the form, however far the form is scrolled.
    validation_ = makeLabel(QString(), textFont(12), Color::brandRed());
    validation_->setObjectName(QStringLiteral("validationError"));
    validation_->setWordWrap(true);
    validation_->setContentsMargins(20, 10, 20, 10);
    validation_->hide();
    column->addWidget(validation_);
    column->addWidget(makeDivider());

    footer_ = new QWidget;
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(20, 14, 20, 14);
    cancel_ = makePlainButton(QStringLiteral("Abbrechen"), Color::brandMuted());
    primary_ = new ledra::BrandButton(editing ? QStringLiteral("Speichern") : QStringLiteral("Hinzufügen"));
    footer->addWidget(cancel_);
    footer->addStretch(1);
    footer->addWidget(primary_);
    column->addWidget(footer_);

    // Initial values.
    const QLocale locale;
    if (editing) {
        name_->setText(QString::fromStdString(existing_->name));
        url_->setText(QString::fromStdString(existing_->url));
        active_->setChecked(existing_->isActive);
        // A stored count beyond the stepper's range shows and is saved as stored until
        // the stepper is used.
        retry_->showValue(static_cast<int>(std::clamp<int64_t>(
            existing_->retryAttempts, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
        // Seeded from the stored config, so saving without touching these controls writes the
        // stored values back unchanged.
        retryAttempts_ = existing_->retryAttempts;
        timeoutMs_ = existing_->timeoutMs;
    } else {
        active_->setChecked(true);
        retry_->showValue(3);
    }
    // Displayed in the current locale's number format, e.g. with group separators where the locale
    // uses them.
    timeout_->setText(locale.toString(static_cast<qlonglong>(timeoutMs_)));

    // These connections are made after the initial values are set, so setting those values neither
    // runs the handlers nor marks the sheet edited.
    connect(retry_, &QSpinBox::valueChanged, this, [this](int attempts) { retryAttempts_ = attempts; });
    connect(name_, &QLineEdit::textChanged, this, &WebhookEditorSheet::updateCanSave);
    connect(url_, &QLineEdit::textChanged, this, &WebhookEditorSheet::updateCanSave);
    connect(timeout_, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const qlonglong value = QLocale().toLongLong(text, &ok);
        if (ok) timeoutMs_ = value; // text that does not parse keeps the last value
    });
    // Rewriting the field from timeoutMs_ when editing ends makes unparsable text such as "abc"
    // revert to the last valid number in locale format.
    connect(timeout_, &QLineEdit::editingFinished, this,
            [this] { timeout_->setText(QLocale().toString(static_cast<qlonglong>(timeoutMs_))); });
    connect(removeSecretButton_, &QPushButton::clicked, this, &WebhookEditorSheet::removeSecret);
    // What the user changes from here on is unsaved until the sheet saves it.
    const auto markEdited = [this] { edited_ = true; };
    // textEdited fires only for user input, not for setText, so the initial values and the
    // editingFinished reformatting do not count as edits.
    for (QLineEdit* field : {name_, url_, secret_, timeout_})
        connect(field, &QLineEdit::textEdited, this, markEdited);
    connect(active_, &QCheckBox::toggled, this, markEdited);
    for (QCheckBox* box : eventBoxes_)
        connect(box, &QCheckBox::toggled, this, markEdited);
    connect(retry_, &QSpinBox::valueChanged, this, markEdited);
    connect(removeSecretButton_, &QPushButton::clicked, this, markEdited);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Starts the asynchronous save; the empty continuation is bound to this sheet and runs when
    // the task finishes.
    connect(primary_, &QAbstractButton::clicked, this, [this] { QCoro::connect(save(), this, [] {}); });
    // Sets the primary button's first enabled state and tooltip, then sizes the sheet to its
    // content.
    updateCanSave();
    fitHeight();
}

void WebhookEditorSheet::fitHeight() {
    // Tall enough for every field and the message without scrolling, up to 760 px;
    // beyond that the form scrolls.
    int wanted = header_->sizeHint().height() + form_->sizeHint().height() + footer_->sizeHint().height() + 2;
    // The wrapped message's height depends on the sheet's fixed width, hence heightForWidth.
    if (!validation_->isHidden()) wanted += validation_->heightForWidth(width());
    // For example, a sum of 900 px gives 760, and 400 gives the 560 minimum set in the
    // constructor.
    resize(width(), std::clamp(wanted, 560, 760));
}

bool WebhookEditorSheet::canSave() const {
    // The name is checked after trimming, so a name of only spaces fails. The URL is checked as
    // typed here; its form is checked only on save.
    if (trimWhitespace(name_->text()).isEmpty() || url_->text().isEmpty()) return false;
    for (QCheckBox* box : eventBoxes_) {
        if (box->isChecked()) return true;
    }
    return false;
}

void WebhookEditorSheet::updateCanSave() {
    primary_->setEnabled(canSave());
    // The tooltip doubles as the message saveNow shows when required input is missing.
    primary_->setToolTip(canSave() ? QString() : QStringLiteral("Name, URL und mindestens ein Event angeben."));
}

QString WebhookEditorSheet::validationError() const {
    // Empty while the label is hidden, even if text was set on it earlier.
    return validation_->isHidden() ? QString() : validation_->text();
}

void WebhookEditorSheet::setValidationError(const QString& text) {
    validation_->setText(text);
    // The sheet is refitted only when the message first appears; later messages reuse the label
    // already in the layout.
    if (validation_->isHidden()) {
        validation_->show();
        fitHeight();
    }
}

void WebhookEditorSheet::removeSecret() {
    // secretRemoved_ makes configToSave clear the stored secret when the field is left empty;
    // typing a new secret afterwards still replaces it.
    secretRemoved_ = true;
    secret_->clear();
    secret_->setPlaceholderText(QStringLiteral("Für HMAC-Signatur"));
    removeSecretButton_->hide();
}

void WebhookEditorSheet::keyPressEvent(QKeyEvent* event) {
    // Return is the primary button's, and only while it is enabled; Escape cancels.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key is consumed even while the button is disabled, so QDialog's own Return handling
        // never runs.
        if (primary_->isEnabled()) primary_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

WebhookConfig WebhookEditorSheet::configToSave() const {
    // One timestamp, truncated to milliseconds, serves as createdAt for a new config and as
    // updatedAt.
    const TimePoint now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    WebhookConfig config;
    // Editing starts from a copy of the stored config, so its id, createdAt and any fields the
    // sheet does not show are kept.
    if (existing_) {
        config = *existing_;
    } else {
        // New ids are random UUIDs, lowercase and without braces.
        config.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
        config.createdAt = now;
    }
    QStringList tokens;
    for (QCheckBox* box : eventBoxes_) {
        if (box->isChecked()) tokens << box->property("token").toString();
    }
    config.name = trimWhitespace(name_->text()).toStdString();
    config.url = url_->text().toStdString();
    // A typed secret replaces the stored one. An empty field clears it for a new webhook or after
    // Entfernen; otherwise the stored value is kept.
    if (!secret_->text().isEmpty()) {
        config.secret = secret_->text().toStdString();
    } else if (!existing_ || secretRemoved_) {
        config.secret = std::nullopt;
    } // else: the stored secret stays
    // Stored as the checked tokens in checkbox order, joined by commas; e.g. two checked boxes
    // give "first,second".
    config.events = tokens.join(QLatin1Char(',')).toStdString();
    config.isActive = active_->isChecked();
    config.retryAttempts = retryAttempts_;
    // A timeout below 1000 ms is saved as 1000, e.g. a typed 500 or 0.
    config.timeoutMs = std::max<int64_t>(timeoutMs_, 1000);
    config.updatedAt = now;
    return config;
}

QCoro::Task<> WebhookEditorSheet::save() {
    // Missing input ends the save silently here; saveNow instead shows the tooltip text.
    if (!canSave()) co_return;
    if (!WebhookService::isPubliclyRoutableHTTPS(url_->text().toStdString())) {
        setValidationError(QString::fromUtf8(urlRefusal));
        co_return;
    }
    // Built on the GUI thread before the await, from the widgets' current state.
    const WebhookConfig config = configToSave();
    const WebhookStore store = model_.webhookStore();
    QPointer<WebhookEditorSheet> self(this);
    // store and config are captured by value. The worker returns nothing on success and the error
    // text on failure.
    auto failureFuture = QtConcurrent::run([store, config]() -> std::optional<QString> {
        try {
            store.save(config);
            return std::nullopt;
        } catch (const std::exception& error) {
            return errorText(error);
        }
    });
    const std::optional<QString> failure = co_await failureFuture;
    // The sheet may have been closed and deleted during the await; then nothing more happens.
    if (!self) co_return;
    if (failure) {
        setValidationError(QStringLiteral("Speichern fehlgeschlagen: %1").arg(*failure));
        co_return;
    }
    finishSave();
}

// Synchronous form of save, used by saveUnsavedChanges. It runs the same checks but reports
// missing input, writes on the calling thread, and returns whether the sheet was saved and closed.
bool WebhookEditorSheet::saveNow() {
    if (!canSave()) {
        setValidationError(primary_->toolTip());
        return false;
    }
    if (!WebhookService::isPubliclyRoutableHTTPS(url_->text().toStdString())) {
        setValidationError(QString::fromUtf8(urlRefusal));
        return false;
    }
    try {
        model_.webhookStore().save(configToSave());
    } catch (const std::exception& error) {
        setValidationError(QStringLiteral("Speichern fehlgeschlagen: %1").arg(errorText(error)));
        return false;
    }
    finishSave();
    return true;
}

void WebhookEditorSheet::finishSave() {
    // With edited_ cleared, the sheet no longer counts as unsaved. onSave_ runs before accept
    // closes the dialog.
    edited_ = false;
    if (onSave_) onSave_();
    accept();
}

// ---- DeliveryRow

QString DeliveryRow::statusLabel(const std::string& status) {
    // Any other status string, empty included, falls through to the pending label. statusSymbol
    // and the constructor's colour use the same four-way split.
    if (status == "delivered") return QStringLiteral("Zugestellt");
    if (status == "retrying") return QStringLiteral("Retry geplant");
    if (status == "failed") return QStringLiteral("Fehlgeschlagen");
    return QStringLiteral("Ausstehend");
}

QString DeliveryRow::statusSymbol(const std::string& status) {
    if (status == "delivered") return QStringLiteral("checkmark.circle.fill");
    if (status == "retrying") return QStringLiteral("arrow.clockwise.circle");
    if (status == "failed") return QStringLiteral("xmark.circle.fill");
    return QStringLiteral("clock.circle");
}

DeliveryRow::DeliveryRow(const WebhookDelivery& delivery, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 4, 20, 4);
    row->setSpacing(8);
    // Green, amber and red for the three known statuses; faint for anything else, matching the
    // pending label.
    const QColor color = delivery.status == "delivered"  ? Color::brandGreen()
                         : delivery.status == "retrying" ? Color::brandAmber()
                         : delivery.status == "failed"   ? Color::brandRed()
                                                         : Color::brandFaint();
    auto* icon = new QLabel;
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolPixmap(statusSymbol(delivery.status), QSize(10, 10), color, devicePixelRatioF()));
    icon->setAccessibleName(statusLabel(delivery.status));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    // labels_ gathers the row's texts in display order: event, optional HTTP code, then the
    // attempts line. texts() returns them in that order.
    labels_ << makeLabel(QString::fromStdString(delivery.event), textFont(11, QFont::Medium),
                         Color::brandInkSecondary());
    first->addWidget(labels_.last());
    if (delivery.responseCode) {
        // Added only when a response code is present, so texts() has two or three entries.
        labels_ << makeLabel(QStringLiteral("HTTP %1").arg(*delivery.responseCode), monoFont(10), Color::brandFaint());
        first->addWidget(labels_.last());
    }
    first->addStretch(1);
    texts->addLayout(first);
    labels_ << makeLabel(QStringLiteral("Versuche: %1  ·  %2").arg(delivery.attempts).arg(statusLabel(delivery.status)),
                         textFont(10), Color::brandFaint());
    texts->addWidget(labels_.last());
    row->addLayout(texts, 1);
}

QStringList DeliveryRow::texts() const {
    QStringList result;
    for (QLabel* label : labels_)
        result << label->text();
    return result;
}

// ---- WebhookRow

WebhookRow::WebhookRow(const WebhookConfig& webhook, AppModel& model, QWidget* parent)
    : QWidget(parent), webhook_(webhook), model_(model) {
    setBackground(*this, Color::brandBackground());
    // The whole row acts as a button: a left click toggles the delivery log (see
    // mouseReleaseEvent).
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* main = new QHBoxLayout;
    main->setContentsMargins(24, 11, 20, 11); // 4 px before the dot
    main->setSpacing(10);
    // Room for the dot that paintEvent draws. name_ starts at 24 + 7 + 10 = 41 px, so the dot at
    // 41 − 17 = 24 px spans 24 to 31 px.
    main->addSpacing(7); // the state dot, painted
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = makeLabel(QString(), textFont(13, QFont::Medium), Color::brandInk());
    url_ = new ElidedLabel(Qt::ElideRight);
    url_->setFont(textFont(11));
    setTextColor(*url_, Color::brandMuted());
    events_ = makeLabel(QString(), textFont(11), Color::brandFaint());
    texts->addWidget(name_);
    texts->addWidget(url_);
    texts->addWidget(events_);
    main->addLayout(texts, 1);
    busy_ = new QProgressBar;
    // A range of 0 to 0 makes the bar indeterminate; showTestStatus shows it only while a test
    // runs.
    busy_->setRange(0, 0);
    busy_->setFixedSize(40, 6);
    busy_->setTextVisible(false);
    busy_->hide();
    statusIcon_ = new QLabel;
    statusIcon_->setPixmap(
        symbolPixmap(QStringLiteral("checkmark.circle.fill"), QSize(11, 11), Color::brandGreen(), devicePixelRatioF()));
    statusIcon_->hide();
    status_ = makeLabel(QString(), textFont(11), Color::brandGreen());
    status_->setObjectName(QStringLiteral("testStatus"));
    status_->setMaximumWidth(200);
    status_->hide();
    testButton_ = makePlainButton(QStringLiteral("Test"), Color::brandMuted(), 12);
    editButton_ = makePlainButton(QStringLiteral("Bearbeiten"), Color::brandMuted(), 12);
    deleteButton_ = makePlainButton(QStringLiteral("Löschen"), Color::brandRed(), 12);
    for (QWidget* widget : {static_cast<QWidget*>(busy_), static_cast<QWidget*>(statusIcon_),
                            static_cast<QWidget*>(status_), static_cast<QWidget*>(testButton_),
                            static_cast<QWidget*>(editButton_), static_cast<QWidget*>(deleteButton_)}) {
        main->addWidget(widget);
    }
    column->addLayout(main);

    // The delivery log, hidden until the row is clicked; rebuildLog refills logRows_.
    log_ = new QWidget;
    setBackground(*log_, Color::brandSurface());
    logRows_ = new QVBoxLayout(log_);
    logRows_->setContentsMargins(0, 8, 0, 4);
    logRows_->setSpacing(4);
    log_->hide();
    column->addWidget(log_);
    column->addSpacing(0);
    // Found by object name in toggleDeliveries and shown together with the log.
    auto* logGap = new QWidget;
    logGap->setFixedHeight(8);
    logGap->setObjectName(QStringLiteral("logGap"));
    logGap->hide();
    column->addWidget(logGap);
    column->addWidget(makeDivider());

    connect(testButton_, &QPushButton::clicked, this, [this] { QCoro::connect(sendTest(), this, [] {}); });
    // Edit and delete are handled by the owning view; the row only emits the config it currently
    // shows.
    connect(editButton_, &QPushButton::clicked, this, [this] { emit editRequested(webhook_); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { emit deleteRequested(webhook_); });
    // Fills the labels from webhook_; setWebhook repeats this when the view reuses the row.
    showConfig();
}

void WebhookRow::setWebhook(const WebhookConfig& webhook) {
    webhook_ = webhook;
    showConfig();
}

QString WebhookRow::eventLabels() const {
    QStringList labels;
    for (const char* token : WebhookEventToken::all) {
        // Labels follow the order of WebhookEventToken::all, not the stored order, and are joined
        // with ", ".
        if (webhook_.subscribes(token)) labels << QString::fromStdString(WebhookEventToken::label(token));
    }
    return labels.join(QStringLiteral(", "));
}

QColor WebhookRow::dotColor() const { return webhook_.isActive ? Color::brandGreen() : Color::brandFaint(); }

void WebhookRow::showConfig() {
    name_->setText(QString::fromStdString(webhook_.name));
    const QString url = QString::fromStdString(webhook_.url);
    url_->setFullText(url);
    events_->setText(eventLabels());
    // A webhook with no subscribed events shows no events line.
    events_->setVisible(!webhook_.subscribedEventTokens().empty());
    setAccessibleName(QString::fromStdString(webhook_.name));
    // The repaint also redraws the dot, whose colour follows isActive.
    update();
}

void WebhookRow::paintEvent(QPaintEvent* event) {
    // The dot is painted after the base widget so it sits over the background. It is 7 px wide and
    // vertically centred on the name label.
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor());
    const qreal centreY = name_->geometry().center().y();
    painter.drawEllipse(QRectF(name_->geometry().left() - 17, centreY - 3.5, 7, 7));
}

QString WebhookRow::testStatusText() const { return status_->isHidden() ? QString() : status_->text(); }

void WebhookRow::showTestStatus(TestState state, const QString& text) {
    testState_ = state;
    busy_->setVisible(state == TestState::running);
    statusIcon_->setVisible(state == TestState::success);
    status_->setVisible(state == TestState::success || state == TestState::failure);
    // At most 200 px of text is shown, elided at the right; the tooltip keeps the full text.
    status_->setText(QFontMetrics(status_->font()).elidedText(text, Qt::ElideRight, 200));
    status_->setToolTip(text);
    setTextColor(*status_, state == TestState::success ? Color::brandGreen() : Color::brandRed());
    // The button is disabled while a test runs, and sendTest also returns early in that state.
    testButton_->setEnabled(state != TestState::running);
}

QCoro::Task<> WebhookRow::sendTest() {
    if (testState_ == TestState::running) co_return;
    showTestStatus(TestState::running, QString());
    // testRun_ numbers each test so that the 5 s reset below clears only the status of the run
    // that scheduled it.
    const int run = ++testRun_;

    InvoiceWebhookPayload payload;
    // A sample invoice whose id is "test-" plus the first 8 UUID characters in uppercase.
    payload.invoiceId = "test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString();
    payload.state = "final";
    payload.org = {.name = "Beispiel GmbH", .urn = "urn:sarvo:core:org:test"};
    payload.totalNetCents = 10000;
    payload.totalGrossCents = 11900;
    payload.currency = "EUR";

    // If building the envelope throws, the failure is shown and no request is sent; the reset
    // timer still runs.
    std::optional<std::string> body;
    try {
        body = WebhookService::envelope(WebhookEventToken::invoiceFinalized, toJson(payload),
                                        std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        showTestStatus(TestState::failure, errorText(error));
    }
    if (body) {
        // The stored timeout in seconds, e.g. 2500 ms gives 2.5. A stored value below 1 falls back
        // to 10 seconds.
        const double timeout = webhook_.timeoutMs >= 1 ? static_cast<double>(webhook_.timeoutMs) / 1000.0 : 10.0;
        const std::string url = webhook_.url;
        const WebhookTransport transport = model_.webhookTransport();
        QPointer<WebhookRow> self(this);
        // The request runs on the thread pool with all inputs captured by value. It yields either
        // the HTTP status or the exception text.
        auto outcomeFuture = QtConcurrent::run([url, payloadJSON = *body, timeout, transport]() -> Outcome<int64_t> {
            try {
                return WebhookService::sendTestRequest(url, payloadJSON, timeout, transport);
            } catch (const std::exception& error) {
                return errorText(error);
            }
        });
        const Outcome<int64_t> outcome = co_await outcomeFuture;
        if (!self) co_return;
        if (const auto* status = std::get_if<int64_t>(&outcome)) {
            // Any 2xx status counts as success and is shown as the bare number, e.g. 204. Any
            // other status shows in red as, e.g., "HTTP 404".
            if (*status >= 200 && *status <= 299) {
                showTestStatus(TestState::success, QString::number(*status));
            } else {
                showTestStatus(TestState::failure, QStringLiteral("HTTP %1").arg(*status));
            }
        } else {
            showTestStatus(TestState::failure, std::get<QString>(outcome));
        }
    }
    // After 5 s the row returns to idle unless a newer test started. E.g. run 1 finishes at t and
    // run 2 starts at t+2, making testRun_ 2; run 1's timer at t+5 then does nothing.
    QPointer<WebhookRow> self(this);
    QTimer::singleShot(5000, this, [self, run] {
        if (self && self->testRun_ == run) self->showTestStatus(TestState::idle, QString());
    });
}

void WebhookRow::toggleDeliveries() {
    // Expanding rebuilds at once from the last loaded list, then refreshes it in the background.
    // Collapsing leaves the list as it is.
    showDeliveries_ = !showDeliveries_;
    log_->setVisible(showDeliveries_);
    if (QWidget* gap = findChild<QWidget*>(QStringLiteral("logGap"))) gap->setVisible(showDeliveries_);
    if (showDeliveries_) {
        rebuildLog();
        QCoro::connect(loadDeliveries(), this, [] {});
    }
}

QCoro::Task<> WebhookRow::loadDeliveries() {
    const WebhookStore store = model_.webhookStore();
    const std::string id = webhook_.id;
    QPointer<WebhookRow> self(this);
    // Up to 10 recent deliveries for this webhook's id. A failing read yields an empty list, shown
    // as "Noch keine Zustellungen."
    auto deliveriesFuture = QtConcurrent::run([store, id]() -> std::vector<WebhookDelivery> {
        try {
            return store.recentDeliveries(id, 10);
        } catch (const std::exception&) {
            return {};
        }
    });
    std::vector<WebhookDelivery> deliveries = co_await deliveriesFuture;
    if (!self) co_return;
    recentDeliveries_ = std::move(deliveries);
    rebuildLog();
}

void WebhookRow::rebuildLog() {
    // Here the widgets are deleted along with their layout items, so the log is rebuilt from
    // scratch each time.
    while (QLayoutItem* item = logRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    logRows_->addWidget([] {
        QLabel* caption =
            makeLabel(QStringLiteral("Letzte Zustellungen"), textFont(11, QFont::Medium), Color::brandMuted());
        caption->setContentsMargins(20, 0, 20, 0);
        return caption;
    }());
    if (recentDeliveries_.empty()) {
        QLabel* none = makeLabel(QStringLiteral("Noch keine Zustellungen."), textFont(11), Color::brandFaint());
        none->setContentsMargins(20, 0, 20, 0);
        logRows_->addWidget(none);
        return;
    }
    for (const WebhookDelivery& delivery : recentDeliveries_)
        logRows_->addWidget(new DeliveryRow(delivery));
}

// findChildren searches recursively under log_. Rows removed by rebuildLog were deleted right away
// and are not found.
QList<DeliveryRow*> WebhookRow::deliveryRows() const { return log_->findChildren<DeliveryRow*>(); }

void WebhookRow::mousePressEvent(QMouseEvent* event) {
    // Taken here (the log's lines pass theirs up), so the release comes back to the row.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WebhookRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the row toggles the log, so dragging out before releasing cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        toggleDeliveries();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- WebhookSettingsView

WebhookSettingsView::WebhookSettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("WebhookSettingsView"));
    setBackground(*this, Color::brandBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    addButton_ = new ledra::BrandButton(QStringLiteral("Hinzufügen"), QStringLiteral("plus"),
                                        ledra::BrandButton::standardMetrics());
    column->addWidget(makePaneHeader(QStringLiteral("Webhooks"),
                                     QStringLiteral("Externe Dienste bei Rechnungsereignissen benachrichtigen."),
                                     addButton_));
    column->addWidget(makeDivider());
    error_ = makeLabel(QString(), textFont(12), Color::brandRed());
    error_->setObjectName(QStringLiteral("errorMessage"));
    error_->setWordWrap(true);
    error_->setContentsMargins(20, 10, 20, 0);
    error_->hide();
    column->addWidget(error_);

    // Page 0 is the empty state and page 1 the scrollable list; rebuildRows picks the page and
    // showsEmptyState reads it.
    stack_ = new QStackedWidget;
    // The empty state.
    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(30, 30, 30, 30);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new QLabel;
    emptyIcon->setPixmap(
        symbolPixmap(QStringLiteral("arrow.up.right.square"), QSize(28, 28), Color::brandFaint(), devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    QLabel* emptyTitle = makeLabel(QStringLiteral("Noch keine Webhooks konfiguriert"), textFont(14, QFont::Medium),
                                   Color::brandInkSecondary());
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    QLabel* emptyText = makeLabel(QStringLiteral("Webhooks benachrichtigen externe Dienste, wenn Rechnungen\nerstellt, "
                                                 "festgeschrieben, versendet, bezahlt oder storniert werden."),
                                  textFont(12), Color::brandMuted());
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty);

    // The list.
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 8, 0, 0);
    listColumn->setSpacing(0);
    // Rows go into rowsColumn_ above the note, and rebuildRows refills only this layout.
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setSpacing(1);
    listColumn->addLayout(rowsColumn_);
    auto* note =
        new QLabel(QStringLiteral("Zustellungen werden mit ") + inlineCode(QStringLiteral("X-Webhook-Signature"))
                   + QStringLiteral(" (HMAC-SHA256) "
                                    "signiert, wenn ein Secret gesetzt ist. Nur HTTPS; fehlgeschlagene "
                                    "Zustellungen werden mit exponentiellem Backoff wiederholt."));
    note->setTextFormat(Qt::RichText);
    note->setFont(textFont(11));
    setTextColor(*note, Color::brandFaint());
    note->setWordWrap(true);
    note->setContentsMargins(20, 14, 20, 14);
    listColumn->addWidget(note);
    listColumn->addStretch(1);
    QScrollArea* scroll = makeScrollArea(list);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stack_->addWidget(scroll);
    column->addWidget(stack_, 1);

    // No existing config means the editor creates a new webhook.
    connect(addButton_, &QAbstractButton::clicked, this, [this] { openEditor(std::nullopt); });
}

void WebhookSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list is reloaded from the store each time the pane is shown.
    QCoro::connect(reload(), this, [] {});
}

QCoro::Task<> WebhookSettingsView::reload() {
    const WebhookStore store = model_.webhookStore();
    QPointer<WebhookSettingsView> self(this);
    auto outcomeFuture = QtConcurrent::run([store]() -> Outcome<std::vector<WebhookConfig>> {
        try {
            return store.allConfigs();
        } catch (const std::exception& error) {
            return errorText(error);
        }
    });
    Outcome<std::vector<WebhookConfig>> outcome = co_await outcomeFuture;
    if (!self) co_return;
    // On success the error line is cleared and the rows rebuilt. On failure the previous rows stay
    // and only the error line changes.
    if (auto* configs = std::get_if<std::vector<WebhookConfig>>(&outcome)) {
        webhooks_ = std::move(*configs);
        error_->hide();
        rebuildRows();
    } else {
        error_->setText(QStringLiteral("Webhooks konnten nicht geladen werden: %1").arg(std::get<QString>(outcome)));
        error_->show();
    }
}

QCoro::Task<> WebhookSettingsView::deleteConfig(WebhookConfig webhook) {
    const WebhookStore store = model_.webhookStore();
    QPointer<WebhookSettingsView> self(this);
    auto failureFuture = QtConcurrent::run([store, id = webhook.id]() -> std::optional<QString> {
        try {
            store.deleteConfig(id);
            return std::nullopt;
        } catch (const std::exception& error) {
            return errorText(error);
        }
    });
    const std::optional<QString> failure = co_await failureFuture;
    if (!self) co_return;
    if (failure) {
        error_->setText(QStringLiteral("Löschen fehlgeschlagen: %1").arg(*failure));
        error_->show();
        co_return;
    }
    // After a successful delete the list is reloaded, and rebuildRows then drops the deleted
    // webhook's row.
    co_await reload();
}

void WebhookSettingsView::rebuildRows() {
    // kept collects the rows for the new list by id. Afterwards, whatever remains in rowsById_
    // belongs to configs no longer present.
    QMap<QString, WebhookRow*> kept;
    // Deleting a layout item leaves its widget alive, so existing rows can be added back below in
    // the order of webhooks_.
    while (QLayoutItem* item = rowsColumn_->takeAt(0))
        delete item;
    for (const WebhookConfig& config : webhooks_) {
        const QString id = QString::fromStdString(config.id);
        // A row already shown for this id is reused and updated, keeping its test status and open
        // log. Only a new id gets a new row and new connections.
        WebhookRow* row = rowsById_.take(id);
        if (row != nullptr) {
            row->setWebhook(config);
        } else {
            row = new WebhookRow(config, model_);
            connect(row, &WebhookRow::editRequested, this, [this](const WebhookConfig& c) { openEditor(c); });
            connect(row, &WebhookRow::deleteRequested, this, &WebhookSettingsView::confirmDelete);
        }
        kept.insert(id, row);
        rowsColumn_->addWidget(row);
    }
    for (WebhookRow* gone : std::as_const(rowsById_)) {
        // Rows for removed configs are hidden at once and deleted later from the event loop, not
        // during this rebuild.
        gone->hide();
        gone->deleteLater();
    }
    rowsById_ = kept;
    stack_->setCurrentIndex(webhooks_.empty() ? 0 : 1);
}

QList<WebhookRow*> WebhookSettingsView::rows() const {
    QList<WebhookRow*> result;
    for (int i = 0; i < rowsColumn_->count(); ++i) {
        // Only items holding a WebhookRow count, and the order is the display order.
        if (auto* row = qobject_cast<WebhookRow*>(rowsColumn_->itemAt(i)->widget())) result << row;
    }
    return result;
}

QString WebhookSettingsView::errorMessage() const { return error_->isHidden() ? QString() : error_->text(); }

bool WebhookSettingsView::showsEmptyState() const { return stack_->currentIndex() == 0; }

void WebhookSettingsView::openEditor(const std::optional<WebhookConfig>& existing) {
    // One editor at a time: a request is ignored while editor_ still points at a sheet.
    if (editor_) return;
    QPointer<WebhookSettingsView> self(this);
    editor_ = new WebhookEditorSheet(
        model_, existing,
        [self] {
            // The view may be gone by the time the sheet saves; the QPointer check then skips the
            // reload.
            if (self) QCoro::connect(self->reload(), self.data(), [] {});
        },
        this);
    // The sheet deletes itself when closed; open() shows it window-modal and returns at once.
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void WebhookSettingsView::confirmDelete(const WebhookConfig& webhook) {
    // One confirmation box at a time, guarded the same way as the editor.
    if (deleteDialog_) return;
    auto* dialog = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("\"%1\" löschen?").arg(QString::fromStdString(webhook.name)),
        QStringLiteral("\"%1\" löschen?").arg(QString::fromStdString(webhook.name)), QMessageBox::NoButton, this);
    dialog->setInformativeText(
        QStringLiteral("Dieser Webhook wird dauerhaft gelöscht. Externe Dienste werden nicht mehr benachrichtigt."));
    QPushButton* remove = dialog->addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    dialog->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Only the Löschen button starts the delete; Abbrechen just closes the box.
    connect(dialog, &QMessageBox::buttonClicked, this, [this, remove, webhook](QAbstractButton* clicked) {
        if (clicked == remove) QCoro::connect(deleteConfig(webhook), this, [] {});
    });
    deleteDialog_ = dialog;
    dialog->open();
}

bool WebhookSettingsView::hasUnsavedChanges() const {
    // Counts as unsaved only while the editor exists, is visible and reports edits.
    return editor_ && editor_->isVisible() && editor_->hasUnsavedChanges();
}

// Returns true when there is nothing to save. Otherwise the editor saves synchronously and the
// result tells whether it worked; on failure the sheet stays open with its message.
bool WebhookSettingsView::saveUnsavedChanges() { return !hasUnsavedChanges() || editor_->saveNow(); }

void WebhookSettingsView::discardUnsavedChanges() {
    // Rejecting closes the editor, which then deletes itself because of WA_DeleteOnClose.
    if (editor_) editor_->reject();
}

} // namespace ledra::app
