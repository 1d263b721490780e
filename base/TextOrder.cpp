/*
 * Compares two texts byte by byte and lets length decide when one is a prefix of the other.
 */
#include "base/TextOrder.h"

int compareText(std::string_view left, std::string_view right)
{
    size_t common = left.size() < right.size() ? left.size() : right.size();
    for (size_t i = 0; i < common; ++i) {
        // The byte 0xE9 becomes -23 here and so sorts before 'A', which is 65.
        auto a = static_cast<signed char>(left[i]);
        auto b = static_cast<signed char>(right[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}
