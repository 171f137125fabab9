// Access to the plain integer fields of a client's parts that several threads share.
// The host writes control fields while the client's threads poll them; going through
// std::atomic_ref keeps the parts' plain layout and makes those accesses well defined.
#pragma once

#include <atomic>
#include <type_traits>

namespace vlnet {

template <typename T> T Load(const T &field) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::atomic_ref<T>(const_cast<T &>(field)).load();
}

template <typename T, typename V> void Store(T &field, V value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value));
}

template <typename T, typename V> T FetchAdd(T &field, V delta) {
    return std::atomic_ref<T>(field).fetch_add(static_cast<T>(delta));
}

} // namespace vlnet
