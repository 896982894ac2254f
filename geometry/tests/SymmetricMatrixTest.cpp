/*
 * Checks eigenvalues and eigenvectors of symmetric 2x2 and 3x3 matrices, a polynomial solver up to
 * degree three and an overflow-resistant vector norm. The matrix tests fill Entries row by row,
 * compute the eigenvalues first and pass them on to the eigenvector call, then test the defining
 * equation A v = lambda v. Tolerances scale with the largest entry magnitude, so the same checks
 * serve entries near 1 and near 1e20. Eigenvalue order is not relied on; the tests sort or take
 * minimum and maximum.
 */
#include "geometry/SymmetricMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace Vorpex {
namespace {

std::string Describe(const std::vector<double>& entries) {
  std::string text;
  // std::to_string prints six decimals, so entries below about 5e-7 show as zero in the trace. The
  // tests never compare this text.
  for (double e : entries) text += std::to_string(e) + " ";
  return text;
}

struct Matrix2Row {
  const char* Name;
  std::vector<double> Entries;   // row by row, symmetric
  std::vector<double> Expected;  // eigenvalues, in any order
  double Tolerance;              // relative to the largest entry magnitude
};

class Matrix2Test : public ::testing::TestWithParam<Matrix2Row> {};

TEST_P(Matrix2Test, EigenpairsSatisfyTheDefinition) {
  const Matrix2Row& row = GetParam();
  SCOPED_TRACE(Describe(row.Entries));
  MMatrix2x2 m;
  // Copies as many values as the row holds, without a bounds check, so a row must list exactly
  // four.
  std::copy(row.Entries.begin(), row.Entries.end(), m.Entries);
  // The floor of 1 keeps the tolerance above zero for the zero matrix. Its rows are then judged by
  // absolute error.
  const double scale = std::max(m.MaxEntry(), 1.0);
  double lambda[2];
  ASSERT_TRUE(m.Eigenvalues(lambda));
  const double low = std::min(lambda[0], lambda[1]), high = std::max(lambda[0], lambda[1]);
  EXPECT_NEAR(high, std::max(row.Expected[0], row.Expected[1]), row.Tolerance * scale);
  EXPECT_NEAR(low, std::min(row.Expected[0], row.Expected[1]), row.Tolerance * scale);
  for (int k = 0; k < 2; ++k) {
    double v[2];
    ASSERT_TRUE(m.Eigenvector(v, lambda[k])) << "eigenvector " << k;
    // The zero vector satisfies A v = lambda v for any lambda, so the length check is what rules
    // it out.
    EXPECT_NEAR(std::hypot(v[0], v[1]), 1.0, 1e-12);
    const double* a = m.Entries;
    EXPECT_NEAR(a[0] * v[0] + a[1] * v[1], lambda[k] * v[0], row.Tolerance * scale);
    EXPECT_NEAR(a[2] * v[0] + a[3] * v[1], lambda[k] * v[1], row.Tolerance * scale);
  }
}

// Expected values follow from trace and determinant. Negative has trace -6 and determinant 7, so
// the roots are -3 plus or minus sqrt(9 - 7). HugeNegative has determinant 9e40 - 9e40 = 0, which
// leaves 0 and the trace, -1e21. For HugeThin the tolerance is 1e-14 times 1e20, or 1e6, so the
// tiny second eigenvalue passes as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Matrix2Test,
    ::testing::Values(
        Matrix2Row{"Identity", {1, 0, 0, 1}, {1, 1}, 1e-15},  // determinant 1, discriminant 0
        Matrix2Row{"Zero", {0, 0, 0, 0}, {0, 0}, 1e-15},
        Matrix2Row{"Diagonal", {3, 0, 0, 1}, {3, 1}, 1e-15},
        Matrix2Row{"DiagonalAscending", {1, 0, 0, 3}, {3, 1}, 1e-15},
        Matrix2Row{"Singular", {1, 1, 1, 1}, {2, 0}, 1e-15},
        Matrix2Row{"Coupled", {2, 1, 1, 2}, {3, 1}, 1e-14},
        Matrix2Row{"Negative", {-4, 1, 1, -2}, {-3 + std::sqrt(2.0), -3 - std::sqrt(2.0)}, 1e-14},
        Matrix2Row{"AllNegative", {-5, -2, -2, -5}, {-3, -7}, 1e-14},
        Matrix2Row{"HugeSquaredUnits", {4e18, 1e18, 1e18, 4e18}, {5e18, 3e18}, 1e-14},
        Matrix2Row{"HugeNegative", {-9e20, -3e20, -3e20, -1e20}, {0, -1e21}, 1e-14},
        Matrix2Row{"HugeThin", {1e20, 1e-3, 1e-3, 0}, {1e20, 0}, 1e-14}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Matrix2, RefusesWhatIsNotAnEigenpair) {
  // Trace 0 and determinant 1 give the discriminant 0 - 4, which is negative, so there are no real
  // eigenvalues to return.
  MMatrix2x2 rotation;  // not symmetric: complex eigenvalues
  const double r[4] = {0, -1, 1, 0};
  std::copy(r, r + 4, rotation.Entries);
  double lambda[2];
  EXPECT_FALSE(rotation.Eigenvalues(lambda));

  MMatrix2x2 m;
  const double e[4] = {3, 0, 0, 1};
  std::copy(e, e + 4, m.Entries);
  double v[2];
  EXPECT_FALSE(m.Eigenvector(v, 2));  // residual (1)(-1) - 0 is negative: passes the test, no direction
  EXPECT_FALSE(m.Eigenvector(v, 0));  // residual 3 > 0
  // For lambda 1 the first row reads 2 x = 0 and the second vanishes, leaving the second axis. The
  // exact comparison also fixes its sign as positive.
  ASSERT_TRUE(m.Eigenvector(v, 1));
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 1);
}

