# Territory flood on open grids and a real map, with the literal version of
# the tests as the reference on the smaller sizes.
add_executable(territory_bench ${CMAKE_CURRENT_LIST_DIR}/territory_bench.cpp)
target_link_libraries(territory_bench PRIVATE quillmoor_core quillmoor_collision benchmark::benchmark)
target_include_directories(territory_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host
                           ${CMAKE_SOURCE_DIR}/host/collision)
target_compile_definitions(territory_bench PRIVATE QM_OPENARENA_MAPS="${QM_OPENARENA_MAPS}")
add_dependencies(territory_bench quillmoor_engine)
