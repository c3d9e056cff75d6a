#pragma once
// Building and reading the records of a restart file value by value.

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quorb {

// Bytes of one record, appended value by value.
struct RecordBytes {
    std::vector<unsigned char> bytes;

    template <typename T>
    void put(T value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    // n values, zero where v is shorter.
    void put(const std::vector<double>& v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(i < v.size() ? v[i] : 0.0);
    }
};

// Reads values back from a record of the expected length.  A dump holds
// only finite reals; any other value means the file is damaged.
struct RecordCursor {
    const std::vector<unsigned char>& bytes;
    std::size_t at = 0;
    bool damaged = false;

    template <typename T>
    T get() {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        if constexpr (std::is_floating_point_v<T>) damaged = damaged || !std::isfinite(value);
        return value;
    }
    void get(std::vector<double>& v, std::size_t n) {
        if (v.size() < n) v.resize(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) v[i] = get<double>();
    }
};

}  // namespace quorb