struct Matrix3Row {
  const char* Name;
  std::vector<double> Entries;   // row by row, symmetric
  std::vector<double> Expected;  // eigenvalues in any order; empty: only the definition is checked
  double Tolerance;              // relative to the largest entry magnitude
};

Vector3 Times(const MMatrix3x3& m, const Vector3& v) {
  // The braces zero the vector, which the sums below add to.
  Vector3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i] += m.Entries[3 * i + j] * v[j];
  }
  return r;
}

double Dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class Matrix3Test : public ::testing::TestWithParam<Matrix3Row> {};

TEST_P(Matrix3Test, EigenpairsSatisfyTheDefinition) {
  const Matrix3Row& row = GetParam();
  SCOPED_TRACE(Describe(row.Entries));
  MMatrix3x3 m;
  std::copy(row.Entries.begin(), row.Entries.end(), m.Entries);
  const double scale = std::max(m.MaxEntry(), 1.0);
  double lambda[3];
  ASSERT_TRUE(m.Eigenvalues(lambda));
  // Sorts a copy, because the eigenvectors computed below pair with lambda in its original order.
  std::vector<double> sorted(lambda, lambda + 3);
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  for (std::size_t k = 0; k < row.Expected.size(); ++k) {
    // Only the computed values are sorted, so a row has to list its expected ones from largest to
    // smallest. An empty list skips this loop.
    EXPECT_NEAR(sorted[k], row.Expected[k], row.Tolerance * scale) << "eigenvalue " << k;
  }
  // The eigenvalues sum to the trace in every case, which gives rows without expected values a
  // check that does not depend on the vectors.
  EXPECT_NEAR(lambda[0] + lambda[1] + lambda[2], m.Entries[0] + m.Entries[4] + m.Entries[8],
              row.Tolerance * scale);

  Vector3 v[3];
  ASSERT_TRUE(m.Eigenvectors(v, lambda));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("eigenvector " + std::to_string(k));
    EXPECT_NEAR(Dot(v[k], v[k]), 1.0, 1e-9);
    const Vector3 av = Times(m, v[k]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(av[i], lambda[k] * v[k][i], row.Tolerance * scale);
    // With a repeated eigenvalue, returning the same vector twice would still satisfy A v = lambda
    // v. Orthogonality forces a separate direction for each.
    for (int j = k + 1; j < 3; ++j) EXPECT_NEAR(Dot(v[k], v[j]), 0.0, 1e-6) << "with " << j;
  }
}

// Second-moment matrix of points around their centroid, entries in squared
// internal units.
std::vector<double> Scatter(const std::vector<Vector3>& points) {
  Vector3 c{};
  for (const Vector3& p : points) {
    // Dividing each term before adding makes c the mean directly. The products below are summed
    // without division, so the entries grow with the number of points.
    for (int i = 0; i < 3; ++i) c[i] += p[i] / points.size();
  }
  std::vector<double> s(9, 0.0);
  for (const Vector3& p : points) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s[3 * i + j] += (p[i] - c[i]) * (p[j] - c[j]);
    }
  }
  return s;
}

const double kRoot2 = std::sqrt(2.0);

