// AppModel's invoice actions: finalisation, cancellation, marking sent or paid.
#include "LedraModel/AppModel.h"

#include "BackgroundRun.h"
#include "LedraModel/ModelTexts.h"
#include "LedraSarvo/InvoiceFinalizer.h"
#include "LedraSarvo/LedraSarvoTexts.h"

#include <QPointer>

namespace ledra::app {

std::optional<InvoiceRecord> AppModel::storedCancellation(const std::string& originalID) const {
    try {
        return db_.reader()->read([&](sql::Connection& connection) -> std::optional<InvoiceRecord> {
            const auto id = connection.fetchValue<std::string>(
                "SELECT id FROM invoice WHERE storno_of_invoice_id = ? ORDER BY number LIMIT 1", {originalID});
            return id ? InvoiceRecord::fetchOne(connection, *id) : std::nullopt;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString AppModel::finalizeErrorMessage(const std::exception& error) {
    return QString::fromStdString(LedraSarvoTexts::finalizeErrorMessage(error));
}

void AppModel::markSentAction(const AppDatabase& db, const std::string& invoiceID, TimePoint now) {
    InvoiceFinalizer(db).markSent(invoiceID, now);
}

void AppModel::markPaidAction(const AppDatabase& db, const std::string& invoiceID, TimePoint now) {
    InvoiceFinalizer(db).markPaid(invoiceID, now);
}

QCoro::Task<> AppModel::finalize(QString invoiceID) {
    if (const auto refusal = persistenceRefusal()) {
        failWith(*refusal);
        co_return;
    }
    QPointer<AppModel> self(this);
    const std::string id = invoiceID.toStdString();
    const auto finalizeMessage = [](const std::exception& error) {
        return LedraSarvoTexts::finalizeErrorMessage(error);
    };

    // The work is built before co_await: a capturing temporary inside the awaited
    // expression is destroyed twice by g++ 12.
    auto finalizeWork = [db = db_, id, now = clock_->now()]() {
        return InvoiceFinalizer(db).finalize(id, std::nullopt, now);
    };
    auto finalizeFuture = runInBackground(*userWork_, std::move(finalizeWork), finalizeMessage);
    const auto finalized = co_await finalizeFuture;
    if (!self) {
        co_return;
    }
    if (finalized.error) {
        failWith(QString::fromStdString(*finalized.error));
        co_return;
    }

    const auto outputError = co_await invoiceOutput().renderAndArchive(*finalized.value);
    if (!self || self->ending_) {
        co_return;
    }
    if (outputError) {
        // Kept through the refreshes that follow (the graph change of the publication
        // brings one more) until the user dismisses it.
        failOutputWith(QString::fromStdString(*outputError));
    }

    // Publication, refresh and "invoice_finalized"; a failing re-read is reported.
    auto announced = runThenAnnounce(
        id,
        [](const AppDatabase& db, const std::string& invoice, TimePoint now) {
            InvoiceFinalizer(db).publish(invoice, now);
        },
        finalizeMessage, "invoice_finalized", true);
    co_await announced;
}

QCoro::Task<> AppModel::cancelInvoice(QString invoiceID) {
    if (const auto refusal = persistenceRefusal()) {
        failWith(*refusal);
        co_return;
    }
    QPointer<AppModel> self(this);
    const std::string id = invoiceID.toStdString();

    // The row as it stands before the cancellation, for "invoice_canceled".
    std::optional<InvoiceRecord> before;
    for (const auto& invoice : finishedInvoices_) {
        if (invoice.id == id) {
            before = invoice;
            break;
        }
    }
    if (!before) {
        try {
            before = invoiceStore_.fetch(id);
        } catch (const std::exception&) {
            before.reset();
        }
    }
    // A cancellation invoice is itself never cancelled: that would make a cancellation
    // of the cancellation that no figure counts.
    if (before && before->stornoOfInvoiceID) {
        failWith(QString::fromUtf8(ModelTexts::cancellationNotCancellable));
        co_return;
    }

    auto stornoWork = [db = db_, id, now = clock_->now()]() { return InvoiceFinalizer(db).storno(id, now); };
    auto stornoFuture = runInBackground(*userWork_, std::move(stornoWork), [](const std::exception& error) {
        return LedraSarvoTexts::finalizeErrorMessage(error);
    });
    const auto storno = co_await stornoFuture;
    if (!self) {
        co_return;
    }
    if (storno.error) {
        // The graph step can fail after the cancellation invoice was stored: it is
        // archived all the same, and the graph follows through reconciliation.
        const QString message = QString::fromStdString(*storno.error);
        if (const auto stored = storedCancellation(id)) {
            co_await renderAndArchive(*stored);
            if (!self || self->ending_) {
                co_return;
            }
        }
        failWith(message);
        co_return;
    }

    // Once stored, the cancellation invoice is rendered and archived whatever follows.
    co_await renderAndArchive(*storno.value);
    if (!self || self->ending_) {
        co_return;
    }
    co_await refresh();
    if (!self) {
        co_return;
    }

    if (before) {
        triggerWebhook("invoice_canceled", *before);
    }
    std::optional<InvoiceRecord> reread;
    try {
        reread = invoiceStore_.fetch(storno.value->id);
    } catch (const std::exception&) {
        reread.reset();
    }
    triggerWebhook("invoice_finalized", reread.value_or(*storno.value));
}

QCoro::Task<> AppModel::performTransition(QString event, QString invoiceID, StateAction action) {
    if (const auto refusal = persistenceRefusal()) {
        failWith(*refusal);
        co_return;
    }
    // The action's own error text; a failing re-read is dropped.
    auto announced =
        runThenAnnounce(invoiceID.toStdString(), std::move(action), ownErrorText, event.toStdString(), false);
    co_await announced;
}

QCoro::Task<> AppModel::runThenAnnounce(std::string id, StateAction step,
                                        std::function<std::string(const std::exception&)> mapError, std::string event,
                                        bool reportReadError) {
    QPointer<AppModel> self(this);
    auto stepTask = runInBackground(
        *userWork_, [db = db_, id, now = clock_->now(), step = std::move(step)]() { step(db, id, now); },
        std::move(mapError));
    const auto ran = co_await stepTask;
    if (!self) {
        co_return;
    }
    if (ran.error) {
        failWith(QString::fromStdString(*ran.error));
        co_return;
    }
    co_await refresh();
    if (!self) {
        co_return;
    }
    setLastError(restingError());

    std::optional<InvoiceRecord> row;
    try {
        row = invoiceStore_.fetch(id);
    } catch (const std::exception& error) {
        if (reportReadError) {
            failWith(finalizeErrorMessage(error));
        }
        co_return;
    }
    if (row) {
        triggerWebhook(event.c_str(), *row);
    }
}

} // namespace ledra::app
