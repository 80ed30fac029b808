# Names the LAPACK and BLAS libraries a build links, and recognises the
# reference BLAS among them.
#
# quib_describe_linear_algebra(<libraries> <name_var> <reference_var>)
#   <libraries>      the libraries found (LAPACK_LIBRARIES: files or linker flags)
#   <name_var>       receives a short description: each library by the file
#                    it resolves to (symbolic links such as Debian's
#                    alternatives followed), with the implementation where its
#                    path tells it
#   <reference_var>  receives the reference BLAS file among them, or is empty
#
# A BLAS is taken for the reference implementation when its file is called
# libblas.* or librefblas.* and its path names no optimised implementation
# (Debian: /usr/lib/<triplet>/blas/libblas.so.3 from the package libblas3).
function(quib_describe_linear_algebra libraries name_var reference_var)
  set(names "")
  set(reference "")
  foreach(library IN LISTS libraries)
    if(NOT EXISTS "${library}")
      continue()  # a linker flag
    endif()
    file(REAL_PATH "${library}" real)
    get_filename_component(file_name "${real}" NAME)
    string(TOLOWER "${real}" lower)
    set(kind "")
    if(lower MATCHES "openblas")
      set(kind "OpenBLAS")
    elseif(lower MATCHES "flexiblas")
      set(kind "FlexiBLAS")
    elseif(lower MATCHES "blis")
      set(kind "BLIS")
    elseif(lower MATCHES "atlas")
      set(kind "ATLAS")
    elseif(lower MATCHES "mkl")
      set(kind "Intel MKL")
    elseif(file_name MATCHES "^lib(ref)?blas\\.")
      set(kind "reference BLAS")
      set(reference "${real}")
    elseif(file_name MATCHES "^liblapack\\.")
      set(kind "reference LAPACK")
    endif()
    set(entry "${real}")
    if(kind)
      string(APPEND entry " (${kind})")
    endif()
    if(NOT entry IN_LIST names)
      list(APPEND names "${entry}")
    endif()
  endforeach()
  list(JOIN names ", " description)
  set(${name_var} "${description}" PARENT_SCOPE)
  set(${reference_var} "${reference}" PARENT_SCOPE)
endfunction()
