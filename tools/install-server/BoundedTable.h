#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// The keys to drop from a table that has grown to its bound, lowest in
// order first, so that it goes back to nine tenths of the bound at once: a
// flood of new entries costs one pass per many hundred of them, not one
// per entry.
template <typename Map, typename Order>
std::vector<typename Map::key_type> keysToDrop(const Map& table, size_t bound, Order order)
{
    using Key = typename Map::key_type;
    using Rank = decltype(order(table.begin()->second));
    std::vector<std::pair<Rank, Key>> ranked;
    ranked.reserve(table.size());
    for (const auto& [key, value] : table)
        ranked.emplace_back(order(value), key);
    size_t drop = table.size() > bound * 9 / 10 ? table.size() - bound * 9 / 10 : 0;
    std::nth_element(ranked.begin(), ranked.begin() + std::ptrdiff_t(drop), ranked.end());
    std::vector<Key> keys;
    for (size_t i = 0; i < drop; ++i)
        keys.push_back(ranked[i].second);
    return keys;
}