// AllNegativeDouble has -4 on the diagonal and -1 elsewhere, which gives -4 - 2 = -6 once and -4 +
// 1 = -3 twice. Repeated values away from the axes are allowed 1e-9, much looser than the 1e-14 of
// most diagonal rows. In HugeFlatScatter the points differ by 3 in z but by 3e7 in x, so the z
// entry is 6.75 beside an x entry of 5.6875e14.
INSTANTIATE_TEST_SUITE_P(
    Table, Matrix3Test,
    ::testing::Values(
        Matrix3Row{"Diagonal", {3, 0, 0, 0, 2, 0, 0, 0, 1}, {3, 2, 1}, 1e-14},
        Matrix3Row{"ScaledIdentity", {5, 0, 0, 0, 5, 0, 0, 0, 5}, {5, 5, 5}, 1e-14},
        Matrix3Row{"DoubleFirst", {2, 0, 0, 0, 2, 0, 0, 0, 0}, {2, 2, 0}, 1e-14},
        Matrix3Row{"DoubleLast", {0, 0, 0, 0, 2, 0, 0, 0, 2}, {2, 2, 0}, 1e-14},
        Matrix3Row{"DoubleRotated", {1.5, 0.5, 0, 0.5, 1.5, 0, 0, 0, 1}, {2, 1, 1}, 1e-9},
        Matrix3Row{"HugeDoubleRotated", {1.5e18, 0.5e18, 0, 0.5e18, 1.5e18, 0, 0, 0, 1e18}, {2e18, 1e18, 1e18}, 1e-9},
        Matrix3Row{"HugeDoubleFirst", {3e20, 0, 0, 0, 3e20, 0, 0, 0, -1e20}, {3e20, 3e20, -1e20}, 1e-12},
        Matrix3Row{"Tridiagonal", {2, -1, 0, -1, 2, -1, 0, -1, 2}, {2 + kRoot2, 2, 2 - kRoot2}, 1e-12},
        Matrix3Row{"LargestEntryNegative", {-5, -2, -1, -2, -6, -3, -1, -3, -7}, {}, 1e-12},
        Matrix3Row{"AllNegativeDouble", {-4, -1, -1, -1, -4, -1, -1, -1, -4}, {-3, -3, -6}, 1e-9},
        Matrix3Row{"NegatedDiagonal", {-1, 0, 0, 0, -2, 0, 0, 0, -3}, {-1, -2, -3}, 1e-14},
        Matrix3Row{"HugeSquaredUnits", {4e18, 1e18, 2e17, 1e18, 3e18, 5e17, 2e17, 5e17, 1e16}, {}, 1e-12},
        Matrix3Row{"HugeFlatScatter",
                   Scatter({{0, 0, 5e6}, {2e7, 1e6, 5e6}, {1.5e7, 3e7, 5e6 + 3}, {-1e7, 2.5e7, 5e6}}),
                   {},
                   1e-9},
        Matrix3Row{"HugeScatter",
                   Scatter({{1e7, 2e7, 0}, {-3e7, 4e6, 1e6}, {2e6, -1e7, 8e6}, {5e6, 5e6, -3e6}}),
                   {},
                   1e-9}),
    [](const auto& info) { return std::string(info.param.Name); });

// R diag(d) R^T for R = Rz(a) Rx(b): every spectrum in every orientation and
// at every scale from unit to squared internal units.
TEST(Matrix3, RotatedSpectraAtEveryScale) {
  // The spectra cover a double largest value, a double smallest one, distinct values, mixed signs,
  // all negative and all equal.
  const std::vector<Vector3> spectra = {{7, 7, 2}, {7, 2, 2}, {3, 2, 1}, {-4, -4, 1}, {-1, -2, -3}, {5, 5, 5}};
  const double angles[][2] = {{0.3, 0.7}, {1.1, -0.4}, {2.5, 1.9}, {0.01, 0.02}};
  int checked = 0;
  for (double scale : {1.0, 1e6, 1e12, 1e18}) {
    for (const Vector3& d : spectra) {
      for (const auto& angle : angles) {
        const double ca = std::cos(angle[0]), sa = std::sin(angle[0]);
        const double cb = std::cos(angle[1]), sb = std::sin(angle[1]);
        const double r[3][3] = {{ca, -sa * cb, sa * sb}, {sa, ca * cb, -ca * sb}, {0, sb, cb}};
        MMatrix3x3 m;
        for (int i = 0; i < 3; ++i) {
          // Computes the upper triangle and mirrors it. Rounding depends on the order of the
          // factors, so computing both halves separately could leave the matrix slightly
          // asymmetric.
          for (int j = i; j < 3; ++j) {
            double e = 0;
            for (int k = 0; k < 3; ++k) e += r[i][k] * d[k] * scale * r[j][k];
            m.Entries[3 * i + j] = m.Entries[3 * j + i] = e;
          }
        }
        SCOPED_TRACE(::testing::Message() << "scale " << scale << " spectrum " << d[0] << " " << d[1] << " "
                                          << d[2] << " angles " << angle[0] << " " << angle[1]);
        double lambda[3];
        Vector3 v[3];
        ASSERT_TRUE(m.Eigenvalues(lambda));
        ASSERT_TRUE(m.Eigenvectors(v, lambda));
        for (int k = 0; k < 3; ++k) {
          const Vector3 av = Times(m, v[k]);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(av[i], lambda[k] * v[k][i], 1e-7 * scale) << "vector " << k;
          for (int j = k + 1; j < 3; ++j) EXPECT_NEAR(Dot(v[k], v[j]), 0.0, 1e-6) << k << " with " << j;
        }
        ++checked;
      }
    }
  }
  // 4 scales times 6 spectra times 4 angle pairs.
  EXPECT_EQ(checked, 96);
}

