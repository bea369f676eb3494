// Shifted SABR volatility: Hagan's formula on the displaced forward and strike.
#include "sabr/shifted.h"

#include "optimization.h"

namespace cpp_core {

double sabr_implied_vol_shifted(double F, double K, double T, double alpha, double beta,
                                double rho, double nu, double shift) {
    // x + 0.0 is x for every x (also -0.0 becomes +0.0, which the formula treats alike).
    return sabr_implied_vol_hagan(F + shift, K + shift, T, alpha, beta, rho, nu);
}

}  // namespace cpp_core
