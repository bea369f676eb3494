// The two small solvers of the regressions: the closed-form symmetric 3x3 inverse and
// Gaussian elimination with partial pivoting, both with the absolute 1e-12 singularity test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rolling_ols.h"

using cpp_core::invert_3x3_sym;
using cpp_core::solve_linear_system;
using Matrix = std::vector<std::vector<double>>;

namespace {

void expect_inverse(const double (&a)[3][3], const double (&inv)[3][3], double tol) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a[r][k] * inv[k][c];
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, tol) << "row " << r << " col " << c;
            EXPECT_EQ(inv[r][c], inv[c][r]);
        }
    }
}

}  // namespace

TEST(Invert3x3Sym, DeterminantThresholdIsInclusiveAtOneEMinus12) {
    // [[2,1,0],[1,1,0],[0,0,s]]: the cofactor expansion gives det = 2s - s = s exactly.
    const double pass[3][3] = {{2, 1, 0}, {1, 1, 0}, {0, 0, 1e-12}};
    double out[3][3];
    ASSERT_TRUE(invert_3x3_sym(pass, out));
    const double expected[3][3] = {{1, -1, 0}, {-1, 2, 0}, {0, 0, 1e12}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[r][c], expected[r][c], 4e-16 * std::fabs(expected[r][c]) + 1e-15);

    for (double s : {9.99e-13, -9.99e-13}) {
        const double fail[3][3] = {{2, 1, 0}, {1, 1, 0}, {0, 0, s}};
        double untouched[3][3];
        for (auto& row : untouched)
            for (double& v : row) v = 7.0;
        EXPECT_FALSE(invert_3x3_sym(fail, untouched)) << s;
        for (auto& row : untouched)
            for (double v : row) EXPECT_EQ(v, 7.0);
    }
}

TEST(Invert3x3Sym, NegativeDeterminantAndNaN) {
    const double a[3][3] = {{4, 2, -1}, {2, -3, 5}, {-1, 5, 2}};  // det = -149
    double out[3][3];
    ASSERT_TRUE(invert_3x3_sym(a, out));
    expect_inverse(a, out, 1e-15);
    EXPECT_DOUBLE_EQ(out[0][0], -31.0 / -149.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double b[3][3] = {{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ASSERT_TRUE(invert_3x3_sym(b, out));  // a NaN determinant is not "below" the threshold
    EXPECT_TRUE(std::isnan(out[0][0]));
    EXPECT_TRUE(std::isnan(out[1][1]));
}

TEST(SolveLinearSystem, EmptyAndOneByOne) {
    Matrix A;
    std::vector<double> b;
    EXPECT_TRUE(solve_linear_system(A, b));
    EXPECT_TRUE(A.empty() && b.empty());

    Matrix A1 = {{5.0}};
    std::vector<double> b1 = {10.0};
    ASSERT_TRUE(solve_linear_system(A1, b1));
    EXPECT_EQ(b1[0], 2.0);

    Matrix tiny = {{1e-13}};
    std::vector<double> bt = {1.0};
    EXPECT_FALSE(solve_linear_system(tiny, bt));
    Matrix edge = {{-1e-12}};  // a pivot of magnitude exactly 1e-12 passes
    std::vector<double> be = {1.0};
    ASSERT_TRUE(solve_linear_system(edge, be));
    EXPECT_EQ(be[0], 1.0 / -1e-12);
}

TEST(SolveLinearSystem, PartialPivotingSwapsRowStorageAndKeepsUpperRowOnTies) {
    // |3| > |1| in column 0: rows are exchanged by swapping the vectors themselves.
    Matrix A = {{1, 2}, {3, 4}};
    std::vector<double> b = {5, 6};  // solution (-4, 4.5)
    const double* row0 = A[0].data();
    const double* row1 = A[1].data();
    ASSERT_TRUE(solve_linear_system(A, b));
    EXPECT_EQ(A[0].data(), row1);
    EXPECT_EQ(A[1].data(), row0);
    EXPECT_EQ(A[0][0], 3.0);
    EXPECT_NEAR(b[0], -4.0, 4e-15);
    EXPECT_NEAR(b[1], 4.5, 4e-15);

    // |2| == |-2|: the tie keeps the diagonal row, so no exchange takes place.
    Matrix T = {{2, 1}, {-2, 3}};
    std::vector<double> bt = {3, 1};  // solution (1, 1)
    const double* t0 = T[0].data();
    ASSERT_TRUE(solve_linear_system(T, bt));
    EXPECT_EQ(T[0].data(), t0);
    EXPECT_EQ(T[0][0], 2.0);
    EXPECT_EQ(T[1][0], 0.0);  // column c is eliminated too, here to an exact zero
    EXPECT_EQ(T[1][1], 4.0);
    EXPECT_EQ(bt[0], 1.0);
    EXPECT_EQ(bt[1], 1.0);
}

TEST(SolveLinearSystem, SolvesAPivotingSystemAccurately) {
    // Integer system with solution (1, -2, 3, 0.5); the zero leading entry forces a swap.
    Matrix A = {{0, 2, 1, 4}, {3, -1, 2, 0}, {1, 1, 1, 1}, {-2, 5, 0, 3}};
    const std::vector<double> x = {1, -2, 3, 0.5};
    std::vector<double> b(4, 0.0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) b[r] += A[r][c] * x[c];
    ASSERT_TRUE(solve_linear_system(A, b));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], x[i], 1e-14) << i;
}

TEST(SolveLinearSystem, SingularOnlyInTheLastPivotFails) {
    for (Matrix A : {Matrix{{1, 2, 3}, {4, 5, 6}, {0, 0, 0}},     // zero last row
                     Matrix{{1, 2, 3}, {2, 4.5, 1}, {3, 6.5, 4}}}) {  // row 3 = row 1 + row 2
        std::vector<double> b = {1, 1, 1};
        EXPECT_FALSE(solve_linear_system(A, b));
    }
}

TEST(SolveLinearSystem, NaNPivotPassesAndSpreads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double rhs : {0.0, 1.0, -3.5}) {
        Matrix A = {{nan, 1}, {1, 1}};
        std::vector<double> b = {rhs, 2.0};
        ASSERT_TRUE(solve_linear_system(A, b));
        EXPECT_TRUE(std::isnan(b[0]));
        EXPECT_TRUE(std::isnan(b[1]));
    }
}
