#pragma once

// The invoice document model: money, tax treatments, parties, line items, VAT
// buckets, totals and the invoice document itself.

#include "Core/InvoiceDocument.h"
#include "Core/LineItem.h"
#include "Core/Money.h"
#include "Core/Parties.h"
#include "Core/TaxTreatment.h"
