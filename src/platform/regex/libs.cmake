# Oniguruma is loaded at run time (dlopen, RTLD_LOCAL): libonig also exports regcomp and
# regexec, which would otherwise take the place of the C library's for every other library
# in the process (the GL driver's configuration reader deadlocks on them).
target_link_libraries(ql_platform PUBLIC ${CMAKE_DL_LIBS})
