// The German sentences that the app model reports itself (its refusals); the texts of
// the layers below come from those layers.
#pragma once

namespace ledra::app::ModelTexts {

// cancelInvoice on a cancellation invoice (one with stornoOfInvoiceID).
inline constexpr const char* cancellationNotCancellable = "Eine Stornorechnung kann nicht storniert werden.";

} // namespace ledra::app::ModelTexts
