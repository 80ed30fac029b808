// A table indexed from 1 to n, for the data that count from 1: atoms in the
// order of the coordinate file, spins, conformers, elements by atomic number,
// and packed pair tables indexed by lin(i, j).
//
// The storage keeps an unused entry 0, so table[k] is the k-th item without
// any arithmetic at the call site. Debug builds check every index against
// 1..n; release builds index directly.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

namespace quib {

template <class T>
class OneBased {
  public:
    using value_type = T;

    OneBased() = default;
    explicit OneBased(std::ptrdiff_t n, const T& fill = T{}) { assign(n, fill); }

    // The listed values as entries 1..n: table = {a, b, c} sets table[1] = a.
    OneBased& operator=(std::initializer_list<T> values) {
        items_.assign(1, T{});
        items_.insert(items_.end(), values.begin(), values.end());
        return *this;
    }

    // n entries, each set to `fill`.
    void assign(std::ptrdiff_t n, const T& fill = T{}) {
        assert(n >= 0);
        items_.assign(static_cast<std::size_t>(n) + 1, fill);
    }
    // n entries: those kept, new ones set to `fill`.
    void resize(std::ptrdiff_t n, const T& fill = T{}) {
        assert(n >= 0);
        items_.resize(static_cast<std::size_t>(n) + 1, fill);
    }
    // Appends entry n + 1.
    void push_back(const T& value) {
        if (items_.empty()) items_.emplace_back();
        items_.push_back(value);
    }
    // Every entry set to `fill`, the size kept.
    void fill(const T& value) { std::fill(items_.begin(), items_.end(), value); }

    void swap(OneBased& other) noexcept { items_.swap(other.items_); }

    // The number of entries n (the highest valid index).
    std::ptrdiff_t size() const { return items_.empty() ? 0 : static_cast<std::ptrdiff_t>(items_.size()) - 1; }
    bool empty() const { return size() == 0; }

    T& operator[](std::ptrdiff_t k) {
        assert(k >= 1 && k <= size());
        return items_[static_cast<std::size_t>(k)];
    }
    const T& operator[](std::ptrdiff_t k) const {
        assert(k >= 1 && k <= size());
        return items_[static_cast<std::size_t>(k)];
    }

    T& back() { return (*this)[size()]; }
    const T& back() const { return (*this)[size()]; }

    // Entries 1..n, in order.
    T* begin() { return items_.empty() ? nullptr : items_.data() + 1; }
    T* end() { return items_.empty() ? nullptr : items_.data() + items_.size(); }
    const T* begin() const { return items_.empty() ? nullptr : items_.data() + 1; }
    const T* end() const { return items_.empty() ? nullptr : items_.data() + items_.size(); }
    std::span<T> items() { return {begin(), static_cast<std::size_t>(size())}; }
    std::span<const T> items() const { return {begin(), static_cast<std::size_t>(size())}; }

    bool operator==(const OneBased&) const = default;

  private:
    std::vector<T> items_;  // entry 0 unused
};

// A table holding `items` as entries 1..n.
template <class T>
OneBased<T> one_based_from(const std::vector<T>& items) {
    OneBased<T> table(static_cast<std::ptrdiff_t>(items.size()));
    std::copy(items.begin(), items.end(), table.begin());
    return table;
}

}  // namespace quib
