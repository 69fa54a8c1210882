target_link_libraries(ql_platform PUBLIC ${CMAKE_DL_LIBS})
