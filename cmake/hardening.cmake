# Hardening of every binary the build makes, the same as Debian's default
# build flags: a network daemon and a CGI that parse outside input run on a
# 32-bit target with little address-space randomness, where these count.
#
#   -fstack-protector-strong       canary in every function with a local array
#   -D_FORTIFY_SOURCE=2            bounds-checked string and memory calls
#                                  (only with optimisation, so not in Debug)
#   -Wformat -Werror=format-security   no format string from a variable
#   -fstack-clash-protection       no jump over the stack guard page
#   -fcf-protection                CET landing pads, where the compiler has it
#   -z relro -z now                relocations read-only, all bound at start
#
# The sanitizer and fuzz presets turn it off (GATEWAY_HARDENING=OFF): the
# fortified calls bypass the sanitizers' checks of the same calls.
include(CheckCXXCompilerFlag)

option(GATEWAY_HARDENING "Build with the distribution's hardening flags" ON)

if(GATEWAY_HARDENING)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
    -fstack-clash-protection
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  check_cxx_compiler_flag(-fcf-protection gateway_has_cf_protection)
  if(gateway_has_cf_protection)
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()
