// The schema of the invoice database: tables, indices, the GoBD triggers that
// freeze a finalised invoice, and the migrations "v1" to "v10_invoice_template_id".
#pragma once

#include "Platform/Sql.h"

namespace ledra::InvoiceSchema {

// Given an open write transaction: the six tables of "v1" with their indices.
void createTables(sql::Connection& db);
// Given an open write transaction: the five triggers of "v1".
void createImmutabilityTriggers(sql::Connection& db);

void registerV1(sql::Migrator& migrator);
void registerV2(sql::Migrator& migrator);
void registerV3(sql::Migrator& migrator);
void registerV4(sql::Migrator& migrator);
void registerV5(sql::Migrator& migrator);
void registerV6(sql::Migrator& migrator);
void registerV7(sql::Migrator& migrator);
void registerV8(sql::Migrator& migrator);
void registerV9(sql::Migrator& migrator);
void registerV10(sql::Migrator& migrator);

// Runs after "v13_webhooks": triggers that keep a finalised invoice from going
// back to 'draft' and keep lines from being moved into a finalised invoice.
void registerFinalInvoiceGuards(sql::Migrator& migrator);

// Runs after "v14_final_invoice_guards": triggers that keep the id of an invoice
// that is no longer a draft, or that has archived documents.
void registerInvoiceIdFreeze(sql::Migrator& migrator);

// Runs after "v15_invoice_id_frozen": triggers that refuse an insert, or a change
// of id or number, that would meet a frozen row (a conflict resolved by REPLACE
// would delete it without firing the delete triggers when recursive triggers are off).
void registerReplaceGuards(sql::Migrator& migrator);

} // namespace ledra::InvoiceSchema
