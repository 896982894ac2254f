#include "geometry/SymmetricMatrix.h"

#include <algorithm>
#include <cmath>

namespace Vorpex {

namespace {

using Complex = std::complex<double>;

// Relative size, against its two terms, below which the cubic's discriminant
// is taken as 0.
constexpr double kDiscriminantRounding = 1024 * kMatrixEpsilon;
// The same for the depressed cubic's coefficients against their terms.
constexpr double kCoefficientRounding = 256 * kMatrixEpsilon;

Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool AllBelow(const Vector3& v, double limit) {
  return std::fabs(v[0]) < limit && std::fabs(v[1]) < limit && std::fabs(v[2]) < limit;
}

// A zero vector gives no direction even when the limit is 0 (zero matrix).
bool NoDirection(const Vector3& v, double limit) {
  return AllBelow(v, limit) || (v[0] == 0 && v[1] == 0 && v[2] == 0);
}

void Normalise(Vector3& v) {
  const double length = SafeNorm3(v);
  if (length > 0) {
    for (double& c : v) c /= length;
  }
}

double LargestMagnitude(const double* entries, int count) {
  double largest = 0;
  for (int i = 0; i < count; ++i) largest = std::max(largest, std::fabs(entries[i]));
  return largest;
}

// The matrix with lambda subtracted from the diagonal.
MMatrix3x3 Shifted(const MMatrix3x3& m, double lambda) {
  MMatrix3x3 b;
  std::copy(m.Entries, m.Entries + 9, b.Entries);
  b.Entries[0] -= lambda;
  b.Entries[4] -= lambda;
  b.Entries[8] -= lambda;
  return b;
}

Vector3 Row(const MMatrix3x3& m, int r) {
  return {m.Entries[3 * r], m.Entries[3 * r + 1], m.Entries[3 * r + 2]};
}

// A cube root of w as the solver needs it: the principal root for complex w,
// the real root for real w >= 0, and for real negative w the principal complex
// root (so that -p / (3u) pairs with it the same way as for complex w).
Complex CubeRoot(Complex w) {
  if (w.imag() != 0) return std::exp(std::log(w) / 3.0);
  if (w.real() >= 0) return Complex(std::cbrt(w.real()), 0);
  const double r = std::cbrt(-w.real());
  return Complex(r * 0.5, r * (std::sqrt(3.0) / 2));
}

}  // namespace

double MMatrix2x2::MaxEntry() const { return LargestMagnitude(Entries, 4); }

bool MMatrix2x2::Eigenvalues(double out[2]) const {
  const double a = Entries[0], b = Entries[1], c = Entries[2], d = Entries[3];
  if (std::fabs(a * d - b * c) < kMatrixTolerance) {
    out[0] = a + d;
    out[1] = 0;
    return true;
  }
  double disc = 4 * b * c + (a - d) * (a - d);
  if (std::fabs(disc) < kMatrixTolerance) {
    disc = 0;
  } else if (disc < 0) {
    return false;
  }
  const double s = std::sqrt(disc);
  out[0] = (a + d + s) / 2;
  out[1] = (a + d - s) / 2;
  return true;
}

bool MMatrix2x2::Eigenvector(double out[2], double lambda) const {
  const double a = Entries[0], b = Entries[1], c = Entries[2], d = Entries[3];
  const double e = MaxEntry();
  if ((a - lambda) * (d - lambda) - b * c > e * e * kMatrixTolerance) return false;
  if (std::fabs(b) >= std::fabs(c)) {
    if (std::fabs(b) >= kMatrixTolerance) {
      const double y = (lambda - a) / b;
      const double n = std::sqrt(1 + y * y);
      out[0] = 1 / n;
      out[1] = y / n;
      return true;
    }
  } else if (std::fabs(c) >= kMatrixTolerance) {
    const double x = (lambda - d) / c;
    const double n = std::sqrt(x * x + 1);
    out[0] = x / n;
    out[1] = 1 / n;
    return true;
  }
  if (std::fabs(a - lambda) < kMatrixTolerance) {
    out[0] = 1;
    out[1] = 0;
    return true;
  }
  if (std::fabs(d - lambda) < kMatrixTolerance) {
    out[0] = 0;
    out[1] = 1;
    return true;
  }
  return false;
}

double MMatrix3x3::MaxEntry() const { return LargestMagnitude(Entries, 9); }

bool MMatrix3x3::Eigenvalues(double out[3]) const {
  const double* m = Entries;
  const double m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5];
  const double m20 = m[6], m21 = m[7], m22 = m[8];
  const double s = MaxEntry();
  const double c[4] = {
      m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m20 * m12) + m02 * (m10 * m21 - m20 * m11),
      m10 * m01 + m12 * m21 + m20 * m02 - (m22 * m00 + m11 * m00 + m22 * m11),
      m00 + m11 + m22,
      -1,
  };
  Complex roots[3];
  int count = 0;
  if (!SolvePolynomial(c, 4, roots, count)) return false;
  bool real = true;
  for (int k = 0; k < 3; ++k) {
    out[k] = roots[k].real();
    if (std::fabs(roots[k].imag()) > s * kImaginaryTolerance) real = false;
  }
  return real;
}

