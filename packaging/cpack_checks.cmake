# Read by cpack before it packages anything: only a build made for shipping may become a package.
if(CPACK_QB_ASSETS_FROM_SOURCE)
    message(FATAL_ERROR "This build reads data files from its source tree (QB_ASSETS_FROM_SOURCE is on), "
                        "which a package must never do; build the package with scripts/package.")
endif()
if(CPACK_QB_SANITIZE)
    message(FATAL_ERROR "This build is instrumented with sanitizers (QB_SANITIZE); build the package with "
                        "scripts/package.")
endif()
