#include "solver/linear_algebra.h"

#if QUIB_HAVE_OPENBLAS
extern "C" char* openblas_get_config(void);
extern "C" char* openblas_get_corename(void);
#endif

#ifndef QUIB_LINEAR_ALGEBRA
#define QUIB_LINEAR_ALGEBRA "LAPACK and BLAS"
#endif

namespace quib {

std::string linear_algebra_library() {
#if QUIB_HAVE_OPENBLAS
    // The configuration starts with "OpenBLAS <version>"; the rest are build
    // options (and the core type, which the kernels name again).
    const std::string config = openblas_get_config() ? openblas_get_config() : "OpenBLAS";
    const std::string core = openblas_get_corename() ? openblas_get_corename() : "unknown";
    std::size_t name_end = config.find(' ');
    if (name_end != std::string::npos) name_end = config.find(' ', name_end + 1);
    std::string text = config.substr(0, name_end);
    if (name_end != std::string::npos) text += " (" + config.substr(name_end + 1) + ")";
    return text + ", " + core + " kernels";
#else
    return QUIB_LINEAR_ALGEBRA;
#endif
}

}  // namespace quib
