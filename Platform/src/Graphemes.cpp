/*
 * Splits UTF-8 text into user-perceived characters with ICU's root-locale character break iterator
 * and returns them as byte ranges of the caller's text. forEachGrapheme wraps the bytes in a UText
 * without copying, walks the boundaries and hands each [begin, end) byte pair to a visitor that
 * can stop early. graphemes, graphemeCount and graphemePrefix are visitors over that walk. Each
 * thread reuses one iterator, and the iterator is pointed at empty text after every walk.
 */
#include "Platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace ledra {

namespace {

// Building a break iterator loads rule data; each thread keeps one.
icu::BreakIterator& characterIterator()
{
    // thread_local gives every thread its own iterator, so concurrent calls never share iterator
    // state; a failed creation throws and is retried on the next call.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

// Calls visit(begin, end) for every character until it returns false.
template <class Visit>
void forEachGrapheme(std::string_view text, Visit visit)
{
    if (text.empty()) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // For a UTF-8 UText the native index is a byte offset, so the boundaries below index straight
    // into text.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU text: ") + u_errorName(status));
    }
    // The guard closes the UText on every exit, including the throws below.
    std::unique_ptr<UText, decltype(&utext_close)> guard(utext, utext_close);
    auto& iterator = characterIterator();
    iterator.setText(utext, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));
    }
    int32_t begin = iterator.first();
    // Boundaries start at 0 and end at text.size(), so the visited ranges cover the whole text
    // with no gaps.
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        if (!visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end))) {
            break;
        }
        begin = end;
    }
    // Drop the iterator's reference to the text before it goes away.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    iterator.setText(empty, status);
    utext_close(empty);
}

} // namespace

std::vector<std::string_view> graphemes(std::string_view text)
{
    std::vector<std::string_view> result;
    forEachGrapheme(text, [&](std::size_t begin, std::size_t end) {
        // The views point into the caller's text and are valid only while it is.
        result.push_back(text.substr(begin, end - begin));
        return true;
    });
    return result;
}

std::size_t graphemeCount(std::string_view text)
{
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count)
{
    if (count == 0) {
        // substr(0, 0) keeps the text's data pointer for the empty result.
        return text.substr(0, 0);
    }
    std::size_t seen = 0;
    // If the text has fewer than count characters, cut stays at the end and the whole text is
    // returned.
    std::size_t cut = text.size();
    forEachGrapheme(text, [&](std::size_t, std::size_t end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return text.substr(0, cut);
}

} // namespace ledra