bool MMatrix3x3::Eigenvectors(Vector3 out[3], const double lambda[3]) const {
  // Eigenvalues of matrices in squared internal units carry rounding far above
  // 10 eps, so equality is judged relative to the matrix scale above 1.
  const double tolerance = kMatrixTolerance * std::max(1.0, MaxEntry());
  const bool same01 = !(std::fabs(lambda[1] - lambda[0]) > tolerance);
  const bool same12 = !(std::fabs(lambda[2] - lambda[1]) > tolerance);
  const bool same02 = !(std::fabs(lambda[2] - lambda[0]) > tolerance);
  if (std::fabs(lambda[1] - lambda[0]) < tolerance && std::fabs(lambda[2] - lambda[1]) < tolerance) {
    out[0] = {1, 0, 0};
    out[1] = {0, 1, 0};
    out[2] = {0, 0, 1};
    return true;
  }
  out[0] = EigenvectorFor(lambda[0]);
  if (!same01) {
    out[1] = EigenvectorFor(lambda[1]);
  } else if (!CompleteOrthogonal(out[0], lambda[0], out[1])) {
    return false;
  }
  if (same12) {
    if (same01) {
      out[2] = Cross(out[0], out[1]);
    } else if (!CompleteOrthogonal(out[1], lambda[1], out[2])) {
      return false;
    }
  } else if (same02) {
    // The solver returns a double root as lambda0 = lambda2 whenever its cube
    // root is complex; the pair must still span the root's plane.
    if (!CompleteOrthogonal(out[0], lambda[0], out[2])) return false;
  } else {
    out[2] = EigenvectorFor(lambda[2]);
  }
  return true;
}

Vector3 MMatrix3x3::EigenvectorFor(double lambda) const {
  Vector3 v;
  // The check is advisory: callers verify their results as a whole.
  static_cast<void>(Shifted(*this, lambda).NullVector(v));
  return v;
}

bool MMatrix3x3::NullVector(Vector3& v) const {
  const Vector3 r0 = Row(*this, 0), r1 = Row(*this, 1), r2 = Row(*this, 2);
  v = Cross(r0, r1);
  double length = SafeNorm3(v);
  for (const Vector3& candidate : {Cross(r1, r2), Cross(r2, r0)}) {
    const double l = SafeNorm3(candidate);
    if (l > length) {
      v = candidate;
      length = l;
    }
  }
  // A cross product is a product of two rows: its rounding grows with the
  // square of the scale, and below that it points anywhere.
  const double scale = MaxEntry();
  const double limit = scale * kMatrixTolerance;
  if (NoDirection(v, limit * scale)) {
    Vector3 longest = r0;
    double longestLength = SafeNorm3(r0);
    for (const Vector3& row : {r1, r2}) {
      const double l = SafeNorm3(row);
      if (l > longestLength) {
        longest = row;
        longestLength = l;
      }
    }
    v = PerpendicularVector(longest);
  }
  if (NoDirection(v, 0)) v = {1, 0, 0};  // every row is zero
  Normalise(v);
  return std::fabs(Dot(r0, v)) < limit && std::fabs(Dot(r1, v)) < limit && std::fabs(Dot(r2, v)) < limit;
}

bool MMatrix3x3::CompleteOrthogonal(const Vector3& u, double lambda, Vector3& v) const {
  const MMatrix3x3 b = Shifted(*this, lambda);
  const Vector3 r0 = Row(b, 0), r1 = Row(b, 1), r2 = Row(b, 2);
  const double l0 = SafeNorm3(r0), l1 = SafeNorm3(r1), l2 = SafeNorm3(r2);
  const Vector3& r = (l2 > l0 && l2 > l1) ? r2 : (l1 > l0 ? r1 : r0);
  if (AllBelow(r, kMatrixTolerance)) {
    v = PerpendicularVector(u);
    return true;
  }
  v = Cross(r, u);
  if (AllBelow(v, kMatrixTolerance)) return false;
  Normalise(v);
  return true;
}

