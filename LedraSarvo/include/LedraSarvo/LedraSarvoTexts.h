// The German sentences of the suite integration's errors, kept in one place.
#pragma once

#include <exception>
#include <string>

namespace ledra::LedraSarvoTexts {

// The user message of a finaliser failure: FinalizeError cases as German
// sentences, any other error as its own description.
std::string finalizeErrorMessage(const std::exception& error);

} // namespace ledra::LedraSarvoTexts
