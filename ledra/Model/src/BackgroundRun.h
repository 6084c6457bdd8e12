// Runs a throwing function on a pool thread and hands back its value or the text of
// its error, mapped on that thread (the exception does not cross threads).
#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace ledra::app {

template <class T>
struct BackgroundResult {
    std::optional<T> value{};
    std::optional<std::string> error{};
};
struct NoValue {};

template <class F, class MapError, class R = std::invoke_result_t<F&>>
QFuture<BackgroundResult<std::conditional_t<std::is_void_v<R>, NoValue, R>>> runInBackground(QThreadPool& pool, F fn,
                                                                                             MapError mapError) {
    using Value = std::conditional_t<std::is_void_v<R>, NoValue, R>;
    return QtConcurrent::run(&pool,
                             [fn = std::move(fn), mapError = std::move(mapError)]() mutable -> BackgroundResult<Value> {
                                 try {
                                     if constexpr (std::is_void_v<R>) {
                                         fn();
                                         return {.value = NoValue{}};
                                     } else {
                                         return {.value = fn()};
                                     }
                                 } catch (const std::exception& error) {
                                     return {.error = mapError(error)};
                                 } catch (...) {
                                     return {.error = std::string("Unbekannter Fehler.")};
                                 }
                             });
}

} // namespace ledra::app
