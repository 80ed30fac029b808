// The LAPACK and BLAS library the solver runs on, named for the banner and
// the version text.
#pragma once

#include <string>

namespace quib {

// OpenBLAS names itself at run time: its version and build configuration and
// the kernels it chose for this CPU (OPENBLAS_CORETYPE can choose others), for
// example "OpenBLAS 0.3.21 (NO_LAPACKE DYNAMIC_ARCH ...), Haswell kernels".
// Any other library is named by the files the build linked.
std::string linear_algebra_library();

}  // namespace quib
