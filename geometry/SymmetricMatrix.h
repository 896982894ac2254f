#pragma once

// Eigenvalues and eigenvectors of small symmetric matrices of doubles. The
// reinforcement analysis passes second-moment (scatter) matrices of point sets,
// whose entries are squared internal units and may reach 1e20 and beyond.
//
// Every routine answers false instead of raising. Tolerances, with
// eps = 2^-52 (the spacing of doubles at 1): 10 eps, absolute, for the 2x2
// tests and the orthogonal completion; 10 eps times the matrix scale for the
// null-vector tests and for the 3x3 eigenvalue comparisons (absolute for
// scales below 1); 40 eps times the matrix scale for the imaginary parts of
// 3x3 eigenvalues; 5 eps for the polynomial solver's zero tests. The matrix
// scale is the largest entry magnitude.

#include <array>
#include <complex>
#include <cstddef>

namespace Vorpex {

using Vector3 = std::array<double, 3>;

inline constexpr double kMatrixEpsilon = 2.220446049250313e-16;
inline constexpr double kMatrixTolerance = 10 * kMatrixEpsilon;
inline constexpr double kImaginaryTolerance = 40 * kMatrixEpsilon;
inline constexpr double kPolynomialZero = 5 * kMatrixEpsilon;

class MMatrix2x2 {
 public:
  virtual ~MMatrix2x2() = default;

  // out[0] >= out[1]. false when the discriminant is negative (not symmetric).
  bool Eigenvalues(double out[2]) const;

  // Unit eigenvector for lambda. false when lambda fails the residual test
  // (det(M - lambda I) above scale^2 * 10 eps; a negative residual passes) or
  // when neither an off-diagonal nor a diagonal entry determines a direction.
  bool Eigenvector(double out[2], double lambda) const;

  // Largest entry magnitude.
  double MaxEntry() const;

  // m00, m01, m10, m11, row by row.
  double Entries[4] = {};
};

class MMatrix3x3 {
 public:
  virtual ~MMatrix3x3() = default;

  // Real parts of the three roots of the characteristic polynomial, in the
  // solver's order (not sorted). false when some imaginary part exceeds
  // MaxEntry () * 40 eps (out is written all the same), or when the solver
  // fails (out untouched).
  bool Eigenvalues(double out[3]) const;

  // out[k] is a unit eigenvector of lambda[k]; for a repeated eigenvalue (in
  // any two of the three places) the vectors are completed to an orthogonal
  // set; for a triple one they are the axes. false when the completion
  // degenerates.
  bool Eigenvectors(Vector3 out[3], const double lambda[3]) const;

  // Largest entry magnitude: the scale of the tolerances.
  double MaxEntry() const;

  // Null vector of M - lambda I (see NullVector).
  Vector3 EigenvectorFor(double lambda) const;

  // A unit vector v with this * v close to zero, from the longest cross
  // product of two rows; a vector perpendicular to the longest row when the
  // rows span at most a line (every cross product component below
  // MaxEntry ()^2 * 10 eps); (1, 0, 0) for the zero matrix. true when every
  // |row . v| < MaxEntry () * 10 eps.
  bool NullVector(Vector3& v) const;

  // For a repeated eigenvalue lambda with eigenvector u: v in the eigenspace of
  // lambda and orthogonal to u, of unit length unless every row of
  // M - lambda I is below 10 eps (then PerpendicularVector (u) as it is).
  // false when the rows give no direction.
  bool CompleteOrthogonal(const Vector3& u, double lambda, Vector3& v) const;

  // m00 ... m22, row by row.
  double Entries[9] = {};
};

// Roots of c[0] + c[1] x + ... + c[n] x^n for degrees 1 to 3; the degree is the
// highest index with |c| > 5 eps. false for degree 0 or above 3. rootCount is
// the degree on success.
bool SolvePolynomial(const double* coefficients, std::size_t count, std::complex<double> roots[3],
                     int& rootCount);

// Roots of c0 + c1 x + c2 x^2; a negative discriminant gives a conjugate pair.
// false when |c2| < 5 eps.
bool SolveQuadratic(double c0, double c1, double c2, std::complex<double> roots[2]);

// Roots of c0 + c1 x + c2 x^2 + c3 x^3 by Cardano's formula. false when
// |c3| < 5 eps. A discriminant or depressed coefficient within rounding of its
// terms counts as 0, so repeated real roots come out real.
bool SolveCubic(double c0, double c1, double c2, double c3, std::complex<double> roots[3]);

// A vector perpendicular to u, not normalised (one of its components is 1);
// the zero vector for the zero vector.
Vector3 PerpendicularVector(const Vector3& u);

// Length of v without overflow: the largest magnitude times
// sqrt(1 + squares of the other two divided by it). 0 for the zero vector.
double SafeNorm3(const Vector3& v);

}  // namespace Vorpex
