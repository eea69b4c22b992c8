# The path search beside Boost Graph's A* (astar_search_no_init on a
# compressed sparse row graph) on the 10^6-node lattice. Boost is used here
# and in pathfinding_bench only.
find_package(Boost REQUIRED)
add_executable(boost_astar_bench ${CMAKE_CURRENT_SOURCE_DIR}/boost_astar_bench.cpp)
target_include_directories(boost_astar_bench PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(boost_astar_bench PRIVATE quillmoor_core benchmark::benchmark Boost::boost)
