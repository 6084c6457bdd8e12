// The rule for incoming "ledra" links: ledra://invoice?id=<id> asks to open an invoice.
#pragma once

#include <QString>

#include <optional>

namespace ledra::app {

// The invoice id a link asks for, from its raw text: the scheme must be exactly "ledra"
// and the host exactly "invoice" (letter case matters, so the raw text is read rather
// than a QUrl, which lowercases both); the first query item named "id" is taken and
// its percent-decoded value must not be empty. Path, user, password, port and fragment
// play no part. Nothing for any other text.
std::optional<QString> invoiceIDFromLink(const QString& rawLink);

} // namespace ledra::app
