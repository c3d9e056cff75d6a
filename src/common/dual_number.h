#pragma once
// Forward-mode differentiation: a value with its derivatives along three
// directions (the Cartesian components of one atom's position).  Formulas
// written for a scalar type T give their value with T = double and, with
// T = Dual3, the same value together with its exact gradient.

#include <array>
#include <cmath>

namespace quorb {

struct Dual3 {
    double v = 0.0;
    std::array<double, 3> d{};

    Dual3() = default;
    Dual3(double value) : v(value) {}  // a constant
    Dual3(double value, const std::array<double, 3>& derivatives) : v(value), d(derivatives) {}

    // The variable x_k itself: value x, derivative 1 along k.
    static Dual3 variable(double x, int k) {
        Dual3 r(x);
        r.d[static_cast<std::size_t>(k)] = 1.0;
        return r;
    }

    Dual3& operator+=(const Dual3& b) {
        v += b.v;
        for (int k = 0; k < 3; ++k) d[k] += b.d[k];
        return *this;
    }
    Dual3& operator-=(const Dual3& b) {
        v -= b.v;
        for (int k = 0; k < 3; ++k) d[k] -= b.d[k];
        return *this;
    }
    Dual3& operator*=(const Dual3& b) {
        for (int k = 0; k < 3; ++k) d[k] = d[k] * b.v + v * b.d[k];
        v *= b.v;
        return *this;
    }
    Dual3& operator/=(const Dual3& b) {
        const double q = v / b.v;
        for (int k = 0; k < 3; ++k) d[k] = (d[k] - q * b.d[k]) / b.v;
        v = q;
        return *this;
    }
};

// Value and derivative of a function of one variable, applied to a.
inline Dual3 chain(const Dual3& a, double value, double slope) {
    Dual3 r(value);
    for (int k = 0; k < 3; ++k) r.d[k] = slope * a.d[k];
    return r;
}

inline Dual3 operator-(const Dual3& a) { return chain(a, -a.v, -1.0); }
inline Dual3 operator+(Dual3 a, const Dual3& b) { return a += b; }
inline Dual3 operator-(Dual3 a, const Dual3& b) { return a -= b; }
inline Dual3 operator*(Dual3 a, const Dual3& b) { return a *= b; }
inline Dual3 operator/(Dual3 a, const Dual3& b) { return a /= b; }
inline Dual3 operator+(Dual3 a, double b) { return a += Dual3(b); }
inline Dual3 operator+(double a, const Dual3& b) { return Dual3(a) += b; }
inline Dual3 operator-(Dual3 a, double b) { return a -= Dual3(b); }
inline Dual3 operator-(double a, const Dual3& b) { return Dual3(a) -= b; }
inline Dual3 operator*(const Dual3& a, double b) { return chain(a, a.v * b, b); }
inline Dual3 operator*(double a, const Dual3& b) { return chain(b, a * b.v, a); }
inline Dual3 operator/(const Dual3& a, double b) { return chain(a, a.v / b, 1.0 / b); }
inline Dual3 operator/(double a, const Dual3& b) { return chain(b, a / b.v, -a / (b.v * b.v)); }
inline Dual3 operator*(const Dual3& a, int b) { return a * static_cast<double>(b); }
inline Dual3 operator*(int a, const Dual3& b) { return static_cast<double>(a) * b; }

// Comparisons look at the values only.
inline bool operator<(const Dual3& a, const Dual3& b) { return a.v < b.v; }
inline bool operator>(const Dual3& a, const Dual3& b) { return a.v > b.v; }
inline bool operator<=(const Dual3& a, const Dual3& b) { return a.v <= b.v; }
inline bool operator>=(const Dual3& a, const Dual3& b) { return a.v >= b.v; }

inline Dual3 sqrt(const Dual3& a) {
    const double s = std::sqrt(a.v);
    return chain(a, s, 0.5 / s);
}
inline Dual3 exp(const Dual3& a) {
    const double e = std::exp(a.v);
    return chain(a, e, e);
}
inline Dual3 abs(const Dual3& a) { return a.v < 0.0 ? -a : a; }

// The value of a scalar of either kind.
inline double valueOf(double a) { return a; }
inline double valueOf(const Dual3& a) { return a.v; }

}  // namespace quorb