bool SolvePolynomial(const double* coefficients, std::size_t count, Complex roots[3], int& rootCount) {
  int degree = -1;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::fabs(coefficients[i]) > kPolynomialZero) degree = static_cast<int>(i);
  }
  const double* c = coefficients;
  bool solved = false;
  switch (degree) {
    case 1:
      roots[0] = Complex(-c[0] / c[1], 0);
      solved = true;
      break;
    case 2:
      solved = SolveQuadratic(c[0], c[1], c[2], roots);
      break;
    case 3:
      solved = SolveCubic(c[0], c[1], c[2], c[3], roots);
      break;
    default:
      break;
  }
  if (solved) rootCount = degree;
  return solved;
}

bool SolveQuadratic(double c0, double c1, double c2, Complex roots[2]) {
  if (std::fabs(c2) < kPolynomialZero) return false;
  const Complex s = std::sqrt(Complex(c1 * c1 - 4 * c2 * c0, 0));
  roots[0] = (-c1 + s) / (2 * c2);
  roots[1] = (-c1 - s) / (2 * c2);
  return true;
}

bool SolveCubic(double c0, double c1, double c2, double c3, Complex roots[3]) {
  if (std::fabs(c3) < kPolynomialZero) return false;
  const double a0 = c0 / c3, a1 = c1 / c3, a2 = c2 / c3;
  const double shift = -a2 / 3;
  // p and q vanish for a triple root; what rounding leaves of them would give
  // cube roots of about 1e-5 of the root's size and look complex.
  double p = a1 - a2 * a2 / 3;
  if (std::fabs(p) <= kCoefficientRounding * (std::fabs(a1) + a2 * a2 / 3)) p = 0;
  double q = 2 * a2 * a2 * a2 / 27 - a2 * a1 / 3 + a0;
  const double qTerms = std::fabs(2 * a2 * a2 * a2 / 27) + std::fabs(a2 * a1 / 3) + std::fabs(a0);
  if (std::fabs(q) <= kCoefficientRounding * qTerms) q = 0;
  const double cubeTerm = 4 * p * p * p / 27;
  double d = cubeTerm + q * q;
  // At a repeated root the two terms cancel, and what is left is rounding
  // whose square root would split the root by about 1e-8 of its size and make
  // real roots look complex: within rounding of its terms, d is 0.
  if (std::fabs(d) <= kDiscriminantRounding * (std::fabs(cubeTerm) + q * q)) d = 0;
  // For real w take the sign that adds magnitudes: -q + sqrt(d) cancels for
  // q > 0 (to exactly 0 when p = 0, which would lose every root).
  const double realW = q > 0 ? (-q - std::sqrt(d)) / 2 : (-q + std::sqrt(d)) / 2;
  const Complex w = d >= 0 ? Complex(realW, 0) : Complex(-q / 2, std::sqrt(-d) / 2);
  Complex u = 0, v = 0;
  if (std::abs(w) > kPolynomialZero) {
    u = CubeRoot(w);
    v = -p / (3.0 * u);
  }
  const Complex omega(-0.5, std::sqrt(3.0) / 2);
  const Complex omegaBar = std::conj(omega);
  roots[0] = u + v + shift;
  roots[1] = u * omega + v * omegaBar + shift;
  roots[2] = u * omegaBar + v * omega + shift;
  return true;
}

Vector3 PerpendicularVector(const Vector3& u) {
  const double ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
  if (!(az > 0) && !(ay > 0) && !(ax > 0)) return {0, 0, 0};
  if (ax > ay && ax > az) return {-u[2] / u[0], 0, 1};
  if (ay > az) return {1, -u[0] / u[1], 0};
  return {0, 1, -u[1] / u[2]};
}

double SafeNorm3(const Vector3& v) {
  const double a[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
  const int k = a[0] >= a[1] ? (a[0] >= a[2] ? 0 : 2) : (a[1] >= a[2] ? 1 : 2);
  const double m = a[k];
  if (!(m > 0)) return 0;
  const double b = a[(k + 1) % 3] / m, c = a[(k + 2) % 3] / m;
  return m * std::sqrt(1 + b * b + c * c);
}

}  // namespace Vorpex
