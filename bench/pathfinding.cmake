# Path search and jobs, with Boost Graph's A* (Debian's libboost-graph-dev,
# header only) as the reference. Boost is used here only.
find_package(Boost REQUIRED)
add_executable(pathfinding_bench ${CMAKE_CURRENT_SOURCE_DIR}/pathfinding_bench.cpp)
target_include_directories(pathfinding_bench PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(pathfinding_bench PRIVATE quillmoor_core benchmark::benchmark Boost::boost)
