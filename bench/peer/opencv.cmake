# Optional peer for imaging_bench: when Debian's OpenCV happens to be installed, the same run
# also times cv::resize with INTER_AREA on the same picture. Never required by the build.
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
  target_compile_definitions(imaging_bench PRIVATE BRIVANE_OPENCV_PEER)
  target_include_directories(imaging_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(imaging_bench PRIVATE ${OpenCV_LIBS})
endif()