TEST(Matrix3, ToleranceScaleIsTheLargestMagnitude) {
  MMatrix3x3 m;
  const double e[9] = {-5, -2, -1, -2, -6, -3, -1, -3, -7};
  std::copy(e, e + 9, m.Entries);
  // The largest signed entry is -1, so 7 comes out only if magnitudes are compared. Tolerances
  // built on this value would otherwise be far too small.
  EXPECT_EQ(m.MaxEntry(), 7);
}

TEST(Matrix3, NullVectorOfTheZeroMatrixIsTheFirstAxis) {
  MMatrix3x3 zero;
  Vector3 v;
  // Every direction is a null vector of the zero matrix, so the test pins down which one is
  // returned. It relies on a default-constructed matrix holding zeros.
  zero.NullVector(v);
  EXPECT_EQ(v, (Vector3{1, 0, 0}));
}

TEST(Polynomial, DegreesAndRootsInOrder) {
  std::complex<double> roots[3];
  int count = 0;
  // Coefficients run from the constant term upwards, and the second argument counts them. A value
  // as small as 1e-17 is taken as zero, so no equation remains here.
  const double none[3] = {1e-17, 0, 0};
  EXPECT_FALSE(SolvePolynomial(none, 3, roots, count));
  // The negligible leading term drops the degree to one: 6 - 3x = 0 gives 2. The count reports the
  // real degree, and only that many roots are meaningful.
  const double linear[3] = {6, -3, 1e-17};
  ASSERT_TRUE(SolvePolynomial(linear, 3, roots, count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(roots[0], std::complex<double>(2, 0));
  const double quadratic[3] = {5, -2, 1};  // (x - 1)^2 + 4: 1 +- 2i
  ASSERT_TRUE(SolvePolynomial(quadratic, 3, roots, count));
  EXPECT_EQ(count, 2);
  EXPECT_NEAR(roots[0].real(), 1, 1e-15);
  EXPECT_NEAR(roots[0].imag(), 2, 1e-15);
  EXPECT_NEAR(roots[1].imag(), -2, 1e-15);
  const double cubic[4] = {-6, 11, -6, 1};  // (x - 1)(x - 2)(x - 3)
  ASSERT_TRUE(SolvePolynomial(cubic, 4, roots, count));
  EXPECT_EQ(count, 3);
  std::vector<double> real;
  for (const auto& r : roots) {
    EXPECT_NEAR(r.imag(), 0, 1e-12);
    real.push_back(r.real());
  }
  // The order of the cubic's roots is left open here, so they are sorted before comparison.
  std::sort(real.begin(), real.end());
  EXPECT_NEAR(real[0], 1, 1e-12);
  EXPECT_NEAR(real[1], 2, 1e-12);
  EXPECT_NEAR(real[2], 3, 1e-12);
  const double quartic[5] = {1, 0, 0, 0, 1};
  // Five coefficients mean degree four, which is refused.
  EXPECT_FALSE(SolvePolynomial(quartic, 5, roots, count));
}

TEST(Polynomial, CubeOfANegativeRealTakesTheComplexRoot) {
  // x^3 + 8 = 0: w = -8 is real and negative, so the first root is the
  // principal complex one, 1 + i sqrt 3, and -2 comes second.
  std::complex<double> roots[3];
  ASSERT_TRUE(SolveCubic(8, 0, 0, 1, roots));
  EXPECT_NEAR(roots[0].real(), 1, 1e-12);
  EXPECT_NEAR(roots[0].imag(), std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(roots[1].real(), -2, 1e-12);
  EXPECT_NEAR(roots[1].imag(), 0, 1e-12);
}

TEST(SafeNorm, NoOverflowAndZero) {
  EXPECT_EQ(SafeNorm3({0, 0, 0}), 0);
  // Squaring 3e200 gives 9e400, beyond the range of a double, so a plain sum of squares would
  // return infinity. The allowed error of 1e186 is 2e-15 of the result.
  EXPECT_NEAR(SafeNorm3({3e200, -4e200, 0}), 5e200, 1e186);
  EXPECT_NEAR(SafeNorm3({1, 2, -2}), 3, 1e-15);
}

}  // namespace
}  // namespace Vorpex
