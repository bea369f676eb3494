// Time-series regression and stationarity tests: the rolling three-regressor least-squares fit
// (regression.h, defined in src/rolling_ols.cpp) and the ADF and KPSS tests (unitroot.h).
#pragma once

#include "regression.h"
#include "unitroot.h"
