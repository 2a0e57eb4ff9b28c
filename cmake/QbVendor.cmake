# Where the rules and the application updates come from is fixed when the program is built: a shipped
# build must not let a user, a setting or a file on disk point it at another server. The defaults are
# reserved example names; a release build passes the vendor's real domain with -DQB_VENDOR_DOMAIN=...
set(QB_VENDOR_DOMAIN "quillbrook.example.com" CACHE STRING
    "Vendor domain: the rules and update hosts are this name and its www subdomain")
if(NOT QB_VENDOR_DOMAIN MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "QB_VENDOR_DOMAIN must be a plain host name, got '${QB_VENDOR_DOMAIN}'")
endif()

# qb_vendor_host(<variable> <what it serves>): a cache setting for one endpoint's host, the vendor domain
# or its www subdomain (the only two hosts the program trusts).
function(qb_vendor_host variable description)
    set(${variable} "${QB_VENDOR_DOMAIN}" CACHE STRING "${description}")
    if(NOT ${variable} STREQUAL QB_VENDOR_DOMAIN AND NOT ${variable} STREQUAL "www.${QB_VENDOR_DOMAIN}")
        message(FATAL_ERROR "${variable} must be QB_VENDOR_DOMAIN or its www subdomain")
    endif()
endfunction()
